// The emulated modules, resources and text settings.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace platform {
namespace {

class HostModules : public testing::LeakCheckedTest {};

TEST_F(HostModules, ThisModuleHasItsFileName) {
  // By default this module's name is the path below, which the resource lookups later in this file
  // also use.
  EXPECT_EQ(ThisModuleInstance(), testing::ThisModule());
  WCHAR name[MAX_PATH];
  const DWORD n = GetModuleFileNameW(ThisModuleInstance(), name, MAX_PATH);
  EXPECT_EQ(std::u16string(name, n), u"C:\\Program Files\\VTRA\\Messages.dll");
  testing::SetModuleFileName(testing::ThisModule(), u"D:\\it's here\\Messages.dll");
  // The return is the length without the terminator: 3 for the drive, 9 for the directory, 1
  // separator and 12 for the file name make 25.
  EXPECT_EQ(GetModuleFileNameW(ThisModuleInstance(), name, MAX_PATH), 25u);
  EXPECT_EQ(std::u16string(name), u"D:\\it's here\\Messages.dll");
}

TEST_F(HostModules, AModuleFileServesItsResourcesUntilFreed) {
  // Each entry is type, name (#101 is ID 101 in text form) and bytes; the TYPELIB entry is empty.
  testing::AddModuleFile(u"C:\\Program Files\\VTRA\\Messages.dll",
                         {{u"REGISTRY", u"#101", {'H', 'K', 'C', 'R'}}, {u"TYPELIB", u"#1", {}}});
  HMODULE module =
      LoadLibraryExW(u"C:\\Program Files\\VTRA\\Messages.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(testing::Held().dataModules, 1);
  testing::RemoveModuleFiles();  // a loaded module keeps its resources
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(101), u"REGISTRY");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(SizeofResource(module, resource), 4u);
  EXPECT_EQ(std::string(static_cast<const char*>(LoadResource(module, resource)), 4), "HKCR");
  resource = FindResourceW(module, MAKEINTRESOURCEW(1), u"TYPELIB");
  ASSERT_NE(resource, nullptr);
  // An empty resource has size 0, but LoadResource still returns a non-null pointer.
  EXPECT_EQ(SizeofResource(module, resource), 0u);
  EXPECT_NE(LoadResource(module, resource), nullptr);
  EXPECT_EQ(FreeLibrary(module), TRUE);
  // The first FreeLibrary unloads the module, so a second on the same handle fails.
  EXPECT_EQ(FreeLibrary(module), FALSE);
}

TEST_F(HostModules, ThisModulesResourcesComeFromItsFile) {
  SetLastError(0);
  // This module's resources are read from the file at its module name; until that file is added,
  // the lookup fails with ERROR_RESOURCE_DATA_NOT_FOUND.
  EXPECT_EQ(FindResourceW(ThisModuleInstance(), MAKEINTRESOURCEW(101), u"REGISTRY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  testing::AddModuleFile(u"C:\\Program Files\\VTRA\\Messages.dll", {{u"REGISTRY", u"#101", {'x'}}});
  EXPECT_NE(FindResourceW(ThisModuleInstance(), MAKEINTRESOURCEW(101), u"REGISTRY"), nullptr);
}

TEST_F(HostModules, TheThreadCodePageFollowsTheThreadLocale) {
  // Maps the locale to code page 65001. Once the thread uses that locale, CP_THREAD_ACP decodes
  // the two bytes as one unit, 0xE9.
  testing::SetAnsiCodePage(0x0419, 65001);
  ASSERT_EQ(SetThreadLocale(0x0419), TRUE);
  WCHAR out[4] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, "\xc3\xa9", 2, out, 4), 1);
  EXPECT_EQ(out[0], 0xE9);
  // Once the locale maps to a code page that is not emulated, conversion returns 0 with
  // ERROR_INVALID_PARAMETER.
  testing::SetAnsiCodePage(0x0419, 1251);  // not emulated
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, "a", 1, out, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  testing::ResetThreadLocale();
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
}

// The system's and the user's default locales differ; each default stands
// for its own, and CP_ACP follows the system's.
TEST_F(HostModules, TheDefaultLocalesStandForTheSystemsAndTheUsers) {
  // Each default resolves to its own locale, as the locales read back after each set show.
  ASSERT_EQ(SetThreadLocale(LOCALE_SYSTEM_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0409u);
  ASSERT_EQ(SetThreadLocale(LOCALE_USER_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);

  // SetDefaultLocales takes the system's locale first, then the user's.
  testing::SetDefaultLocales(0x0419, 0x0809);
  testing::SetAnsiCodePage(0x0419, 65001);
  ASSERT_EQ(SetThreadLocale(LOCALE_SYSTEM_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0419u);
  ASSERT_EQ(SetThreadLocale(LOCALE_USER_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0809u);
  WCHAR out[4] = {};
  // CP_ACP uses the system locale's code page, set to UTF-8 above, whatever the thread locale is.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xc3\xa9", 2, out, 4), 1);
  EXPECT_EQ(out[0], 0xE9);  // the system's UTF-8, not the thread's 1252
  // ResetAll restores the default locales, so LOCALE_USER_DEFAULT resolves as it did at the start.
  testing::ResetAll();
  ASSERT_EQ(SetThreadLocale(LOCALE_USER_DEFAULT), TRUE);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
}

}  // namespace
}  // namespace platform
