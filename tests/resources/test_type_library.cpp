// The type library as the platform's OLE Automation library reads it from
// the module: LoadTypeLib on Messages.dll.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "resources/registered_names.h"

namespace {

using namespace platform;

// The module's AppID.
const GUID kLibraryId = messages::registered::kAppIdGuid;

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
