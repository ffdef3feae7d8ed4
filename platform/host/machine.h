// The emulated platform as a machine of its own: an in-memory Windows that
// native builds run the module's code on (platform/host/ implements the
// calls of platform.h against it). A program sets the machine up here — its
// registry, the module files with their resources, the type library files,
// the code pages of its locales, the file name of the module — and then
// calls the platform as the module does.
//
// RegisterTypeLib and UnRegisterTypeLib write and remove the registration
// keys below HKEY_CLASSES_ROOT\TypeLib as the platform does
// (platform/type_library_key.h), with one deliberate difference: FLAGS holds
// the library's own flags, as the platform documents the entry, where wine
// writes its loader's view (LIBFLAG_FHASDISKIMAGE added).
//
// The machine is process-wide state: set it up from one thread at a time.
// Test programs have further controls over it (platform/testing/emulation.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_dump.h"
#include "platform/types.h"

namespace platform::machine {

// ---- Registry ---------------------------------------------------------------

// Empties the registry: the predefined root keys, with nothing below them.
// Open handles are not closed; they name deleted keys from then on.
void ResetRegistry();

// The whole tree: every key by its full path (root name as
// "HKEY_LOCAL_MACHINE", path components joined with '\', original case),
// the seven predefined roots included, every value with its type and exact
// bytes; keys sorted by path and values by name, ignoring case. Read from the
// machine's state directly: no platform call, no handle.
registry_dump::Dump ReadRegistry();

// ---- Modules and their resources ----------------------------------------------

// The module that ThisModuleInstance() returns, and its file name as
// GetModuleFileNameW reports it (u"C:\\Program Files\\VTRA\\Messages.dll"
// until set).
HMODULE ThisModule();
void SetModuleFileName(HMODULE module, const std::u16string& fileName);

// A file that LoadLibraryExW can load as a data file, with its resources.
// `type` and `name` are either strings or integer ids (given as u"#101", the
// platform's own notation). Replaces a file of the same name.
struct ModuleResource {
  std::u16string type;
  std::u16string name;
  std::vector<std::uint8_t> data;
};
void AddModuleFile(const std::u16string& fileName, const std::vector<ModuleResource>& resources);
void RemoveModuleFiles();

// ---- Type libraries -------------------------------------------------------------

// A file from which LoadTypeLib loads a type library with these attributes,
// this help string (when it has one) and no type descriptions. Replaces a
// file of the same name.
void AddTypeLibFile(const std::u16string& fileName, const TLIBATTR& attributes,
                    const std::optional<std::u16string>& helpString = std::nullopt);
void RemoveTypeLibFiles();

// ---- Code pages and locales -----------------------------------------------------

// The ANSI code page of each locale is 1252 unless set here; MultiByteToWideChar
// converts 1252, 65001 (UTF-8) and 20127 (US-ASCII); other pages fail with
// ERROR_INVALID_PARAMETER.
void SetAnsiCodePage(LCID locale, UINT codePage);
// The system's and user's default locales, which LOCALE_SYSTEM_DEFAULT and
// LOCALE_USER_DEFAULT stand for: 0x0409 and 0x0407 unless set here. They
// differ, as they often do on real machines. CP_ACP is the ANSI code page of
// the system's default locale.
void SetDefaultLocales(LCID system, LCID user);
// The calling thread's locale; it starts as 0x0409.
void ResetThreadLocale(LCID locale = 0x0409);

// ---- Everything at once -----------------------------------------------------------

// The machine as it starts: an empty registry, no module or type library
// files, the default file names and locale settings, the thread locale
// 0x0409.
void Reset();

}  // namespace platform::machine
