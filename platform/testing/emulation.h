// Test controls of the emulated platform (host backend only): its registry,
// module files, locales and type libraries. Fault injection, call counting,
// the call log and what the code holds (the leak check) belong to the fault
// layer, which stands over either backend (platform/testing/faults.h,
// included here).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/testing/faults.h"
#include "platform/types.h"

namespace platform::testing {

// ---- Registry ---------------------------------------------------------------

// Empties the registry: the predefined root keys, with nothing below them.
// Closes nothing: tests check Held() before resetting.
void ResetRegistry();

// A snapshot of the whole tree: every key by its full path (root name as
// "HKEY_LOCAL_MACHINE", path components joined with '\', original case),
// the seven predefined roots included, every value with its type and exact
// bytes. Comparable and printable.
struct RegistryValue {
  std::u16string name;  // empty for the default value
  DWORD type = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const RegistryValue& other) const;
};
struct RegistryKey {
  std::u16string path;
  std::vector<RegistryValue> values;  // sorted by name, case-insensitively
  bool operator==(const RegistryKey& other) const;
};
struct RegistrySnapshot {
  std::vector<RegistryKey> keys;  // sorted by path, case-insensitively
  bool operator==(const RegistrySnapshot& other) const;
  bool operator!=(const RegistrySnapshot& other) const { return !(*this == other); }
  // One line per key and value, for failure messages.
  std::string Describe() const;
};
RegistrySnapshot SnapshotRegistry();

// Makes opening the key at `path` under `root` fail with ERROR_ACCESS_DENIED
// whenever the requested access includes any bit of `deniedAccess` but
// READ_CONTROL, which KEY_READ and KEY_WRITE share (KEY_WRITE denies opening
// for writing, KEY_READ opening for reading). An empty path names the root
// itself. Creating an existing key counts as opening it; deleting
// it counts as opening it for DELETE | KEY_WRITE. Cleared by ResetRegistry().
void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess);

// ---- Modules, resources, text -------------------------------------------------

// The module that ThisModuleInstance() returns, and its file name as
// GetModuleFileNameW reports it (default u"C:\\Program Files\\VTRA\\Messages.dll").
HMODULE ThisModule();
void SetModuleFileName(HMODULE module, const std::u16string& fileName);

// An emulated file that LoadLibraryExW can load as a data file, with its
// resources. `type` and `name` are either strings or integer ids (given as
// u"#101", the platform's own notation). Replaces a file of the same name.
struct FakeResource {
  std::u16string type;
  std::u16string name;
  std::vector<std::uint8_t> data;
};
void AddModuleFile(const std::u16string& fileName, const std::vector<FakeResource>& resources);
void RemoveModuleFiles();

// The ANSI code page of each locale is 1252 unless set here; MultiByteToWideChar
// emulates 1252, 65001 (UTF-8) and 20127 (US-ASCII); other pages fail with
// ERROR_INVALID_PARAMETER.
void SetAnsiCodePage(LCID locale, UINT codePage);
// The emulated system's and user's default locales, which LOCALE_SYSTEM_DEFAULT
// and LOCALE_USER_DEFAULT stand for: 0x0409 and 0x0407 unless set here. They
// differ, as they often do on real machines. CP_ACP is the ANSI code page of
// the system's default locale.
void SetDefaultLocales(LCID system, LCID user);
// The thread locale starts as 0x0409.
void ResetThreadLocale(LCID locale = 0x0409);

// ---- Type libraries (programmable double) -----------------------------------

// A file from which LoadTypeLib loads a type library with these attributes.
void AddTypeLibFile(const std::u16string& fileName, const TLIBATTR& attributes);
void RemoveTypeLibFiles();
// Registrations made by RegisterTypeLib and not removed by UnRegisterTypeLib.
struct TypeLibRegistration {
  TLIBATTR attributes;
  std::u16string path;
  std::u16string helpDirectory;
};
std::vector<TypeLibRegistration> TypeLibRegistrations();
void ResetTypeLibRegistrations();

// ---- Everything at once -----------------------------------------------------
// Clears faults, call log, registry, module files, type libraries, locale
// settings (code pages, default locales). What the code holds is not reset:
// it is what lives.
void ResetAll();

}  // namespace platform::testing
