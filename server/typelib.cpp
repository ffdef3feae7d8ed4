// Registration of the module's type library.
#include "server/typelib.h"

#include <cstring>

#include "platform/guid_text.h"
#include "platform/type_library_key.h"
#include "platform/unique_handle.h"
#include "registrar/key_holder.h"
#include "registrar/status.h"

namespace messages {

namespace {

using platform::BSTR;
using platform::ITypeLib;
using platform::MAX_PATH;
using platform::TLIBATTR;

constexpr char16_t kTypeLibExtension[] = u".tlb";
constexpr int kTypeLibExtensionUnits = 5;  // ".tlb" and its terminator

// The platform's answers when it does not take a registration because it
// is not whole: none of this system kind (TYPE_E_REGISTRYACCESS on Windows,
// E_INVALIDARG on wine), or a file entry that names no library it can load
// (TYPE_E_INVALIDSTATE on wine: a registration cut short before the file's
// name was written, or a file that is gone).
constexpr HRESULT kNotWholeAnswers[] = {
    platform::TYPE_E_REGISTRYACCESS,
    platform::E_INVALIDARG,
    platform::TYPE_E_INVALIDSTATE,
};

// Removes what exists of a registration that the platform refused to take
// because it is not whole: this system kind's file key is made to name the
// loaded library's `file`, and the platform then removes the registration as
// it removes a whole one (this kind's entry, then what that leaves empty;
// another kind's entries keep the keys above them). Nothing of the library
// in the registry: nothing to remove. A registration key that cannot be
// opened or written: that code, as an HRESULT.
HRESULT RemoveWhatIsLeft(const TLIBATTR& attributes, const char16_t* file, HRESULT refusal) {
  char16_t guidText[64];
  char16_t name[160];
  if (platform::StringFromGUID2(attributes.guid, guidText, 64) == 0 ||
      !platform::FormatTypeLibKey(guidText, attributes, platform::TypeLibKeyLevel::kFile, name,
                                  160)) {
    return refusal;
  }
  // The library's key is the file key's first "TypeLib\{id}".
  constexpr std::size_t kLibraryKeyUnits =
      sizeof(platform::kTypeLibKey) / sizeof(char16_t) + platform::kGuidTextLength;
  name[kLibraryKeyUnits] = 0;
  CKeyHolder key;
  LONG code = key.OpenKey(platform::HKEY_CLASSES_ROOT, name, platform::KEY_READ);
  if (code == platform::ERROR_FILE_NOT_FOUND) return platform::S_OK;
  name[kLibraryKeyUnits] = u'\\';
  if (code == platform::ERROR_SUCCESS) code = key.CreateKey(platform::HKEY_CLASSES_ROOT, name);
  if (code == platform::ERROR_SUCCESS) code = key.WriteString(nullptr, file, platform::REG_SZ);
  if (code == platform::ERROR_SUCCESS) code = key.CloseKey();
  if (code != platform::ERROR_SUCCESS) return platform::HRESULT_FROM_WIN32(code);
  return platform::UnRegisterTypeLib(attributes.guid, attributes.wMajorVerNum,
                                     attributes.wMinorVerNum, attributes.lcid, attributes.syskind);
}

// What LoadModuleTypeLibrary hands out, released on every way out.
struct CLoadedTypeLibrary {
  platform::UniqueBstr path;
  platform::ComPtr<ITypeLib> library;

  [[nodiscard]] HRESULT Load(platform::HINSTANCE instance) {
    return LoadModuleTypeLibrary(instance, path.Put(), library.Put());
  }
};

}  // namespace

const char16_t* FindExtension(const char16_t* path) {
  const char16_t* dot = nullptr;
  const char16_t* position = path;
  while (*position != 0) {
    if (*position == u'.') {
      dot = position;
    } else if (*position == u'\\') {
      dot = nullptr;
    }
    position = platform::CharNextW(position);
  }
  return dot != nullptr ? dot : position;
}

int DirectoryPartLength(const char16_t* path) {
  const char16_t* afterSeparator = path;
  for (const char16_t* position = path; *position != 0;) {
    const char16_t unit = *position;
    position = platform::CharNextW(position);
    if (unit == u'\\' || unit == u'/' || unit == u':') afterSeparator = position;
  }
  return static_cast<int>(afterSeparator - path);
}

HRESULT LoadModuleTypeLibrary(platform::HINSTANCE instance, BSTR* path, ITypeLib** library) {
  if (path == nullptr || library == nullptr) return platform::E_POINTER;
  *path = nullptr;
  *library = nullptr;

  char16_t fileName[MAX_PATH];
  const platform::DWORD length = platform::GetModuleFileNameW(instance, fileName, MAX_PATH);
  if (length == 0) return StatusFromLastError();
  // A filled buffer may hold a cut name (and, on some platforms, no
  // terminator): nothing of it is used.
  if (length >= MAX_PATH) return platform::HRESULT_FROM_WIN32(platform::ERROR_INSUFFICIENT_BUFFER);

  char16_t* extension = const_cast<char16_t*>(FindExtension(fileName));

  HRESULT status = platform::LoadTypeLib(fileName, library);
  if (platform::FAILED(status)) {
    // The module carries no loadable library: try the ".tlb" file beside it.
    // The first attempt's status is dropped.
    const std::ptrdiff_t position = extension - fileName;
    if (position + kTypeLibExtensionUnits > static_cast<std::ptrdiff_t>(MAX_PATH)) {
      return platform::E_FAIL;
    }
    std::memcpy(extension, kTypeLibExtension, sizeof(kTypeLibExtension));
    status = platform::LoadTypeLib(fileName, library);
    RETURN_IF_FAILED(status);
  }

  *path = platform::SysAllocString(fileName);
  if (*path == nullptr) return platform::E_OUTOFMEMORY;
  return status;
}

HRESULT RegisterModuleTypeLibrary(platform::HINSTANCE instance) {
  CLoadedTypeLibrary loaded;
  RETURN_IF_FAILED(loaded.Load(instance));
  // The loaded path has at most 259 units, so it always fits.
  char16_t directory[MAX_PATH];
  platform::UINT units = platform::SysStringLen(loaded.path.Get());
  if (units > MAX_PATH - 1) units = MAX_PATH - 1;
  std::memcpy(directory, loaded.path.Get(), units * sizeof(char16_t));
  directory[units] = 0;
  directory[MAX_PATH - 1] = 0;
  directory[DirectoryPartLength(directory)] = 0;
  return platform::RegisterTypeLib(loaded.library.Get(), loaded.path.Get(), directory);
}

HRESULT UnregisterModuleTypeLibrary(platform::HINSTANCE instance) {
  CLoadedTypeLibrary loaded;
  RETURN_IF_FAILED(loaded.Load(instance));
  TLIBATTR* attributes = nullptr;
  RETURN_IF_FAILED(loaded.library->GetLibAttr(&attributes));
  HRESULT status =
      platform::UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                  attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
  // A registration that is not whole (never made, cut short, or its file
  // gone) is removed as far as it exists.
  for (HRESULT answer : kNotWholeAnswers) {
    if (status == answer) {
      status = RemoveWhatIsLeft(*attributes, loaded.path.Get(), status);
      break;
    }
  }
  loaded.library->ReleaseTLibAttr(attributes);
  return status;
}

}  // namespace messages
