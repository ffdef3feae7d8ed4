// The library's exported entry points on the process's own statics, as the
// platform's loader and the COM run time call them.
#include "server/entry_points.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
constexpr platform::CLSID kSomeClass = {
    0x3E1B9F26, 0x8C4D, 0x4A7E, {0xB2, 0x15, 0x6D, 0x90, 0xC3, 0xA5, 0xE8, 0x71}};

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
