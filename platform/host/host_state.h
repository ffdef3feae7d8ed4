// Internal state shared by the files of the emulated platform: the table of
// calls that tests can count and fail, the leak counters, and the name
// comparison that the registry, the resources and lstrcmpiW use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/case_fold.h"
#include "platform/types.h"

namespace platform::host {

// Every emulated call: identifier, published name, whether it goes to the
// call log. Calls that cannot usefully fail (text helpers, locks, counters,
// last error, the free-type calls) are counted but not logged.
#define PLATFORM_HOST_CALLS(X)                                                              \
  X(RegOpenKeyExW, "RegOpenKeyExW", true)                                                   \
  X(RegCreateKeyExW, "RegCreateKeyExW", true)                                               \
  X(RegCloseKey, "RegCloseKey", true)                                                       \
  X(RegDeleteKeyW, "RegDeleteKeyW", true)                                                   \
  X(RegDeleteValueW, "RegDeleteValueW", true)                                               \
  X(RegEnumKeyExW, "RegEnumKeyExW", true)                                                   \
  X(RegQueryInfoKeyW, "RegQueryInfoKeyW", true)                                             \
  X(RegSetValueExW, "RegSetValueExW", true)                                                 \
  X(RegQueryValueExW, "RegQueryValueExW", true)                                             \
  X(RegEnumValueW, "RegEnumValueW", true)                                                   \
  X(GetModuleFileNameW, "GetModuleFileNameW", true)                                         \
  X(LoadLibraryExW, "LoadLibraryExW", true)                                                 \
  X(FreeLibrary, "FreeLibrary", false)                                                      \
  X(FindResourceW, "FindResourceW", true)                                                   \
  X(LoadResource, "LoadResource", true)                                                     \
  X(SizeofResource, "SizeofResource", true)                                                 \
  X(GetLastError, "GetLastError", false)                                                    \
  X(SetLastError, "SetLastError", false)                                                    \
  X(MultiByteToWideChar, "MultiByteToWideChar", true)                                       \
  X(GetThreadLocale, "GetThreadLocale", true)                                               \
  X(SetThreadLocale, "SetThreadLocale", true)                                               \
  X(CharNextW, "CharNextW", false)                                                          \
  X(lstrcmpiW, "lstrcmpiW", false)                                                          \
  X(lstrlenW, "lstrlenW", false)                                                            \
  X(InitializeCriticalSectionAndSpinCount, "InitializeCriticalSectionAndSpinCount", false)  \
  X(EnterCriticalSection, "EnterCriticalSection", false)                                    \
  X(LeaveCriticalSection, "LeaveCriticalSection", false)                                    \
  X(DeleteCriticalSection, "DeleteCriticalSection", false)                                  \
  X(InterlockedIncrement, "InterlockedIncrement", false)                                    \
  X(InterlockedDecrement, "InterlockedDecrement", false)                                    \
  X(CreateMutexW, "CreateMutexW", true)                                                     \
  X(WaitForSingleObject, "WaitForSingleObject", true)                                       \
  X(ReleaseMutex, "ReleaseMutex", true)                                                     \
  X(CloseHandle, "CloseHandle", false)                                                      \
  X(malloc, "malloc", true)                                                                 \
  X(calloc, "calloc", true)                                                                 \
  X(free, "free", false)                                                                    \
  X(CoTaskMemAlloc, "CoTaskMemAlloc", true)                                                 \
  X(CoTaskMemRealloc, "CoTaskMemRealloc", true)                                             \
  X(CoTaskMemFree, "CoTaskMemFree", false)                                                  \
  X(CoCreateInstance, "CoCreateInstance", true)                                             \
  X(StringFromGUID2, "StringFromGUID2", true)                                               \
  X(LoadTypeLib, "LoadTypeLib", true)                                                       \
  X(RegisterTypeLib, "RegisterTypeLib", true)                                               \
  X(UnRegisterTypeLib, "UnRegisterTypeLib", true)                                           \
  X(GetLibAttr, "ITypeLib::GetLibAttr", true)                                               \
  X(RegisterClassImplCategories, "ICatRegister::RegisterClassImplCategories", true)         \
  X(RegisterClassReqCategories, "ICatRegister::RegisterClassReqCategories", true)           \
  X(UnRegisterClassImplCategories, "ICatRegister::UnRegisterClassImplCategories", true)     \
  X(UnRegisterClassReqCategories, "ICatRegister::UnRegisterClassReqCategories", true)       \
  X(SysAllocString, "SysAllocString", true)                                                 \
  X(SysFreeString, "SysFreeString", false)                                                  \
  X(SysStringLen, "SysStringLen", false)                                                    \
  X(VarUI4FromStr, "VarUI4FromStr", true)

enum class Call : int {
#define PLATFORM_HOST_CALL_ID(id, name, logged) id,
  PLATFORM_HOST_CALLS(PLATFORM_HOST_CALL_ID)
#undef PLATFORM_HOST_CALL_ID
      kCount
};

// Counts (and logs) one call of `call`. Returns true when an injected fault
// is due for this call, with the fault's code in *code.
bool Trip(Call call, std::int32_t* code);

// Live-object counters behind the leak counters of testing.h.
struct Counters {
  std::atomic<int> openKeyHandles{0};
  std::atomic<int> taskMemBlocks{0};
  std::atomic<int> heapBlocks{0};
  std::atomic<int> bstrs{0};
  std::atomic<int> criticalSections{0};
  std::atomic<int> mutexHandles{0};
  std::atomic<int> dataModules{0};
  std::atomic<int> typeLibs{0};
  std::atomic<int> catRegisters{0};
};
Counters& Live();

// Case folding of names (platform/case_fold.h).
using platform::CompareNoCase;
using platform::EqualNoCase;
using platform::FoldCase;

}  // namespace platform::host

namespace platform::host {

// Registry access for the emulated COM objects: creates every key of `path`
// below `root`, or deletes the last key of `path` (which must have no
// sub-keys). Neither counts as a platform call nor opens a handle.
LONG CreateKeyPath(HKEY root, const std::u16string& path);
LONG DeleteKeyPath(HKEY root, const std::u16string& path);
bool KeyExists(HKEY root, const std::u16string& path);

// Back to the state at start: file names of the modules, locale settings.
void ResetModuleNames();
void ResetLocaleSettings();

}  // namespace platform::host
