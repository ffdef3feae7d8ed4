// The module's terminate handler. The run time's default one prints the
// demangled type of an escaping exception, which links the C++ name
// demangler and a printf implementation into the module (over 70 KB). The
// entry points let no exception escape, so termination can only follow a
// fault in the module itself: it ends the process at once, as the default
// handler does after its message.
#include <cstdlib>

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
