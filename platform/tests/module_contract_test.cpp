// Module file names, data-file loading and resources on both backends. The
// program's own file carries the test resources.
#include <cstring>

#include "platform/tests/contract_util.h"

namespace contract {
namespace {

// A null module names the running program. n is the length without the terminator, so the string
// excludes it.
std::u16string ProgramName() {
  WCHAR name[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, name, MAX_PATH);
  return std::u16string(name, n);
}

TEST(ModuleContract, TheProgramNameIsAFullPath) {
  const std::u16string name = ProgramName();
  ASSERT_GT(name.size(), 3u);
  // A full path here begins with a drive letter, then ':' and '\'.
  EXPECT_EQ(name[1], u':');
  EXPECT_EQ(name[2], u'\\');
  WCHAR buffer[MAX_PATH];
  EXPECT_GT(GetModuleFileNameW(ThisModuleInstance(), buffer, MAX_PATH), 0u);
}

// Wine cuts a name that does not fit to `size` units without a terminator,
// as Windows XP did; Windows since Vista, and the emulation, end it with a
// terminator at size - 1. Both return `size` and ERROR_INSUFFICIENT_BUFFER.
TEST(ModuleContract, ANameThatDoesNotFitIsCutAndReported) {
  const std::u16string name = ProgramName();
  WCHAR buffer[8];
  // The fill value marks the units the call does not write.
  std::fill(std::begin(buffer), std::end(buffer), static_cast<WCHAR>(0x2A));
  SetLastError(kMarker);
  // With size 5 the call returns 5 and writes units 0 to 4 only. buffer[5] keeps the fill value,
  // and only unit 4 differs by platform.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::u16string(buffer, 4), name.substr(0, 4));
  const bool kWineLeavesTheCutNameUnterminated = RunningOnWine();
  EXPECT_EQ(buffer[4], kWineLeavesTheCutNameUnterminated ? name[4] : 0);
  EXPECT_EQ(buffer[5], 0x2A);
}

TEST(ModuleContract, LoadingAMissingFileAsDataFailsWithFileNotFound) {
  // A missing file, a missing directory and a bare name all fail with ERROR_FILE_NOT_FOUND.
  for (const char16_t* path :
       {u"C:\\Missing.dll", u"C:\\no such directory\\Missing.dll", u"Missing.dll"}) {
    SetLastError(kMarker);
    EXPECT_EQ(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND))
        << common::Utf16ToUtf8(path);
  }
}

class ResourceContract : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program's own file is loaded as data. A failed ASSERT here stops the test, and the
    // message shows the last error.
    m_module = LoadLibraryExW(ProgramName().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(m_module, nullptr) << GetLastError();
  }
  void TearDown() override { EXPECT_EQ(FreeLibrary(m_module), TRUE); }

  // Copies SizeofResource bytes from the loaded data. Null data gives an empty vector, which the
  // expected content will not match.
  std::vector<BYTE> Read(HRSRC resource) {
    const DWORD size = SizeofResource(m_module, resource);
    const auto* data = static_cast<const BYTE*>(LoadResource(m_module, resource));
    if (data == nullptr) return {};
    return std::vector<BYTE>(data, data + size);
  }

  HMODULE m_module = nullptr;
};

TEST_F(ResourceContract, AResourceIsFoundByIdAndType) {
  HRSRC resource = FindResourceW(m_module, MAKEINTRESOURCEW(7), u"CONTRACT");
  ASSERT_NE(resource, nullptr) << GetLastError();
  EXPECT_EQ(Read(resource), kResource7);
}

TEST_F(ResourceContract, NamesAndTypesAsTextMatchIgnoringCase) {
  // "#7" is the text form of ID 7, and the type matches ignoring case.
  HRSRC resource = FindResourceW(m_module, u"#7", u"contract");
  ASSERT_NE(resource, nullptr) << GetLastError();
  EXPECT_EQ(Read(resource), kResource7);
  resource = FindResourceW(m_module, u"ContractName", u"Contract");
  ASSERT_NE(resource, nullptr) << GetLastError();
  EXPECT_EQ(Read(resource), kNamedResource);
}

TEST_F(ResourceContract, AMissingTypeOrNameHasItsOwnCode) {
  SetLastError(kMarker);
  // A known name under a missing type gives ERROR_RESOURCE_TYPE_NOT_FOUND; a missing name under a
  // known type gives ERROR_RESOURCE_NAME_NOT_FOUND.
  EXPECT_EQ(FindResourceW(m_module, MAKEINTRESOURCEW(7), u"REGISTRY"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  SetLastError(kMarker);
  EXPECT_EQ(FindResourceW(m_module, MAKEINTRESOURCEW(101), u"CONTRACT"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

}  // namespace
}  // namespace contract
