// The library's exported entry points and the process's one set of statics.
#include "server/entry_points.h"

#include "server/entry_guard.h"
#include "server/module.h"

namespace messages {
namespace {

// Set when a lock of the statics cannot be initialised; read by DllMain. It is
// constant-initialised, so it is false before any static is constructed.
bool InitFailed = false;

// The module serves no COM classes.
constexpr ClassTable kClassTable = {nullptr, nullptr};

// The process's module object, recorded by its construction.
CModuleCore* ProcessModule = nullptr;

// The statics, constructed by the run-time before the first DllMain call and
// destroyed after the last one.
CModuleStatics Statics(platform::ThisModuleInstance(), kClassTable, InitFailed, &ProcessModule);

}  // namespace
}  // namespace messages

using messages::GuardedBool;
using messages::GuardedStatus;

extern "C" platform::BOOL PLATFORM_STDCALL DllMain(platform::HINSTANCE, platform::DWORD reason,
                                                   void*) {
  return GuardedBool([&] { return messages::Statics.module.DllMain(reason); });
}

extern "C" platform::HRESULT PLATFORM_STDCALL DllCanUnloadNow() {
  return GuardedStatus([] { return messages::Statics.module.DllCanUnloadNow(); });
}

extern "C" platform::HRESULT PLATFORM_STDCALL DllGetClassObject(const platform::CLSID* classId,
                                                                const platform::IID* iid,
                                                                void** out) {
  return GuardedStatus(
      [&] { return messages::Statics.module.DllGetClassObject(classId, iid, out); });
}

// Both register and remove the type library with the script's keys.
extern "C" platform::HRESULT PLATFORM_STDCALL DllRegisterServer() {
  return GuardedStatus(
      [] { return messages::Statics.module.RegisterModule(messages::TypeLibraryStep::kInclude); });
}

extern "C" platform::HRESULT PLATFORM_STDCALL DllUnregisterServer() {
  return GuardedStatus([] {
    return messages::Statics.module.UnregisterModule(messages::TypeLibraryStep::kInclude);
  });
}
