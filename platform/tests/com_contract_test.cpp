// COM and OLE Automation objects on both backends: the standard objects the
// module creates, the component categories manager's registry keys, and type
// library registration codes.
#include "platform/tests/contract_util.h"
#include "platform/type_library_key.h"
#include "resources/registered_names.h"

namespace contract {
namespace {

const CLSID kUnknownClass = {
    0x5A0C5E4B, 0x1D2F, 0x4C37, {0x9E, 0x11, 0x2B, 0x7D, 0x40, 0x66, 0xA1, 0x03}};
const CLSID kTestClass = {
    0x6B1D6F5C, 0x2E30, 0x4D48, {0xAF, 0x22, 0x3C, 0x8E, 0x51, 0x77, 0xB2, 0x14}};
const CATID kCategoryA = {
    0x7C2E7060, 0x3F41, 0x4E59, {0xB0, 0x33, 0x4D, 0x9F, 0x62, 0x88, 0xC3, 0x25}};
const CATID kCategoryB = {
    0x8D3F8171, 0x4052, 0x4F6A, {0xC1, 0x44, 0x5E, 0xA0, 0x73, 0x99, 0xD4, 0x36}};
constexpr char16_t kTestClassKey[] = u"CLSID\\{6B1D6F5C-2E30-4D48-AF22-3C8E5177B214}";

TEST(ComContract, TheGlobalInterfaceTableIsCreated) {
  void* table = MarkerKey();
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, &table),
            S_OK);
  ASSERT_NE(table, nullptr);
  IUnknown* unknown = nullptr;
  EXPECT_EQ(static_cast<IUnknown*>(table)->QueryInterface(IID_IUnknown,
                                                          reinterpret_cast<void**>(&unknown)),
            S_OK);
  ASSERT_NE(unknown, nullptr);
  unknown->Release();
  static_cast<IUnknown*>(table)->Release();
}

TEST(ComContract, AnUnknownClassIsNotRegistered) {
  void* object = MarkerKey();
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
}

class CategoryContract : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_dump::DeleteTree(HKEY_CLASSES_ROOT, kTestClassKey);
    void* out = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICatRegister, &out),
              S_OK);
    m_manager = static_cast<ICatRegister*>(out);
  }
  void TearDown() override {
    if (m_manager != nullptr) m_manager->Release();
    registry_dump::DeleteTree(HKEY_CLASSES_ROOT, kTestClassKey);
  }
  std::vector<std::u16string> ClassKeys() {
    return registry_dump::DumpRegistry(HKEY_CLASSES_ROOT, kTestClassKey).Paths();
  }

  ICatRegister* m_manager = nullptr;
};

TEST_F(CategoryContract, RegisteringCategoriesCreatesTheirKeys) {
  CATID implemented[] = {kCategoryA, kCategoryB};
  CATID required[] = {kCategoryB};
  EXPECT_EQ(m_manager->RegisterClassImplCategories(kTestClass, 2, implemented), S_OK);
  EXPECT_EQ(m_manager->RegisterClassReqCategories(kTestClass, 1, required), S_OK);
  EXPECT_EQ(ClassKeys(), (std::vector<std::u16string>{
                             u"",
                             u"Implemented Categories",
                             u"Implemented Categories\\{7C2E7060-3F41-4E59-B033-4D9F6288C325}",
                             u"Implemented Categories\\{8D3F8171-4052-4F6A-C144-5EA07399D436}",
                             u"Required Categories",
                             u"Required Categories\\{8D3F8171-4052-4F6A-C144-5EA07399D436}",
                         }));

  // Removing deletes the category keys; the kind keys stay.
  EXPECT_EQ(m_manager->UnRegisterClassImplCategories(kTestClass, 2, implemented), S_OK);
  EXPECT_EQ(m_manager->UnRegisterClassReqCategories(kTestClass, 1, required), S_OK);
  EXPECT_EQ(ClassKeys(),
            (std::vector<std::u16string>{u"", u"Implemented Categories", u"Required Categories"}));
}

TEST_F(CategoryContract, RemovingFromAClassWithoutCategoriesFails) {
  CATID ids[] = {kCategoryA};
  EXPECT_EQ(m_manager->UnRegisterClassImplCategories(kTestClass, 1, ids), E_FAIL);
  EXPECT_FALSE(registry_dump::KeyExists(HKEY_CLASSES_ROOT, kTestClassKey));
}

TEST(ComContract, LoadingAMissingTypeLibraryFails) {
  ITypeLib* library = reinterpret_cast<ITypeLib*>(MarkerKey());
  EXPECT_EQ(LoadTypeLib(u"C:\\Missing.tlb", &library), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(library, nullptr);
}

// Windows answers TYPE_E_REGISTRYACCESS for a library that is not registered,
// and so does the emulation; wine answers with its own code.
TEST(ComContract, UnregisteringALibraryThatIsNotRegisteredFails) {
  const HRESULT kWineUnRegisterTypeLibNotRegistered = E_INVALIDARG;
  const GUID library = {
      0x9E409282, 0x5163, 0x407B, {0xD2, 0x55, 0x6F, 0xB1, 0x84, 0xAA, 0xE5, 0x47}};
  EXPECT_EQ(UnRegisterTypeLib(library, 1, 0, 0, SYS_WIN64),
            RunningOnWine() ? kWineUnRegisterTypeLibNotRegistered : TYPE_E_REGISTRYACCESS);
}

// RegisterTypeLib writes the library's keys below HKCR\TypeLib\{id}
// (platform/type_library_key.h); UnRegisterTypeLib removes them, with the
// library's key when no other version is registered.
TEST(ComContract, RegisteringATypeLibraryWritesItsKeys) {
  WCHAR name[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::u16string program(name, length);
  const std::u16string directory = u"C:\\Contract\\";
  const SYSKIND kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
  const std::u16string libraryKey = std::u16string(u"TypeLib\\") + messages::registered::kAppId;
  registry_dump::DeleteTree(HKEY_CLASSES_ROOT, libraryKey);

  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(program.c_str(), &library), S_OK);
  EXPECT_EQ(RegisterTypeLib(library, program.c_str(), directory.c_str()), S_OK);
  library->Release();
  // FLAGS: the emulation writes the library's own flags, as the platform
  // documents the entry; wine writes its loader's view, which adds
  // LIBFLAG_FHASDISKIMAGE (8) to every library read from a file.
  const std::u16string flags = RunningOnWine() ? u"8" : u"0";
  const registry_dump::Dump expected{
      0,
      {{u"", {}},
       {u"1.0", {Text(u"", kTypeLibraryHelpString)}},
       {u"1.0\\0", {}},
       {u"1.0\\0\\" + std::u16string(SystemKindName(kind)), {Text(u"", program)}},
       {u"1.0\\FLAGS", {Text(u"", flags)}},
       {u"1.0\\HELPDIR", {Text(u"", directory)}}}};
  const registry_dump::Dump registered = registry_dump::DumpRegistry(HKEY_CLASSES_ROOT, libraryKey);
  EXPECT_EQ(registered, expected) << registered.Describe();

  EXPECT_EQ(UnRegisterTypeLib(messages::registered::kAppIdGuid, 1, 0, 0, kind), S_OK);
  EXPECT_FALSE(registry_dump::KeyExists(HKEY_CLASSES_ROOT, libraryKey));
  EXPECT_TRUE(registry_dump::KeyExists(HKEY_CLASSES_ROOT, u"TypeLib"));
}

}  // namespace
}  // namespace contract
