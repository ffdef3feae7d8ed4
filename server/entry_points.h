// The library's exported entry points, by their undecorated names
// (Messages.def exports them).
#pragma once

#include "platform/types.h"

extern "C" {
platform::BOOL PLATFORM_STDCALL DllMain(platform::HINSTANCE instance, platform::DWORD reason,
                                        void* reserved);
platform::HRESULT PLATFORM_STDCALL DllCanUnloadNow();
// The ids are taken as pointers: callers may pass null ones.
platform::HRESULT PLATFORM_STDCALL DllGetClassObject(const platform::CLSID* classId,
                                                     const platform::IID* iid, void** out);
platform::HRESULT PLATFORM_STDCALL DllRegisterServer();
platform::HRESULT PLATFORM_STDCALL DllUnregisterServer();
}
