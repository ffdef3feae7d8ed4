// Whole-script tests on the real platform: the program carries the scripts
// as REGISTRY resources (engine_scripts.rc) and runs them from its own file.
#include "platform/win32/testing/test_support.h"
#include "tests/engine/engine_env.h"

namespace engine_test {

std::u16string PrepareScriptModule() { return platform::test_support::ProgramFileName(); }

bool RunningOnWine() { return true; }

}  // namespace engine_test
