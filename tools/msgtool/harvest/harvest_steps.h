// The steps of a harvest (harvest.h), one file each. Each raises
// HarvestError with one line for the user.
#pragma once

#include <vector>

#include "pe/type_library_header.h"
#include "tools/msgtool/harvest/harvest.h"

namespace msgtool::harvest {

// input.cpp: refuses what the module's registration would refuse, or what
// harvest cannot read (an empty install path or one of MAX_PATH units or
// more, a code page the machine does not convert, an empty script, no type
// library), and reads the type library's header.
pe::TypeLibraryHeader CheckInput(const ModuleResources& resources, const Options& options);

// machine_setup.cpp: the emulated machine as the target system: an empty
// registry, the thread's code page, the module file at the install path with
// its registration script, and its type library.
void SetUpMachine(const ModuleResources& resources, const pe::TypeLibraryHeader& typeLibrary,
                  const Options& options);

// machine_setup.cpp: the other build's type library registered beside this
// build's: the same library for the other system kind (win32 or win64), from
// a file of its own.
void RegisterOtherBuildTypeLibrary(const pe::TypeLibraryHeader& typeLibrary);

// module_run.cpp: one call of DllRegisterServer or DllUnregisterServer on
// the machine.
enum class Direction { kRegister, kRemove };
void RunModuleRegistration(Direction direction);

// registry_changes.cpp: the machine's registry below the roots, in tree
// order (a key before the keys below it, siblings by name ignoring case), and
// what removal took away from it.
std::vector<platform::RegistryKey> ReadKeys();
Removal Difference(const std::vector<platform::RegistryKey>& registered,
                   const std::vector<platform::RegistryKey>& removed);

}  // namespace msgtool::harvest
