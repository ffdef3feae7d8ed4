// Every platform call that the module makes, declared once with its
// published name, arguments and codes, in namespace `platform`.
//
// Two backends implement these declarations, chosen by the build:
//   platform/win32/  forwards each call to the real API;
//   platform/host/   emulates the services for native builds and adds fault
//                    injection and leak counters for tests (platform/host/testing.h).
//
// Text is UTF-16 as char16_t everywhere; only platform/win32/ converts to the
// platform's wide type.
#pragma once

#include "platform/types.h"

namespace platform {

// ---- Registry (advapi32) ----------------------------------------------------
LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD reserved, WCHAR* keyClass,
                     DWORD options, REGSAM access, void* securityAttributes, HKEY* result,
                     DWORD* disposition);
LONG RegCloseKey(HKEY key);
LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey);
LONG RegDeleteValueW(HKEY key, const WCHAR* valueName);
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   WCHAR* keyClass, DWORD* classLength, FILETIME* lastWriteTime);
LONG RegQueryInfoKeyW(HKEY key, WCHAR* keyClass, DWORD* classLength, DWORD* reserved,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength,
                      DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorLength, FILETIME* lastWriteTime);
LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD reserved, DWORD type,
                    const BYTE* data, DWORD size);
// Read-side calls used by tests to compare registry state on both backends.
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type,
                      BYTE* data, DWORD* size);
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataLength);

// ---- Modules and resources (kernel32) ---------------------------------------
DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size);
HMODULE LoadLibraryExW(const WCHAR* fileName, HANDLE file, DWORD flags);
BOOL FreeLibrary(HMODULE module);
HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
DWORD GetLastError();
void SetLastError(DWORD code);
// The instance handle of the image this code is linked into (the linker's
// __ImageBase on Windows; the emulated module on the host).
HINSTANCE ThisModuleInstance();

// ---- Text (kernel32) --------------------------------------------------------
int MultiByteToWideChar(UINT codePage, DWORD flags, const char* source, int sourceLength,
                        WCHAR* destination, int destinationLength);
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
WCHAR* CharNextW(const WCHAR* text);
int lstrcmpiW(const WCHAR* a, const WCHAR* b);
int lstrlenW(const WCHAR* text);

// ---- Locks (kernel32) -------------------------------------------------------
// Returns FALSE when the platform cannot initialise the lock (out of memory).
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
LONG InterlockedIncrement(LONG volatile* value);
LONG InterlockedDecrement(LONG volatile* value);

// ---- Mutex objects (kernel32) -----------------------------------------------
// A named mutex is one object for every process of the machine that opens
// the name (names are case-sensitive); an unnamed one is private to its
// handle. CreateMutexW sets the last error to ERROR_ALREADY_EXISTS when the
// name was already in use (the initial-owner flag is then ignored), to 0
// otherwise; it returns null on failure. WaitForSingleObject returns
// WAIT_OBJECT_0, WAIT_ABANDONED (the owner thread ended without releasing:
// the caller owns it now), WAIT_TIMEOUT or WAIT_FAILED (see the last error);
// the owner may wait again, and must release as often as it waited.
HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, const WCHAR* name);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL ReleaseMutex(HANDLE mutex);
BOOL CloseHandle(HANDLE object);

// ---- C heap (the language run-time) ----------------------------------------
// The engine's C-heap allocations go through here so that tests can fail
// them and count live blocks.
void* malloc(SIZE_T size);
void* calloc(SIZE_T count, SIZE_T size);
void free(void* block);

// ---- COM (ole32) ------------------------------------------------------------
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
int StringFromGUID2(REFGUID guid, WCHAR* buffer, int capacity);

// ---- OLE Automation (oleaut32) ----------------------------------------------
HRESULT LoadTypeLib(const WCHAR* file, ITypeLib** library);
HRESULT RegisterTypeLib(ITypeLib* library, const WCHAR* fullPath, const WCHAR* helpDirectory);
HRESULT UnRegisterTypeLib(REFGUID libraryId, WORD majorVersion, WORD minorVersion, LCID locale,
                          SYSKIND kind);
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);
HRESULT VarUI4FromStr(const WCHAR* text, LCID locale, ULONG flags, ULONG* out);

}  // namespace platform
