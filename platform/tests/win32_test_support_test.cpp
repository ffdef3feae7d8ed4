// The helpers for programs under wine (platform/win32/testing/test_support.h), run
// against the real platform. The program carries a small message table.
#include <gtest/gtest.h>

#include "platform/win32/testing/test_support.h"

namespace platform::test_support {
namespace {

// Ids 1000 and 1001 are the program's own message table entries. The insertion strings replace the
// placeholders in order, and the apostrophe in the second one comes through unchanged.
TEST(TestSupport, FormatsAMessageWithInsertionStrings) {
  const std::u16string program = ProgramFileName();
  FormattedMessage plain = FormatModuleMessage(program, 1000, {});
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.text, u"Plain text.\r\n");
  FormattedMessage inserted = FormatModuleMessage(program, 1001, {u"one", u"it's two"});
  ASSERT_TRUE(inserted.ok) << inserted.error;
  EXPECT_EQ(inserted.text, u"Insert one and it's two.\r\n");
}

TEST(TestSupport, AMissingMessageOrModuleGivesTheError) {
  // The platform's code for a message id that the module's table lacks; types.h has no constant
  // for it.
  constexpr DWORD kErrorMrMidNotFound = 317;
  FormattedMessage missing = FormatModuleMessage(ProgramFileName(), 999, {});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, kErrorMrMidNotFound);
  // A path that does not exist reports ERROR_FILE_NOT_FOUND here, whereas Library reports
  // ERROR_MOD_NOT_FOUND for the same path.
  FormattedMessage noModule = FormatModuleMessage(u"C:\\Missing.dll", 1000, {});
  EXPECT_FALSE(noModule.ok);
  EXPECT_EQ(noModule.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(TestSupport, LibrariesGiveTheirExports) {
  // kernel32.dll is loaded in every process, so this load and its GetTickCount export are expected
  // to succeed.
  Library kernel(u"kernel32.dll");
  ASSERT_TRUE(kernel.loaded());
  EXPECT_NE(kernel.Export("GetTickCount"), nullptr);
  EXPECT_EQ(kernel.Export("NoSuchExport"), nullptr);
  // The move hands the module over: the source reports not loaded afterwards.
  Library moved(std::move(kernel));
  EXPECT_TRUE(moved.loaded());
  EXPECT_FALSE(kernel.loaded());  // NOLINT: checking the moved-from state
  Library missing(u"C:\\Missing.dll");
  EXPECT_FALSE(missing.loaded());
  EXPECT_EQ(missing.error(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(TestSupport, FilesAreCopiedIntoAPathWithBlanksAndAnApostrophe) {
  const std::u16string directory = TempPath(u"Messages test's dir");
  ASSERT_FALSE(directory.empty());
  // Clears anything left from an earlier run; its result is ignored because the directory may not
  // exist.
  RemoveDirectoryTree(directory);
  ASSERT_EQ(CreateDirectoryPath(directory), 0u);
  // Creating a directory that already exists also returns 0.
  EXPECT_EQ(CreateDirectoryPath(directory), 0u);  // already there
  const std::u16string copy = directory + u"\\copy of program.exe";
  EXPECT_EQ(CopyFilePath(ProgramFileName(), copy), 0u);
  EXPECT_TRUE(FileExists(copy));
  EXPECT_EQ(DirectoryOf(copy), directory);
  EXPECT_EQ(RemoveDirectoryTree(directory), 0u);
  // Removing the tree takes the copied file with it, so deleting the copy afterwards must fail.
  EXPECT_FALSE(FileExists(directory));
  EXPECT_NE(DeleteFilePath(copy), 0u);
}

TEST(TestSupport, AProcessIsRunToItsExitCode) {
  // cmd.exe is named by its full path under the system directory; "/c exit 3" makes it end with
  // exit code 3.
  const ProcessResult result = RunProcess(SystemDirectory() + u"\\cmd.exe /c exit 3");
  ASSERT_TRUE(result.started) << result.error;
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, 3u);
  const ProcessResult missing = RunProcess(u"C:\\no such program.exe");
  EXPECT_FALSE(missing.started);
  EXPECT_NE(missing.error, 0u);
}

TEST(TestSupport, ComStartsOnTheTestThread) {
  // An HRESULT: a result of zero or more accepts both S_OK and S_FALSE. Each initialization is
  // paired with UninitializeCom.
  EXPECT_GE(InitializeCom(), 0);
  UninitializeCom();
}

}  // namespace
}  // namespace platform::test_support
