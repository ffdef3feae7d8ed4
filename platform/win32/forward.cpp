// The real platform: every call forwards to the Windows API. This and the
// test support are the only code that includes the platform's headers. The
// shipped module has these as the calls of platform.h; test programs have
// them beneath the fault layer (backend.h). The platform headers come after
// ours: they define macros (TRUE, S_OK, the error codes, MAKEINTRESOURCEW)
// over names that types.h declares.
#include "platform/backend.h"
#include "platform/platform.h"

#include <cstdlib>

// windows.h first: the other headers build on its declarations.
#include <windows.h>

#include <comcat.h>
#include <ole2.h>
#include <oleauto.h>

// Text pointers are reinterpreted rather than converted, which holds only while wchar_t is two
// bytes, the width of one UTF-16 unit.
static_assert(sizeof(wchar_t) == 2, "UTF-16 text is handed to the platform as it stands");
// The retyping helpers below read and write the platform's objects through our types, so each pair
// checked here must agree in size or the platform would touch bytes past the caller's storage.
static_assert(sizeof(platform::WCHAR) == sizeof(::WCHAR));
static_assert(sizeof(platform::DWORD) == sizeof(::DWORD));
static_assert(sizeof(platform::LONG) == sizeof(::LONG));
static_assert(sizeof(platform::ULONG) == sizeof(::ULONG));
static_assert(sizeof(platform::HRESULT) == sizeof(::HRESULT));
static_assert(sizeof(platform::GUID) == sizeof(::GUID));
static_assert(sizeof(platform::FILETIME) == sizeof(::FILETIME));
// TLIBATTR crosses as a whole struct, so beside its size the offset of each field checked here
// must match, or a caller would read a version number or flags from the wrong bytes.
static_assert(sizeof(platform::TLIBATTR) == sizeof(::TLIBATTR));
static_assert(offsetof(platform::TLIBATTR, lcid) == offsetof(::TLIBATTR, lcid));
static_assert(offsetof(platform::TLIBATTR, syskind) == offsetof(::TLIBATTR, syskind));
static_assert(offsetof(platform::TLIBATTR, wMajorVerNum) == offsetof(::TLIBATTR, wMajorVerNum));
static_assert(offsetof(platform::TLIBATTR, wMinorVerNum) == offsetof(::TLIBATTR, wMinorVerNum));
static_assert(offsetof(platform::TLIBATTR, wLibFlags) == offsetof(::TLIBATTR, wLibFlags));
static_assert(sizeof(platform::SYSKIND) == sizeof(::SYSKIND));
// The native section is built inside our type's opaque storage (see CS), so ours may be larger but
// never smaller or less strictly aligned.
static_assert(sizeof(platform::CRITICAL_SECTION) >= sizeof(::CRITICAL_SECTION));
static_assert(alignof(platform::CRITICAL_SECTION) >= alignof(::CRITICAL_SECTION));
// One interface pointer is one vtable pointer on both sides.
static_assert(sizeof(platform::IUnknown) == sizeof(::IUnknown));
static_assert(sizeof(platform::ITypeLib) == sizeof(::ITypeLib));
static_assert(sizeof(platform::ICatRegister) == sizeof(::ICatRegister));

// The image this code is linked into; its address is the module's instance handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

// winbase.h maps these names to compiler intrinsics; the platform's own
// declarations keep the published names.
#undef InterlockedIncrement
#undef InterlockedDecrement

namespace platform {
namespace {

::HKEY K(HKEY key) { return reinterpret_cast<::HKEY>(key); }
::HKEY* K(HKEY* key) { return reinterpret_cast<::HKEY*>(key); }
// W changes only the pointer type: the units are the same bytes, so nothing is copied or
// converted, and a null pointer stays null.
const wchar_t* W(const WCHAR* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(WCHAR* text) { return reinterpret_cast<wchar_t*>(text); }
::DWORD* D(DWORD* value) { return reinterpret_cast<::DWORD*>(value); }
::FILETIME* F(FILETIME* time) { return reinterpret_cast<::FILETIME*>(time); }
// G retypes a reference to the same bytes; the GUID size check above is what makes this valid.
const ::GUID& G(REFGUID guid) { return reinterpret_cast<const ::GUID&>(guid); }
::CRITICAL_SECTION* CS(CRITICAL_SECTION* section) {
  // The platform's section lives in place inside `opaque`, so
  // InitializeCriticalSectionAndSpinCount must run on a section before Enter, Leave or Delete use
  // the same storage.
  return reinterpret_cast<::CRITICAL_SECTION*>(section->opaque);
}

}  // namespace
}  // namespace platform

namespace PLATFORM_BACKEND {

// ---- Registry ---------------------------------------------------------------

LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result) {
  // The registry wrappers return the platform's status code directly (ERROR_SUCCESS is 0); callers
  // read the result, not GetLastError.
  return ::RegOpenKeyExW(K(key), W(subKey), options, access, K(result));
}

LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass, DWORD options,
                     REGSAM access, void* securityAttributes, HKEY* result, DWORD* disposition) {
  // The security attributes arrive untyped and are cast back; `disposition` reports whether the
  // key was newly created or already existed.
  return ::RegCreateKeyExW(K(key), W(subKey), reserved, W(keyClass), options, access,
                           static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), K(result),
                           D(disposition));
}

LONG RegCloseKey(HKEY key) { return ::RegCloseKey(K(key)); }

LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey) { return ::RegDeleteKeyW(K(key), W(subKey)); }

LONG RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  return ::RegDeleteValueW(K(key), W(valueName));
}

// `nameLength` is in and out: the buffer's capacity in characters on entry, the name's length
// without its terminator on return.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   WCHAR* keyClass, DWORD* classLength, FILETIME* lastWriteTime) {
  return ::RegEnumKeyExW(K(key), index, W(name), D(nameLength), D(reserved), W(keyClass),
                         D(classLength), F(lastWriteTime));
}

// Any output pointer may be null for a field the caller does not want; D, W and F keep null as
// null.
LONG RegQueryInfoKeyW(HKEY key, WCHAR* keyClass, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorLength, FILETIME* lastWriteTime) {
  return ::RegQueryInfoKeyW(K(key), W(keyClass), D(classLength), D(reserved), D(subKeys),
                            D(maxSubKeyLength), D(maxClassLength), D(values), D(maxValueNameLength),
                            D(maxValueLength), D(securityDescriptorLength), F(lastWriteTime));
}

LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
  return ::RegSetValueExW(K(key), W(valueName), reserved, type, data, size);
}

// `size` counts bytes, not characters; a null `data` with a non-null `size` asks only for the size
// the value needs.
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
  return ::RegQueryValueExW(K(key), W(valueName), D(reserved), D(type), data, D(size));
}

LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataLength) {
  return ::RegEnumValueW(K(key), index, W(name), D(nameLength), D(reserved), D(type), data,
                         D(dataLength));
}

// ---- Modules and resources --------------------------------------------------

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
  // The result counts characters copied; when it equals `size` the name was cut short, which
  // ProgramFileName in the test support uses to grow its buffer.
  return ::GetModuleFileNameW(reinterpret_cast<::HMODULE>(module), W(fileName), size);
}

HMODULE LoadLibraryExW(const WCHAR* fileName, HANDLE file, DWORD flags) {
  // The returned handle is retyped back to our HMODULE; null on failure stays null, with the
  // reason in GetLastError.
  return reinterpret_cast<HMODULE>(::LoadLibraryExW(W(fileName), file, flags));
}

BOOL FreeLibrary(HMODULE module) { return ::FreeLibrary(reinterpret_cast<::HMODULE>(module)); }

// `name` and `type` may be integer identifiers made with MAKEINTRESOURCEW; W only retypes the
// pointer, so such values reach the platform unchanged.
HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type) {
  return reinterpret_cast<HRSRC>(
      ::FindResourceW(reinterpret_cast<::HMODULE>(module), W(name), W(type)));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  return ::LoadResource(reinterpret_cast<::HMODULE>(module), reinterpret_cast<::HRSRC>(resource));
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  return ::SizeofResource(reinterpret_cast<::HMODULE>(module), reinterpret_cast<::HRSRC>(resource));
}

// These call nothing else, so the last error set by a forwarded call is still the one a caller
// reads here.
DWORD GetLastError() { return ::GetLastError(); }
void SetLastError(DWORD code) { ::SetLastError(code); }

// __ImageBase is the start of the image holding this code, so inside a DLL this yields the DLL's
// own handle, where GetModuleHandleW(nullptr) would yield the program's.
HINSTANCE ThisModuleInstance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// ---- Text -------------------------------------------------------------------

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationLength) {
  // With `destinationLength` 0 the platform writes nothing and returns the number of units the
  // destination needs.
  return ::MultiByteToWideChar(codePage, flags, source, sourceLength, W(destination),
                               destinationLength);
}

LCID GetThreadLocale() { return ::GetThreadLocale(); }
BOOL SetThreadLocale(LCID locale) { return ::SetThreadLocale(locale); }
// The result points into the same string; its const is dropped only because the platform declares
// the return that way.
WCHAR* CharNextW(const WCHAR* text) { return reinterpret_cast<WCHAR*>(::CharNextW(W(text))); }
int lstrcmpiW(const WCHAR* a, const WCHAR* b) { return ::lstrcmpiW(W(a), W(b)); }
int lstrlenW(const WCHAR* text) { return ::lstrlenW(W(text)); }

// ---- Locks ------------------------------------------------------------------

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount) {
  // The spin count sets how long Enter spins before blocking when the section is held.
  return ::InitializeCriticalSectionAndSpinCount(CS(section), spinCount);
}
void EnterCriticalSection(CRITICAL_SECTION* section) { ::EnterCriticalSection(CS(section)); }
void LeaveCriticalSection(CRITICAL_SECTION* section) { ::LeaveCriticalSection(CS(section)); }
void DeleteCriticalSection(CRITICAL_SECTION* section) { ::DeleteCriticalSection(CS(section)); }

// Returns the value after the change, so a count reaching 0 after InterlockedDecrement tells the
// caller it dropped the last reference.
LONG InterlockedIncrement(LONG volatile* value) {
  return ::_InterlockedIncrement(reinterpret_cast<::LONG volatile*>(value));
}
LONG InterlockedDecrement(LONG volatile* value) {
  return ::_InterlockedDecrement(reinterpret_cast<::LONG volatile*>(value));
}

// ---- Mutex objects ----------------------------------------------------------

HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, const WCHAR* name) {
  return ::CreateMutexW(static_cast<LPSECURITY_ATTRIBUTES>(securityAttributes), initialOwner,
                        W(name));
}
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  return ::WaitForSingleObject(object, milliseconds);
}
BOOL ReleaseMutex(HANDLE mutex) { return ::ReleaseMutex(mutex); }
BOOL CloseHandle(HANDLE object) { return ::CloseHandle(object); }

// ---- C heap -----------------------------------------------------------------

void* malloc(SIZE_T size) { return std::malloc(size); }
// These are the C runtime's heap: a block from malloc or calloc must go back through this free,
// not CoTaskMemFree, and the reverse holds too.
void* calloc(SIZE_T count, SIZE_T size) { return std::calloc(count, size); }
void free(void* block) { std::free(block); }

// ---- COM --------------------------------------------------------------------

void* CoTaskMemAlloc(SIZE_T size) { return ::CoTaskMemAlloc(size); }
// A block from CoTaskMemAlloc or CoTaskMemRealloc must be released with CoTaskMemFree.
void* CoTaskMemRealloc(void* block, SIZE_T size) { return ::CoTaskMemRealloc(block, size); }
void CoTaskMemFree(void* block) { ::CoTaskMemFree(block); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  // Only the identifiers and the outer pointer need retyping; `out` is void** on both sides.
  return ::CoCreateInstance(G(clsid), reinterpret_cast<::IUnknown*>(outer), context, G(iid), out);
}

int StringFromGUID2(REFGUID guid, WCHAR* buffer, int capacity) {
  // Returns the characters written including the terminator, or 0 when `capacity` is below the 39
  // that the braced form needs.
  return ::StringFromGUID2(G(guid), W(buffer), capacity);
}

// ---- OLE Automation ---------------------------------------------------------

HRESULT LoadTypeLib(const WCHAR* file, ITypeLib** library) {
  // The platform writes its ITypeLib pointer through the retyped `library`; the interface-size
  // checks above make that one pointer on both sides.
  return ::LoadTypeLib(W(file), reinterpret_cast<::ITypeLib**>(library));
}

HRESULT RegisterTypeLib(ITypeLib* library, const WCHAR* fullPath, const WCHAR* helpDirectory) {
  // The platform declares the path arguments without const; it does not write them.
  return ::RegisterTypeLib(reinterpret_cast<::ITypeLib*>(library),
                           const_cast<wchar_t*>(W(fullPath)),
                           const_cast<wchar_t*>(W(helpDirectory)));
}

HRESULT UnRegisterTypeLib(REFGUID libraryId, WORD majorVersion, WORD minorVersion, LCID locale,
                          SYSKIND kind) {
  // SYSKIND is an enum of the same size on both sides (checked above), so the cast keeps its
  // numeric value.
  return ::UnRegisterTypeLib(G(libraryId), majorVersion, minorVersion, locale,
                             static_cast<::SYSKIND>(kind));
}

// BSTR is retyped both ways; SysStringLen counts characters without the terminator.
BSTR SysAllocString(const WCHAR* text) { return reinterpret_cast<BSTR>(::SysAllocString(W(text))); }
void SysFreeString(BSTR text) { ::SysFreeString(reinterpret_cast<::BSTR>(text)); }
UINT SysStringLen(BSTR text) { return ::SysStringLen(reinterpret_cast<::BSTR>(text)); }

HRESULT VarUI4FromStr(const WCHAR* text, LCID locale, ULONG flags, ULONG* out) {
  // Older platform headers declare the text without const; it is only read.
  return ::VarUI4FromStr(const_cast<wchar_t*>(W(text)), locale, flags,
                         reinterpret_cast<::ULONG*>(out));
}

}  // namespace PLATFORM_BACKEND
