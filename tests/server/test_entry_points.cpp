// Messages.dll under the platform's loader: it loads (DllMain accepts the
// process attach), exports its five entry points by their undecorated names,
// and loads again after an unload. The shared cases (entry_point_cases.cpp)
// run on its exports.
#include <gtest/gtest.h>

#include "platform/types.h"
#include "platform/win32/testing/test_support.h"
#include "server/tests/entry_point_env.h"

namespace messages::entry_point_cases {

using platform::test_support::Library;

// The module, loaded once for the program.
Library& TheLibrary() {
  static Library library{u"" MESSAGES_DLL_PATH};
  return library;
}

EntryPoints TheEntryPoints() {
  return {TheLibrary().Get<CanUnloadNowFn>("DllCanUnloadNow"),
          TheLibrary().Get<GetClassObjectFn>("DllGetClassObject")};
}

namespace {

TEST(EntryPointsLoad, ExportsTheFiveEntryPoints) {
  ASSERT_TRUE(TheLibrary().loaded()) << "LoadLibraryW failed with " << TheLibrary().error();
  for (const char* name : {"DllMain", "DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                           "DllUnregisterServer"}) {
    EXPECT_NE(TheLibrary().Export(name), nullptr) << name;
  }
}

TEST(EntryPointsLoad, LoadsAgainAfterAnUnload) {
  for (int round = 0; round < 3; ++round) {
    Library library(u"" MESSAGES_DLL_PATH);
    ASSERT_TRUE(library.loaded()) << "round " << round << ": error " << library.error();
    EXPECT_EQ(library.Get<CanUnloadNowFn>("DllCanUnloadNow")(), platform::S_OK);
  }
}

}  // namespace
}  // namespace messages::entry_point_cases
