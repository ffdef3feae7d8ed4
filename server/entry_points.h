// The library's exported entry points, by their undecorated names
// (Messages.def exports them).
#pragma once

#include "platform/types.h"

extern "C" {
[[nodiscard]] platform::BOOL PLATFORM_STDCALL DllMain(platform::HINSTANCE instance,
                                                      platform::DWORD reason, void* reserved);
[[nodiscard]] platform::HRESULT PLATFORM_STDCALL DllCanUnloadNow();
// The ids are taken as pointers: callers may pass null ones.
[[nodiscard]] platform::HRESULT PLATFORM_STDCALL DllGetClassObject(const platform::CLSID* classId,
                                                                   const platform::IID* iid,
                                                                   void** out);
[[nodiscard]] platform::HRESULT PLATFORM_STDCALL DllRegisterServer();
[[nodiscard]] platform::HRESULT PLATFORM_STDCALL DllUnregisterServer();
}
