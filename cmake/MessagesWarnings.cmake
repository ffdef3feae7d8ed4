# The warnings every build compiles our code with, as errors: every preset,
# and the host programs of the cross builds (tools/make_mc).
add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
                    -Wimplicit-fallthrough -Werror)
