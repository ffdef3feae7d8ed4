// The library's exported entry points on the process's own statics, as the
// platform's loader and the COM run time call them.
#include "server/entry_points.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "resources/registered_names.h"

namespace {

void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
constexpr platform::CLSID kSomeClass = messages::registered::kAppIdGuid;

TEST(EntryPoints, DllMainAcceptsEveryReason) {
  const platform::DWORD reasons[] = {platform::DLL_PROCESS_ATTACH, platform::DLL_THREAD_ATTACH,
                                     platform::DLL_THREAD_DETACH, platform::DLL_PROCESS_DETACH};
  for (platform::DWORD reason : reasons) {
    EXPECT_EQ(DllMain(platform::ThisModuleInstance(), reason, nullptr), platform::TRUE) << reason;
  }
}

TEST(EntryPoints, ModuleMayAlwaysUnload) { EXPECT_EQ(DllCanUnloadNow(), platform::S_OK); }

TEST(EntryPoints, NoClassIsAvailable) {
  const platform::GUID* ids[] = {&kSomeClass, &platform::IID_IUnknown, &platform::GUID_NULL,
                                 &platform::CLSID_StdGlobalInterfaceTable, nullptr};
  for (const platform::GUID* classId : ids) {
    for (const platform::GUID* iid : ids) {
      void* out = kMarker;
      EXPECT_EQ(DllGetClassObject(classId, iid, &out), platform::CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(DllGetClassObject(&kSomeClass, &platform::IID_IUnknown, nullptr), platform::E_POINTER);
  EXPECT_EQ(DllCanUnloadNow(), platform::S_OK);
}

}  // namespace
