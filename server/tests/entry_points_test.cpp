// The library's exported entry points on the process's own statics, as the
// platform's loader and the COM run time call them: the shared cases
// (entry_point_cases.cpp) reach them directly; DllMain, which only the
// loader calls on the real platform, is called here with every reason.
#include "server/entry_points.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "server/tests/entry_point_env.h"

namespace messages::entry_point_cases {

EntryPoints TheEntryPoints() { return {DllCanUnloadNow, DllGetClassObject}; }

namespace {

TEST(EntryPoints, DllMainAcceptsEveryReason) {
  const platform::DWORD reasons[] = {platform::DLL_PROCESS_ATTACH, platform::DLL_THREAD_ATTACH,
                                     platform::DLL_THREAD_DETACH, platform::DLL_PROCESS_DETACH};
  for (platform::DWORD reason : reasons) {
    EXPECT_EQ(DllMain(platform::ThisModuleInstance(), reason, nullptr), platform::TRUE) << reason;
  }
}

}  // namespace
}  // namespace messages::entry_point_cases
