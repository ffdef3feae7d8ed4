// The cases of the module's exported entry points that hold wherever the
// module runs, on the emulation and on the real platform alike
// (entry_point_env.h): no class object is handed out for any class and
// interface, a null out-pointer is refused, and the module may always be
// unloaded, also after a refused request.
#include <gtest/gtest.h>

#include "resources/registered_names.h"
#include "server/tests/entry_point_env.h"

namespace messages::entry_point_cases {
namespace {

void* const kMarker = reinterpret_cast<void*>(0xdeadbeef);
constexpr platform::CLSID kAppId = messages::registered::kAppIdGuid;

class EntryPointCases : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m_entries.canUnloadNow, nullptr);
    ASSERT_NE(m_entries.getClassObject, nullptr);
  }
  const EntryPoints m_entries = TheEntryPoints();
};

TEST_F(EntryPointCases, NoClassIsAvailable) {
  const platform::GUID* ids[] = {&kAppId, &platform::IID_IUnknown, &platform::GUID_NULL,
                                 &platform::CLSID_StdGlobalInterfaceTable, nullptr};
  for (const platform::GUID* classId : ids) {
    for (const platform::GUID* iid : ids) {
      void* out = kMarker;
      EXPECT_EQ(m_entries.getClassObject(classId, iid, &out), platform::CLASS_E_CLASSNOTAVAILABLE);
      EXPECT_EQ(out, nullptr);
    }
  }
  EXPECT_EQ(m_entries.getClassObject(&kAppId, &platform::IID_IUnknown, nullptr),
            platform::E_POINTER);
}

TEST_F(EntryPointCases, MayAlwaysUnload) {
  EXPECT_EQ(m_entries.canUnloadNow(), platform::S_OK);
  void* out = nullptr;
  EXPECT_EQ(m_entries.getClassObject(&kAppId, &platform::IID_IUnknown, &out),
            platform::CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(m_entries.canUnloadNow(), platform::S_OK);
}

}  // namespace
}  // namespace messages::entry_point_cases
