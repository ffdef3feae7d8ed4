// The type library as the platform's OLE Automation library reads it from
// the module: LoadTypeLib on Messages.dll.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

using namespace platform;

// {3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}, the module's AppID.
const GUID kLibraryId = {
    0x3E1B9F26, 0x8C4D, 0x4A7E, {0xB2, 0x15, 0x6D, 0x90, 0xC3, 0xA5, 0xE8, 0x71}};

constexpr WORD kHasDiskImage = 0x8;

std::u16string Take(BSTR text) {
  std::u16string out = text ? std::u16string(text, SysStringLen(text)) : u"(null)";
  SysFreeString(text);
  return out;
}

TEST(TypeLibraryTest, LoadsTheEmptyMessagesLibraryFromTheModule) {
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(u"" MESSAGES_DLL_PATH, &library), S_OK);
  ASSERT_NE(library, nullptr);

  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
  EXPECT_TRUE(attr->guid == kLibraryId);
  EXPECT_EQ(attr->lcid, 0u);
  EXPECT_EQ(attr->syskind, sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  // No library flags of its own; the loader adds LIBFLAG_FHASDISKIMAGE (8)
  // to every library it reads from a file.
  EXPECT_EQ(attr->wLibFlags & ~kHasDiskImage, 0);
  library->ReleaseTLibAttr(attr);

  EXPECT_EQ(library->GetTypeInfoCount(), 0u);

  BSTR name = nullptr, doc = nullptr, helpFile = nullptr;
  DWORD helpContext = 0xdeadbeef;
  ASSERT_EQ(library->GetDocumentation(-1, &name, &doc, &helpContext, &helpFile), S_OK);
  EXPECT_EQ(Take(name), u"Messages");
  EXPECT_EQ(Take(doc), u"VTRA Agent Messages 1.0 Type Library");
  EXPECT_EQ(helpContext, 0u);
  EXPECT_EQ(Take(helpFile), u"(null)");

  EXPECT_EQ(library->Release(), 0u);
}

}  // namespace
