// What the whole-script tests need from the backend they run on. The same
// test source runs against the emulated registry (host) and the real one
// (wine64); only the way the scripts reach the engine differs: the host
// gives an emulated module file the scripts as REGISTRY resources, the
// Windows program carries them in its own resource script and names its own
// file.
#pragma once

#include <string>

namespace engine_test {

// Makes the scripts available and returns the module file that holds them
// as REGISTRY resources (type "REGISTRY", ids from engine_scripts.inc).
std::u16string PrepareScriptModule();

// True on the real platform, which these tests meet as wine64. Used only to
// state a known difference between wine and the emulation, by name.
bool RunningOnWine();

}  // namespace engine_test
