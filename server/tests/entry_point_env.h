// What the entry-point cases (entry_point_cases.cpp) need from the
// environment they run in. The same cases run on the emulation (host: the
// library's functions on the process's own statics) and on the real platform
// (wine: the exports of Messages.dll, loaded by the platform's loader); only
// the way to the entry points differs, never the expectations.
#pragma once

#include "platform/types.h"

namespace messages::entry_point_cases {

using CanUnloadNowFn = platform::HRESULT(PLATFORM_STDCALL*)();
using GetClassObjectFn = platform::HRESULT(PLATFORM_STDCALL*)(const platform::CLSID*,
                                                              const platform::IID*, void**);

// The module's entry points as callers reach them in this environment; null
// where one cannot be reached (the case then fails).
struct EntryPoints {
  CanUnloadNowFn canUnloadNow = nullptr;
  GetClassObjectFn getClassObject = nullptr;
};
EntryPoints TheEntryPoints();

}  // namespace messages::entry_point_cases
