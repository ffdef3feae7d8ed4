// Registration of the module's type library.
//
// The library is loaded from the module's own file (its TYPELIB resource);
// when that fails, from the file beside the module with the extension ".tlb"
// (Messages.dll -> Messages.tlb). Registration records the loaded file's
// full path with its directory as help directory; removal names the
// registration by the loaded library's own attributes.
//
// Every call releases what it loaded (library reference, path string) before
// it returns, on every path.
#pragma once

#include "platform/platform.h"

namespace messages {

using platform::HRESULT;

// The last dot of the last path component (only a backslash separates
// components here), or the terminator when that component has no dot.
// Characters are stepped through with CharNextW.
[[nodiscard]] const char16_t* FindExtension(const char16_t* path);

// Units from the start of `path` up to and including its last backslash,
// slash or colon; 0 when it has none.
[[nodiscard]] int DirectoryPartLength(const char16_t* path);

// Loads the type library of the module `instance`: from the module's file,
// else from the ".tlb" file beside it. On success *path holds the file that
// was loaded (a BSTR the caller frees) and *library one reference. E_POINTER
// for a null out pointer; otherwise both outs are set to null first.
// A module file name that the 260-unit buffer cannot hold: 0x8007007A. When
// the path string cannot be allocated, E_OUTOFMEMORY is returned with the
// library left in *library for the caller to release.
[[nodiscard]] HRESULT LoadModuleTypeLibrary(platform::HINSTANCE instance, platform::BSTR* path,
                                            platform::ITypeLib** library);

// Loads and registers the type library: RegisterTypeLib with the loaded
// file's full path and its directory (with its trailing backslash) as help
// directory.
[[nodiscard]] HRESULT RegisterModuleTypeLibrary(platform::HINSTANCE instance);

// Loads the type library and removes the registration that its attributes
// name. A registration that the platform does not take because it is not
// whole — none of this system kind (TYPE_E_REGISTRYACCESS on Windows,
// E_INVALIDARG on wine), or a file entry that names no loadable library
// (TYPE_E_INVALIDSTATE on wine), as a registration or a removal cut short
// leaves it — is removed as far as it exists: when the library's key
// HKEY_CLASSES_ROOT\TypeLib\{id} exists, the file key of this system kind
// (...\major.minor\locale\kind) is written naming the loaded file, and the
// platform removes the registration as it removes a whole one, which keeps
// another system kind's entries. When the library's key is absent there is
// nothing to remove. A key that cannot be opened or written: that code, as
// an HRESULT.
[[nodiscard]] HRESULT UnregisterModuleTypeLibrary(platform::HINSTANCE instance);

}  // namespace messages
