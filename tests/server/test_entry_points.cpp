// Messages.dll under the platform's loader: it loads (DllMain accepts the
// process attach), exports its five entry points by their undecorated names,
// refuses every class-object request and may always be unloaded.
#include <gtest/gtest.h>

#include "platform/types.h"
#include "platform/win32/testing/test_support.h"
#include "resources/registered_names.h"

namespace {

using platform::test_support::Library;

using CanUnloadNowFn = platform::HRESULT(PLATFORM_STDCALL*)();
using GetClassObjectFn = platform::HRESULT(PLATFORM_STDCALL*)(const platform::CLSID*,
                                                              const platform::IID*, void**);

void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
constexpr platform::CLSID kAppId = messages::registered::kAppIdGuid;

class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_library.loaded()) << "LoadLibraryW failed with " << m_library.error();
  }
  Library m_library{u"" MESSAGES_DLL_PATH};
};

TEST_F(EntryPointsTest, ExportsTheFiveEntryPoints) {
  for (const char* name : {"DllMain", "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                           "DllUnregisterServer"}) {
    EXPECT_NE(m_library.Export(name), nullptr) << name;
  }
}

TEST_F(EntryPointsTest, NoClassIsAvailable) {
  auto getClassObject = m_library.Get<GetClassObjectFn>("DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  const platform::GUID* ids[] = {&kAppId, &platform::IID_IUnknown, &platform::GUID_NULL,
                                 &platform::CLSID_StdGlobalInterfaceTable, nullptr};
  for (const platform::GUID* classId : ids) {
    for (const platform::GUID* iid : ids) {
      void* out = kMarker;
      EXPECT_EQ(getClassObject(classId, iid, &out), platform::CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(getClassObject(&kAppId, &platform::IID_IUnknown, nullptr), platform::E_POINTER);
}

TEST_F(EntryPointsTest, MayAlwaysUnload) {
  auto canUnloadNow = m_library.Get<CanUnloadNowFn>("DllCanUnloadNow");
  ASSERT_NE(canUnloadNow, nullptr);
  EXPECT_EQ(canUnloadNow(), platform::S_OK);
  void* out = nullptr;
  m_library.Get<GetClassObjectFn>("DllGetClassObject")(&kAppId, &platform::IID_IUnknown, &out);
  EXPECT_EQ(canUnloadNow(), platform::S_OK);
}

TEST(EntryPointsLoad, LoadsAgainAfterAnUnload) {
  for (int round = 0; round < 3; ++round) {
    Library library(u"" MESSAGES_DLL_PATH);
    ASSERT_TRUE(library.loaded()) << "round " << round << ": error " << library.error();
    EXPECT_EQ(library.Get<CanUnloadNowFn>("DllCanUnloadNow")(), platform::S_OK);
  }
}

}  // namespace
