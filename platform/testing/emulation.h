// Test controls of the emulated platform (host backend only), compiled into
// test programs alone: access rules of its registry, the type library
// registrations it holds, and a reset of everything. The machine itself is
// set up through its product interface (platform/host/machine.h), whose
// controls are named here too so that tests reach the emulation through one
// header. Fault injection, call counting, the call log and what the code
// holds (the leak check) belong to the fault layer, which stands over either
// backend (platform/testing/faults.h, included here).
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_state.h"
#include "platform/host/machine.h"
#include "platform/registry_dump.h"
#include "platform/testing/faults.h"
#include "platform/types.h"

namespace platform::testing {

// ---- Registry ---------------------------------------------------------------

using machine::ResetRegistry;

// The whole registry (machine::ReadRegistry): keys by full path, the
// predefined roots included. Comparable and printable (Describe()).
using RegistrySnapshot = registry_dump::Dump;
inline RegistrySnapshot SnapshotRegistry() { return machine::ReadRegistry(); }

// Makes opening the key at `path` under `root` fail with ERROR_ACCESS_DENIED
// whenever the requested access includes any bit of `deniedAccess` but
// READ_CONTROL, which KEY_READ and KEY_WRITE share (KEY_WRITE denies opening
// for writing, KEY_READ opening for reading). An empty path names the root
// itself. Creating an existing key counts as opening it; deleting
// it counts as opening it for DELETE | KEY_WRITE. Cleared by ResetRegistry().
void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess);

// ---- Modules, resources, text (machine.h) ------------------------------------

using machine::AddModuleFile;
using machine::RemoveModuleFiles;
using machine::ResetThreadLocale;
using machine::SetAnsiCodePage;
using machine::SetDefaultLocales;
using machine::SetModuleFileName;
using machine::ThisModule;
using FakeResource = machine::ModuleResource;

// ---- Type libraries -----------------------------------------------------------

using machine::AddTypeLibFile;
using machine::RemoveTypeLibFiles;
// A type library registration as the registry holds it: a file key below
// HKEY_CLASSES_ROOT\TypeLib (platform/type_library_key.h) whose default
// value names the library's file.
struct TypeLibRegistration {
  std::u16string versionKey;     // "TypeLib\{id}\<major>.<minor>", below HKEY_CLASSES_ROOT
  std::u16string path;           // the library's file
  std::u16string helpDirectory;  // HELPDIR's default value ("" when none)
};
// The registrations the emulated registry holds, read from its keys in their
// order: what RegisterTypeLib wrote and UnRegisterTypeLib did not remove, or
// what a test wrote itself.
std::vector<TypeLibRegistration> TypeLibRegistrations();
// Removes their keys from the registry (each version's key with what is
// below it, and the library's key when no other version is left): the
// libraries are no longer registered.
void ResetTypeLibRegistrations();

// ---- Everything at once -----------------------------------------------------
// Clears faults and call log, and resets the machine (machine::Reset()).
// What the code holds is not reset: it is what lives.
void ResetAll();

}  // namespace platform::testing
