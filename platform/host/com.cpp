// COM and OLE Automation objects of the emulated platform: the standard
// global interface table, the standard component categories manager (which
// writes its category keys into the emulated registry, as the platform's
// does), and type libraries loaded from emulated files, registered in the
// emulated registry and nowhere else.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/guid_text.h"
#include "platform/host/host_state.h"
#include "platform/host/machine.h"
#include "platform/platform.h"
#include "platform/type_library_key.h"

namespace platform {
namespace {

// CoCreateInstance returns this whenever an outer object is passed, since neither class here
// supports aggregation.
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
// The only interface besides IID_IUnknown that TypeLibDouble answers.
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Callers reach these methods through the vtable, so their order after IUnknown's three methods is
// the interface's layout.
struct IGlobalInterfaceTable : IUnknown {
  virtual HRESULT PLATFORM_STDCALL RegisterInterfaceInGlobal(IUnknown* object, REFIID iid,
                                                             DWORD* cookie) = 0;
  virtual HRESULT PLATFORM_STDCALL RevokeInterfaceFromGlobal(DWORD cookie) = 0;
  virtual HRESULT PLATFORM_STDCALL GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) = 0;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// ---- Global interface table: one per process, never destroyed ---------------

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  // Returns the same object for both IIDs; the AddRef it calls has no effect, so callers may
  // release freely.
  HRESULT PLATFORM_STDCALL QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IGlobalInterfaceTable) {
      *out = this;
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The table is a process-wide singleton that is never deleted, so reference counts are not
  // tracked and both calls report 1.
  ULONG PLATFORM_STDCALL AddRef() override { return 1; }
  ULONG PLATFORM_STDCALL Release() override { return 1; }

  // On success the entry keeps the reference that QueryInterface added until
  // RevokeInterfaceFromGlobal releases it. If QueryInterface fails, no cookie is written and
  // nothing is stored.
  HRESULT PLATFORM_STDCALL RegisterInterfaceInGlobal(IUnknown* object, REFIID iid,
                                                     DWORD* cookie) override {
    if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
    void* pointer = nullptr;
    // QueryInterface runs before the lock is taken, so an object that calls back into the table
    // during it does not deadlock.
    if (HRESULT hr = object->QueryInterface(iid, &pointer); FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(m_mutex);
    *cookie = m_next++;
    // The pointer is for `iid`, but every such interface begins with IUnknown's methods, so the
    // later Release through IUnknown* reaches the right slot.
    m_entries[*cookie] = {static_cast<IUnknown*>(pointer), iid};
    return S_OK;
  }
  // The entry is erased under the lock, but Release runs after the lock is dropped, so an object
  // whose destruction re-enters the table cannot deadlock on the non-recursive mutex.
  HRESULT PLATFORM_STDCALL RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* object;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      object = it->second.object;
      m_entries.erase(it);
    }
    object->Release();
    return S_OK;
  }
  // The pointer is copied under the lock and QueryInterface runs outside it; the object may be
  // asked for any interface, not only the one it was registered with.
  HRESULT PLATFORM_STDCALL GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) override {
    if (out == nullptr) return E_INVALIDARG;
    IUnknown* object;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto it = m_entries.find(cookie);
      if (it == m_entries.end()) return E_INVALIDARG;
      object = it->second.object;
    }
    return object->QueryInterface(iid, out);
  }

 private:
  // Each entry holds the single reference taken at registration.
  struct Entry {
    IUnknown* object;
    IID iid;
  };
  std::mutex m_mutex;
  std::map<DWORD, Entry> m_entries;
  // Worked example: the first registration gets cookie 0x100, the next gets 0x101, and so on.
  DWORD m_next = 0x100;
};

// The heap object behind a function-local static is created once on first use, with thread-safe
// initialization, and stays valid while static destructors run.
GlobalInterfaceTable& TheGlobalInterfaceTable() {
  static GlobalInterfaceTable* table = new GlobalInterfaceTable;
  return *table;
}

// ---- Component categories manager -------------------------------------------

std::u16string GuidText(REFGUID guid) {
  // Formats without going through the seam (no call counted, no fault).
  char16_t text[kGuidTextLength + 1];
  // Fills exactly kGuidTextLength characters plus a terminator, so the returned string is 38
  // characters long.
  FormatGuid(guid, text);
  return text;
}

// Each kind name is the third segment of a path such as CLSID\{clsid}\Implemented
// Categories\{catid}.
constexpr char16_t kImplementedCategories[] = u"Implemented Categories";
constexpr char16_t kRequiredCategories[] = u"Required Categories";

// CoCreateInstance creates a new instance each time. Only the per-class methods write keys;
// registering category descriptions is not supported.
class CategoryManager final : public ICatRegister {
 public:
  HRESULT PLATFORM_STDCALL QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICatRegister) {
      *out = static_cast<ICatRegister*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG PLATFORM_STDCALL AddRef() override { return ++m_refs; }
  ULONG PLATFORM_STDCALL Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      // The destructor is private, so deletion happens only here, and instances must be created
      // with new.
      delete this;
    }
    return left;
  }

  HRESULT PLATFORM_STDCALL RegisterCategories(ULONG, void*) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL UnRegisterCategories(ULONG, CATID*) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                       CATID* ids) override {
    return Register(clsid, count, ids, kImplementedCategories);
  }
  HRESULT PLATFORM_STDCALL UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                         CATID* ids) override {
    return Unregister(clsid, count, ids, kImplementedCategories);
  }
  HRESULT PLATFORM_STDCALL RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                      CATID* ids) override {
    return Register(clsid, count, ids, kRequiredCategories);
  }
  HRESULT PLATFORM_STDCALL UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                        CATID* ids) override {
    return Unregister(clsid, count, ids, kRequiredCategories);
  }

 private:
  ~CategoryManager() = default;

  // HKCR\CLSID\{clsid}\<kind>\{catid} for each category.
  static HRESULT Register(REFCLSID clsid, ULONG count, CATID* ids, const char16_t* kind) {
    // A count of 0 with null ids is accepted; the kind key is still created with no category keys
    // below it.
    if (count != 0 && ids == nullptr) return E_POINTER;
    // Worked example: Register(X, 1, &C, kImplementedCategories) creates CLSID\{X}\Implemented
    // Categories, then CLSID\{X}\Implemented Categories\{C}.
    const std::u16string base = u"CLSID\\" + GuidText(clsid) + u"\\" + kind;
    // Registry errors are turned into HRESULTs. The loop below stops at the first failure, and
    // keys already created stay in place.
    if (LONG rc = host::CreateKeyPath(HKEY_CLASSES_ROOT, base)) return HRESULT_FROM_WIN32(rc);
    for (ULONG i = 0; i < count; ++i) {
      if (LONG rc = host::CreateKeyPath(HKEY_CLASSES_ROOT, base + u"\\" + GuidText(ids[i]))) {
        return HRESULT_FROM_WIN32(rc);
      }
    }
    return S_OK;
  }

  // Deletes each category key; the class and kind keys stay.
  static HRESULT Unregister(REFCLSID clsid, ULONG count, CATID* ids, const char16_t* kind) {
    if (count != 0 && ids == nullptr) return E_POINTER;
    const std::u16string base = u"CLSID\\" + GuidText(clsid) + u"\\" + kind;
    // A missing kind key fails before anything is deleted. DeleteKeyPath results are ignored, so
    // category keys that are already absent still give S_OK.
    if (!host::KeyExists(HKEY_CLASSES_ROOT, base)) return E_FAIL;
    for (ULONG i = 0; i < count; ++i) {
      host::DeleteKeyPath(HKEY_CLASSES_ROOT, base + u"\\" + GuidText(ids[i]));
    }
    return S_OK;
  }

  // Starts at 1 for the creator's reference; CoCreateInstance drops that reference after its
  // QueryInterface.
  std::atomic<ULONG> m_refs{1};
};

// ---- Type libraries ----------------------------------------------------------

struct TypeLibFile {
  // Compared without regard to case by LoadTypeLib, HasTypeLibFile and AddTypeLibFile.
  std::u16string name;
  TLIBATTR attributes;
  // When present, it becomes the default value of the registered version key.
  std::optional<std::u16string> helpString;
};

// `files` lists the emulated files that LoadTypeLib can open; every access goes through `mutex`.
struct TypeLibState {
  std::mutex mutex;
  std::vector<TypeLibFile> files;
};

// Created like the global interface table: allocated once on first use and never deleted.
TypeLibState& TypeLibs() {
  static TypeLibState* state = new TypeLibState;
  return *state;
}

// Each instance copies a file entry at load time, so later changes from AddTypeLibFile do not
// affect libraries already loaded. RegisterTypeLib accepts only this type.
class TypeLibDouble final : public ITypeLib {
 public:
  explicit TypeLibDouble(const TypeLibFile& file)
      : m_attributes(file.attributes), m_helpString(file.helpString) {}
  const TLIBATTR& attributes() const { return m_attributes; }
  const std::optional<std::u16string>& helpString() const { return m_helpString; }

  HRESULT PLATFORM_STDCALL QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      *out = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG PLATFORM_STDCALL AddRef() override { return ++m_refs; }
  ULONG PLATFORM_STDCALL Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  UINT PLATFORM_STDCALL GetTypeInfoCount() override { return 0; }
  HRESULT PLATFORM_STDCALL GetTypeInfo(UINT, void**) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL GetTypeInfoType(UINT, std::int32_t*) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL GetTypeInfoOfGuid(REFGUID, void**) override { return E_NOTIMPL; }
  // Each call allocates a new copy, which the caller must return through ReleaseTLibAttr.
  HRESULT PLATFORM_STDCALL GetLibAttr(TLIBATTR** attr) override {
    if (attr == nullptr) return E_INVALIDARG;
    *attr = new TLIBATTR(m_attributes);
    return S_OK;
  }
  HRESULT PLATFORM_STDCALL GetTypeComp(void**) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) override {
    return E_NOTIMPL;
  }
  HRESULT PLATFORM_STDCALL IsName(WCHAR*, ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT PLATFORM_STDCALL FindName(WCHAR*, ULONG, void**, std::int32_t*, USHORT*) override {
    return E_NOTIMPL;
  }
  // Frees the copy that GetLibAttr allocated with new.
  void PLATFORM_STDCALL ReleaseTLibAttr(TLIBATTR* attr) override { delete attr; }

 private:
  ~TypeLibDouble() = default;
  TLIBATTR m_attributes;
  std::optional<std::u16string> m_helpString;
  std::atomic<ULONG> m_refs{1};
};

// The path of a registration's key below HKEY_CLASSES_ROOT (type_library_key.h).
std::u16string TypeLibKeyPath(const TLIBATTR& attributes, TypeLibKeyLevel level) {
  char16_t guid[kGuidTextLength + 1];
  FormatGuid(attributes.guid, guid);
  char16_t path[160];
  // When FormatTypeLibKey reports failure, the result is an empty string, which WriteTypeLibKeys
  // and UnRegisterTypeLib treat as an error.
  return FormatTypeLibKey(guid, attributes, level, path, 160) ? path : u"";
}

// The keys RegisterTypeLib writes for a library without type descriptions.
// FLAGS holds the library's own flags, as the platform documents the entry.
// Wine writes its loader's view instead, which adds LIBFLAG_FHASDISKIMAGE (8)
// to every library read from a file.
LONG WriteTypeLibKeys(const TypeLibDouble& library, const std::u16string& file,
                      const std::u16string& helpDirectory) {
  const TLIBATTR& a = library.attributes();
  const std::u16string version = TypeLibKeyPath(a, TypeLibKeyLevel::kVersion);
  const std::u16string fileKey = TypeLibKeyPath(a, TypeLibKeyLevel::kFile);
  // Both paths are checked before anything is written, so a path that cannot be formatted leaves
  // the registry unchanged.
  if (version.empty() || fileKey.empty()) return ERROR_INVALID_PARAMETER;
  const std::u16string flags = [&a] {
    // The flags are written as decimal text; for example, a wLibFlags of 12 becomes u"12". The
    // digits are ASCII, so widening each char is exact.
    const std::string digits = std::to_string(a.wLibFlags);
    return std::u16string(digits.begin(), digits.end());
  }();
  // A library without a help string passes a null text for its version key.
  const std::u16string* helpString = library.helpString() ? &*library.helpString() : nullptr;
  // Keys are written in this order and the loop stops at the first failure, so a partial
  // registration can leave the version key without a file key or value. HELPDIR is written even
  // when the directory is empty.
  const std::pair<std::u16string, const std::u16string*> keys[] = {
      {version, helpString},
      {version + u"\\" + kTypeLibFlagsKey, &flags},
      {fileKey, &file},
      {version + u"\\" + kTypeLibHelpDirectoryKey, &helpDirectory},
  };
  for (const auto& [path, text] : keys) {
    if (LONG rc = host::CreateKeyPath(HKEY_CLASSES_ROOT, path, text)) return rc;
  }
  return ERROR_SUCCESS;
}

// Whether LoadTypeLib loads a library from `file`.
bool HasTypeLibFile(const std::u16string& file) {
  TypeLibState& state = TypeLibs();
  std::lock_guard<std::mutex> lock(state.mutex);
  return std::any_of(state.files.begin(), state.files.end(),
                     [&](const TypeLibFile& entry) { return host::EqualNoCase(entry.name, file); });
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD /*context*/, REFIID iid,
                         void** out) {
  // `*out` is cleared before anything else, so every failure leaves it null. The context argument
  // is ignored.
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_StdGlobalInterfaceTable) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return TheGlobalInterfaceTable().QueryInterface(iid, out);
  }
  if (clsid == CLSID_StdComponentCategoriesMgr) {
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Worked count: the manager starts at 1 and a successful QueryInterface raises it to 2.
    // Release brings it back to 1, owned by the caller. If QueryInterface fails, Release drops the
    // count to 0 and deletes the manager.
    auto* manager = new CategoryManager;
    const HRESULT hr = manager->QueryInterface(iid, out);
    manager->Release();
    return hr;
  }
  // Any other class ID is reported as not registered.
  return REGDB_E_CLASSNOTREG;
}

// Each successful call creates a new library with one reference, owned by the caller. A name that
// matches no entry, ignoring case, gives TYPE_E_CANTLOADLIBRARY.
HRESULT LoadTypeLib(const WCHAR* file, ITypeLib** library) {
  if (file == nullptr || library == nullptr) return E_INVALIDARG;
  *library = nullptr;
  TypeLibState& state = TypeLibs();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const TypeLibFile& entry : state.files) {
    if (host::EqualNoCase(entry.name, file)) {
      *library = new TypeLibDouble(entry);
      return S_OK;
    }
  }
  return TYPE_E_CANTLOADLIBRARY;
}

HRESULT RegisterTypeLib(ITypeLib* library, const WCHAR* fullPath, const WCHAR* helpDirectory) {
  if (library == nullptr || fullPath == nullptr) return E_INVALIDARG;
  // Only libraries returned by LoadTypeLib are accepted; any other ITypeLib gives E_INVALIDARG.
  auto* typeLib = dynamic_cast<TypeLibDouble*>(library);
  if (typeLib == nullptr) return E_INVALIDARG;
  // A null help directory is registered as an empty HELPDIR value. Any registry failure is
  // reported as TYPE_E_REGISTRYACCESS.
  if (WriteTypeLibKeys(*typeLib, fullPath, helpDirectory ? helpDirectory : u"") != ERROR_SUCCESS) {
    return TYPE_E_REGISTRYACCESS;
  }
  return S_OK;
}

HRESULT UnRegisterTypeLib(REFGUID libraryId, WORD majorVersion, WORD minorVersion, LCID locale,
                          SYSKIND kind) {
  // Only the identifying fields are set; the others stay zero from value-initialization.
  TLIBATTR attributes{};
  attributes.guid = libraryId;
  attributes.wMajorVerNum = majorVersion;
  attributes.wMinorVerNum = minorVersion;
  attributes.lcid = locale;
  attributes.syskind = kind;
  // As the platform does it (measured under wine): this kind's file key
  // goes, then what that leaves empty; another kind's or locale's entries
  // keep the version's keys. A library without this kind's file key is not
  // registered (Windows's answer; wine answers E_INVALIDARG). The platform
  // loads the registered file to remove its types: a file key whose value
  // names no library it can load (a registration cut short before the value
  // was written) is refused, and nothing is removed.
  const std::u16string version = TypeLibKeyPath(attributes, TypeLibKeyLevel::kVersion);
  const std::u16string fileKey = TypeLibKeyPath(attributes, TypeLibKeyLevel::kFile);
  const std::optional<host::KeyContents> file =
      fileKey.empty() ? std::nullopt : host::ReadKeyPath(HKEY_CLASSES_ROOT, fileKey);
  // An unformattable path and a missing file key both end here.
  if (!file) return TYPE_E_REGISTRYACCESS;
  if (!file->defaultText || !HasTypeLibFile(*file->defaultText)) return TYPE_E_INVALIDSTATE;
  host::DeleteKeyPath(HKEY_CLASSES_ROOT, fileKey);
  // Removes the key one level above the file key, found by cutting at the last backslash.
  host::DeleteKeyPath(HKEY_CLASSES_ROOT, fileKey.substr(0, fileKey.rfind(u'\\')));
  // Subkeys with these names do not count as a remaining registration under the version key.
  const std::u16string keptBelowVersion[] = {kTypeLibFlagsKey, kTypeLibHelpDirectoryKey};
  const std::optional<host::KeyContents> left = host::ReadKeyPath(HKEY_CLASSES_ROOT, version);
  // True only when the version key still exists and every subkey is FLAGS or HELPDIR, ignoring
  // case; a version key with no subkeys counts as done. If a subkey for another locale remains,
  // the result is false and the version's keys stay.
  const bool versionIsDone =
      left && std::all_of(left->subKeys.begin(), left->subKeys.end(), [&](const auto& name) {
        return std::any_of(std::begin(keptBelowVersion), std::end(keptBelowVersion),
                           [&](const auto& kept) { return host::EqualNoCase(name, kept); });
      });
  if (versionIsDone) {
    // The kept subkeys go first, then the version key, then the library key.
    for (const std::u16string& name : keptBelowVersion) {
      host::DeleteKeyPath(HKEY_CLASSES_ROOT, version + u"\\" + name);
    }
    host::DeleteKeyPath(HKEY_CLASSES_ROOT, version);
    // Kept while another version is registered below it.
    host::DeleteKeyPath(HKEY_CLASSES_ROOT, TypeLibKeyPath(attributes, TypeLibKeyLevel::kLibrary));
  }
  return S_OK;
}

}  // namespace PLATFORM_BACKEND

namespace platform::machine {

// An existing entry whose name matches ignoring case is overwritten, including the new spelling of
// its name; otherwise the entry is appended. Libraries already loaded keep their old attributes.
void AddTypeLibFile(const std::u16string& fileName, const TLIBATTR& attributes,
                    const std::optional<std::u16string>& helpString) {
  TypeLibState& state = TypeLibs();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (TypeLibFile& entry : state.files) {
    if (host::EqualNoCase(entry.name, fileName)) {
      entry = {fileName, attributes, helpString};
      return;
    }
  }
  state.files.push_back({fileName, attributes, helpString});
}

// Only the list of loadable files is cleared; libraries already loaded and registry keys already
// written are unchanged.
void RemoveTypeLibFiles() {
  TypeLibState& state = TypeLibs();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.files.clear();
}

}  // namespace platform::machine

namespace platform::host {

// Clears the same list as RemoveTypeLibFiles, under the same lock.
void ResetTypeLibs() {
  TypeLibState& state = TypeLibs();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.files.clear();
}

}  // namespace platform::host
