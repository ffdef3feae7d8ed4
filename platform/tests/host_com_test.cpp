// The emulated COM objects and type libraries: references, registrations and
// the category keys in the emulated registry.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "resources/registered_names.h"

namespace platform {
namespace {

class HostCom : public testing::LeakCheckedTest {};

// The fields run in TLIBATTR's order: GUID, locale 0, SYS_WIN32, major version 3, minor version 0
// and no flags. The major version 3 is read back below, and the same values address the
// unregistration.
const TLIBATTR kAttributes = {messages::registered::kAppIdGuid, 0, SYS_WIN32, 3, 0, 0};

TEST_F(HostCom, ATypeLibraryIsRegisteredAndUnregistered) {
  testing::AddTypeLibFile(u"C:\\Program Files\\VTRA\\Messages.dll", kAttributes);
  ITypeLib* library = nullptr;
  // The path differs from the added file only in letter case, and the load still succeeds, so file
  // names are matched ignoring case.
  ASSERT_EQ(LoadTypeLib(u"c:\\program files\\vtra\\MESSAGES.DLL", &library), S_OK);
  // One library is held from the load until the final Release below returns 0.
  EXPECT_EQ(testing::Held().typeLibs, 1);
  TLIBATTR* attributes = nullptr;
  ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
  EXPECT_EQ(attributes->wMajorVerNum, 3);
  // The third argument is the help directory, which the registration record keeps as given.
  EXPECT_EQ(RegisterTypeLib(library, u"C:\\Program Files\\VTRA\\Messages.dll",
                            u"C:\\Program Files\\VTRA"),
            S_OK);
  ASSERT_EQ(testing::TypeLibRegistrations().size(), 1u);
  EXPECT_EQ(testing::TypeLibRegistrations()[0].helpDirectory, u"C:\\Program Files\\VTRA");
  // The key is taken from the library's own attributes, so it names exactly the one registration
  // made above.
  EXPECT_EQ(UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                              attributes->lcid, attributes->syskind),
            S_OK);
  EXPECT_TRUE(testing::TypeLibRegistrations().empty());
  // The same key (version 3.0, locale 0, Win32) now finds no registration, so a repeat
  // unregistration fails with TYPE_E_REGISTRYACCESS and does not return S_OK.
  EXPECT_EQ(UnRegisterTypeLib(attributes->guid, 3, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);
  // The attributes belong to the library, so they go back through ReleaseTLibAttr before the
  // library's last reference is dropped.
  library->ReleaseTLibAttr(attributes);
  EXPECT_EQ(library->Release(), 0u);
}

TEST_F(HostCom, TheCategoryManagerCountsItsReferences) {
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, &out),
            S_OK);
  auto* manager = static_cast<ICatRegister*>(out);
  EXPECT_EQ(testing::Held().catRegisters, 1);
  // AddRef makes two references, so this Release returns 1. The held count stays at 1 because it
  // counts objects, not references.
  manager->AddRef();
  EXPECT_EQ(manager->Release(), 1u);
  EXPECT_EQ(testing::Held().catRegisters, 1);
  EXPECT_EQ(manager->Release(), 0u);
}

TEST_F(HostCom, CategoryKeysAreWrittenWithoutCountedCalls) {
  void* out = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICatRegister, &out),
            S_OK);
  auto* manager = static_cast<ICatRegister*>(out);
  // The log is cleared after creation, so it holds only the call made next; the registry writes
  // done inside that call add no entries.
  testing::ResetCallLog();
  CATID category = IID_IUnknown;
  // Writes one category under the class's key, shown opened below.
  EXPECT_EQ(manager->RegisterClassImplCategories(CLSID_StdGlobalInterfaceTable, 1, &category),
            S_OK);
  EXPECT_EQ(testing::CallLog(),
            std::vector<std::string>{"ICatRegister::RegisterClassImplCategories"});
  HKEY key = nullptr;
  // The key path is CLSID, then the class as a braced GUID, then Implemented Categories, then the
  // category as a braced GUID.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT,
                          u"CLSID\\{00000323-0000-0000-C000-000000000046}\\Implemented "
                          u"Categories\\{00000000-0000-0000-C000-000000000046}",
                          0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Interface methods are failed by the same "Interface::Method" name that appears in the call
  // log.
  testing::FailCall("ICatRegister::RegisterClassReqCategories", 1, E_OUTOFMEMORY);
  EXPECT_EQ(manager->RegisterClassReqCategories(CLSID_StdGlobalInterfaceTable, 1, &category),
            E_OUTOFMEMORY);
  manager->Release();
}

TEST_F(HostCom, TheGlobalInterfaceTableIsOneObject) {
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, &first),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &second),
            S_OK);
  // Both requests, through different interface IDs, return the same pointer. Each creation still
  // gave its own reference, so both are released.
  EXPECT_EQ(first, second);
  static_cast<IUnknown*>(first)->Release();
  static_cast<IUnknown*>(second)->Release();
  testing::FailCall("CoCreateInstance", 1, E_OUTOFMEMORY);
  // failed points at a known address so the check below can see that the failed creation left its
  // output alone.
  void* failed = &first;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &failed),
            E_OUTOFMEMORY);
  EXPECT_EQ(failed, &first);
}

}  // namespace
}  // namespace platform
