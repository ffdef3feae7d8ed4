// The one list of platform calls. platform.h declares them from it, the
// fault layer (testing/fault_layer.cpp) wraps each of them and names them, and a
// backend beneath the layer (backend.h) is declared from it too.
//
// PLATFORM_CALLS(X) calls X(result, name, failure, logging, (parameters), (arguments))
// for each call:
//   failure   how an injected fault makes the call fail (FailsBy in
//             fault_layer.h): kCode returns the code (LONG, HRESULT),
//             kNull returns null (allocators), kLastError returns 0, null or
//             FALSE and sets the last error to the code, kWaitFailed returns
//             WAIT_FAILED and sets the last error, kNever cannot be failed
//             (the call is only counted).
//   logging   kLogged calls go to the call log; kCounted ones are counted
//             only: the text helpers, locks, counters, last error and the
//             free-type calls, which run in inner loops or cannot usefully
//             fail.
// Text is UTF-16 as char16_t everywhere; only platform/win32/ converts to the
// platform's wide type.
#pragma once

#include "platform/types.h"

// clang-format off
#define PLATFORM_CALLS(X)                                                                          \
  /* ---- Registry (advapi32) ---------------------------------------------- */                   \
  X(LONG, RegOpenKeyExW, kCode, kLogged,                                                          \
    (HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result),                  \
    (key, subKey, options, access, result))                                                        \
  X(LONG, RegCreateKeyExW, kCode, kLogged,                                                        \
    (HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass, DWORD options,                \
     REGSAM access, void* securityAttributes, HKEY* result, DWORD* disposition),                   \
    (key, subKey, reserved, keyClass, options, access, securityAttributes, result, disposition))   \
  X(LONG, RegCloseKey, kCode, kLogged, (HKEY key), (key))                                          \
  X(LONG, RegDeleteKeyW, kCode, kLogged, (HKEY key, const WCHAR* subKey), (key, subKey))           \
  X(LONG, RegDeleteValueW, kCode, kLogged, (HKEY key, const WCHAR* valueName), (key, valueName))   \
  X(LONG, RegEnumKeyExW, kCode, kLogged,                                                          \
    (HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved, WCHAR* keyClass,      \
     DWORD* classLength, FILETIME* lastWriteTime),                                                 \
    (key, index, name, nameLength, reserved, keyClass, classLength, lastWriteTime))                \
  X(LONG, RegQueryInfoKeyW, kCode, kLogged,                                                       \
    (HKEY key, WCHAR* keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,               \
     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,      \
     DWORD* maxValueLength, DWORD* securityDescriptorLength, FILETIME* lastWriteTime),             \
    (key, keyClass, classLength, reserved, subKeys, maxSubKeyLength, maxClassLength, values,       \
     maxValueNameLength, maxValueLength, securityDescriptorLength, lastWriteTime))                 \
  X(LONG, RegSetValueExW, kCode, kLogged,                                                         \
    (HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size),  \
    (key, valueName, reserved, type, data, size))                                                  \
  /* Read-side calls used by tests to compare registry state on both backends. */                 \
  X(LONG, RegQueryValueExW, kCode, kLogged,                                                       \
    (HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size),     \
    (key, valueName, reserved, type, data, size))                                                  \
  X(LONG, RegEnumValueW, kCode, kLogged,                                                          \
    (HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved, DWORD* type,          \
     BYTE* data, DWORD* dataLength),                                                               \
    (key, index, name, nameLength, reserved, type, data, dataLength))                              \
  /* ---- Modules and resources (kernel32) ----------------------------------- */                 \
  X(DWORD, GetModuleFileNameW, kLastError, kLogged,                                               \
    (HMODULE module, WCHAR* fileName, DWORD size), (module, fileName, size))                       \
  X(HMODULE, LoadLibraryExW, kLastError, kLogged,                                                 \
    (const WCHAR* fileName, HANDLE file, DWORD flags), (fileName, file, flags))                    \
  X(BOOL, FreeLibrary, kLastError, kCounted, (HMODULE module), (module))                           \
  X(HRSRC, FindResourceW, kLastError, kLogged,                                                    \
    (HMODULE module, const WCHAR* name, const WCHAR* type), (module, name, type))                  \
  X(HGLOBAL, LoadResource, kLastError, kLogged, (HMODULE module, HRSRC resource),                 \
    (module, resource))                                                                            \
  X(DWORD, SizeofResource, kLastError, kLogged, (HMODULE module, HRSRC resource),                 \
    (module, resource))                                                                            \
  X(DWORD, GetLastError, kNever, kCounted, (), ())                                                 \
  X(void, SetLastError, kNever, kCounted, (DWORD code), (code))                                    \
  /* The instance handle of the image this code is linked into (the linker's */                   \
  /* __ImageBase on Windows; the emulated module on the host). */                                  \
  X(HINSTANCE, ThisModuleInstance, kNever, kCounted, (), ())                                       \
  /* ---- Text (kernel32) ---------------------------------------------------- */                 \
  X(int, MultiByteToWideChar, kLastError, kLogged,                                                \
    (UINT codePage, DWORD flags, const char* source, int sourceLength, WCHAR* destination,         \
     int destinationLength),                                                                       \
    (codePage, flags, source, sourceLength, destination, destinationLength))                       \
  X(LCID, GetThreadLocale, kNever, kLogged, (), ())                                                \
  X(BOOL, SetThreadLocale, kLastError, kLogged, (LCID locale), (locale))                           \
  X(WCHAR*, CharNextW, kNever, kCounted, (const WCHAR* text), (text))                              \
  X(int, lstrcmpiW, kNever, kCounted, (const WCHAR* a, const WCHAR* b), (a, b))                    \
  X(int, lstrlenW, kNever, kCounted, (const WCHAR* text), (text))                                  \
  /* ---- Locks (kernel32) --------------------------------------------------- */                 \
  /* Returns FALSE when the platform cannot initialise the lock (out of memory). */               \
  X(BOOL, InitializeCriticalSectionAndSpinCount, kLastError, kCounted,                            \
    (CRITICAL_SECTION* section, DWORD spinCount), (section, spinCount))                            \
  X(void, EnterCriticalSection, kNever, kCounted, (CRITICAL_SECTION* section), (section))          \
  X(void, LeaveCriticalSection, kNever, kCounted, (CRITICAL_SECTION* section), (section))          \
  X(void, DeleteCriticalSection, kNever, kCounted, (CRITICAL_SECTION* section), (section))         \
  X(LONG, InterlockedIncrement, kNever, kCounted, (LONG volatile* value), (value))                 \
  X(LONG, InterlockedDecrement, kNever, kCounted, (LONG volatile* value), (value))                 \
  /* ---- Mutex objects (kernel32) ------------------------------------------- */                 \
  /* A named mutex is one object for every process of the machine that opens */                   \
  /* the name (names are case-sensitive); an unnamed one is private to its */                     \
  /* handle. CreateMutexW sets the last error to ERROR_ALREADY_EXISTS when the */                 \
  /* name was already in use (the initial-owner flag is then ignored), to 0 */                    \
  /* otherwise; it returns null on failure. WaitForSingleObject returns */                        \
  /* WAIT_OBJECT_0, WAIT_ABANDONED (the owner thread ended without releasing: */                  \
  /* the caller owns it now), WAIT_TIMEOUT or WAIT_FAILED (see the last error); */                \
  /* the owner may wait again, and must release as often as it waited. */                        \
  X(HANDLE, CreateMutexW, kLastError, kLogged,                                                    \
    (void* securityAttributes, BOOL initialOwner, const WCHAR* name),                              \
    (securityAttributes, initialOwner, name))                                                      \
  X(DWORD, WaitForSingleObject, kWaitFailed, kLogged, (HANDLE object, DWORD milliseconds),        \
    (object, milliseconds))                                                                        \
  X(BOOL, ReleaseMutex, kLastError, kLogged, (HANDLE mutex), (mutex))                              \
  X(BOOL, CloseHandle, kLastError, kCounted, (HANDLE object), (object))                            \
  /* ---- C heap (the language run-time) ------------------------------------ */                  \
  /* The engine's C-heap allocations go through here so that tests can fail */                    \
  /* them and count live blocks. */                                                                \
  X(void*, malloc, kNull, kLogged, (SIZE_T size), (size))                                          \
  X(void*, calloc, kNull, kLogged, (SIZE_T count, SIZE_T size), (count, size))                     \
  X(void, free, kNever, kCounted, (void* block), (block))                                          \
  /* ---- COM (ole32) -------------------------------------------------------- */                 \
  X(void*, CoTaskMemAlloc, kNull, kLogged, (SIZE_T size), (size))                                  \
  X(void*, CoTaskMemRealloc, kNull, kLogged, (void* block, SIZE_T size), (block, size))            \
  X(void, CoTaskMemFree, kNever, kCounted, (void* block), (block))                                 \
  X(HRESULT, CoCreateInstance, kCode, kLogged,                                                    \
    (REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out),                      \
    (clsid, outer, context, iid, out))                                                             \
  X(int, StringFromGUID2, kLastError, kLogged, (REFGUID guid, WCHAR* buffer, int capacity),       \
    (guid, buffer, capacity))                                                                      \
  /* ---- OLE Automation (oleaut32) ------------------------------------------ */                 \
  X(HRESULT, LoadTypeLib, kCode, kLogged, (const WCHAR* file, ITypeLib** library),                \
    (file, library))                                                                               \
  X(HRESULT, RegisterTypeLib, kCode, kLogged,                                                     \
    (ITypeLib* library, const WCHAR* fullPath, const WCHAR* helpDirectory),                        \
    (library, fullPath, helpDirectory))                                                            \
  X(HRESULT, UnRegisterTypeLib, kCode, kLogged,                                                   \
    (REFGUID libraryId, WORD majorVersion, WORD minorVersion, LCID locale, SYSKIND kind),          \
    (libraryId, majorVersion, minorVersion, locale, kind))                                         \
  X(BSTR, SysAllocString, kNull, kLogged, (const WCHAR* text), (text))                             \
  X(void, SysFreeString, kNever, kCounted, (BSTR text), (text))                                    \
  X(UINT, SysStringLen, kNever, kCounted, (BSTR text), (text))                                     \
  X(HRESULT, VarUI4FromStr, kCode, kLogged,                                                       \
    (const WCHAR* text, LCID locale, ULONG flags, ULONG* out), (text, locale, flags, out))

// The methods of the platform's objects that are fault points too, as
// X(identifier, published name). They fail by returning the code (HRESULT).
#define PLATFORM_METHOD_FAULT_POINTS(X)                                                            \
  X(GetLibAttr, "ITypeLib::GetLibAttr")                                                            \
  X(RegisterClassImplCategories, "ICatRegister::RegisterClassImplCategories")                      \
  X(RegisterClassReqCategories, "ICatRegister::RegisterClassReqCategories")                        \
  X(UnRegisterClassImplCategories, "ICatRegister::UnRegisterClassImplCategories")                  \
  X(UnRegisterClassReqCategories, "ICatRegister::UnRegisterClassReqCategories")
// clang-format on
