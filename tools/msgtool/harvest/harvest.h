// Registration as data: what the module's DllRegisterServer writes to the
// registry and what its DllUnregisterServer removes again, found without the
// platform.
//
// Harvest runs the module's own registration sequence (the module object's
// RegisterModule and UnregisterModule, as the entry points call them) on the
// emulated machine (platform/host/machine.h), starting from an empty
// registry: the registration script from the module file goes through the
// project's script engine with the variables the module hands it ("APPID",
// "Module" and "Module_Raw" from the install path), and the machine's
// RegisterTypeLib registers the type library described by the header of the
// module's TYPELIB resource. The registry is read back after each direction.
//
// The type library's registration is shared by the two builds of the module
// (the 32-bit product and the 64-bit build) on one 64-bit system: its
// version key with the library's name, FLAGS and HELPDIR serve both, and
// each build has its own entry below (0\win32 or 0\win64). The platform's
// UnRegisterTypeLib deletes this build's entry and then what is left empty.
// Harvest therefore runs the removal twice: once where this build is the
// only one registered, and once where the other build's entry is registered
// too, whose registration then stays.
//
// The emulated machine is process-wide state: Harvest resets it and is not
// to be run on two threads at once.
//
// The steps, one file each: checking the input (input.cpp), setting the
// machine up with the module's file and type library (machine_setup.cpp),
// running the module's registration (module_run.cpp) and comparing the
// registry after each direction (registry_changes.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "platform/registry_key.h"
#include "platform/types.h"

namespace msgtool::harvest {

// A module or install path that registration refuses, or a script the engine
// refuses: what() is one line for the user.
class HarvestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value that removal deletes from a key that it keeps.
struct ValueRef {
  std::u16string key;
  std::u16string name;
  bool operator==(const ValueRef& other) const;
};

struct Removal {
  // The keys removal deletes, each with everything below it; none lies below
  // another.
  std::vector<std::u16string> keys;
  std::vector<ValueRef> values;
};

// The resources of the module file that registration reads.
struct ModuleResources {
  std::vector<std::uint8_t> script;                      // "REGISTRY" 101
  std::optional<std::vector<std::uint8_t>> typeLibrary;  // "TYPELIB" 1
};

// The registration script and the type library of a module file, found as
// the module's own code finds them: by type name and id, in whatever language
// the file has them. None when the file has no registration script.
std::optional<ModuleResources> ModuleResourcesOf(const pe::Image& image);

// The thread's ANSI code page on the target system: it reads the script's
// and the type library's 8-bit text.
inline constexpr platform::UINT kDefaultCodePage = 1252;
// The code pages the emulated platform converts.
inline constexpr platform::UINT kCodePages[] = {1252, 65001, 20127};

struct Options {
  // The module's full path on the target system, as GetModuleFileNameW
  // will report it there.
  std::u16string installPath;
  platform::UINT codePage = kDefaultCodePage;
};

struct Harvest {
  // Every key registration leaves in an empty registry (the keys on the way
  // to a written key included), parents before children, siblings ordered
  // by name ignoring case, as the platform's export lists them; in the
  // registry's one model (platform/registry_key.h), a key's path from the
  // root's full name (u"HKEY_CLASSES_ROOT\\AppID\\Messages.DLL"), its values
  // sorted by name, ignoring case, as the registry dump reads them.
  std::vector<platform::RegistryKey> keys;
  // What removal deletes where this build is the only one registered.
  Removal removal;
  // What removal deletes where the other build's type library is registered
  // as well: that build's registration stays.
  Removal removalBesideOtherBuild;
  // The install path and its directory (with its trailing separator): the
  // texts that stand for the installed file in the values.
  std::u16string modulePath;
  std::u16string moduleDirectory;
};

// Raises HarvestError.
Harvest HarvestRegistration(const ModuleResources& resources, const Options& options);

}  // namespace msgtool::harvest
