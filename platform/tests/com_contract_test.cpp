// COM and OLE Automation objects on both backends: the standard objects the
// module creates, the component categories manager's registry keys, and type
// library registration codes.
#include <algorithm>

#include "common/case_fold.h"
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

// ---- Removing a registration in the states it can be found in ------------------

// A key below HKCR\TypeLib\{id}, with its default value or without one
// (null). %K stands for this build's system kind, %O for the other build's
// (win64 and win32), %P for this program's path.
struct TypeLibEntry {
  const char16_t* path;
  const char16_t* text;
};

// The keys of a whole registration of kind `kind` (u'K' or u'O').
std::vector<TypeLibEntry> WholeRegistration(char16_t kind) {
  return {{u"", nullptr},        {u"1.0", u"H"},
          {u"1.0\\0", nullptr},  {kind == u'K' ? u"1.0\\0\\%K" : u"1.0\\0\\%O", u"%P"},
          {u"1.0\\FLAGS", u"0"}, {u"1.0\\HELPDIR", u"C:\\Contract\\"}};
}

struct UnregisterCase {
  const char* name;
  std::vector<TypeLibEntry> before;
  HRESULT status;  // the emulation's; Windows's where it is known
  // Wine's. Known difference: for a library that is not registered wine
  // answers E_INVALIDARG, Windows and the emulation TYPE_E_REGISTRYACCESS.
  HRESULT wineStatus;
  std::vector<const char16_t*> left;  // the paths of `before` that stay, values unchanged
};

class TypeLibRemovalContract : public ::testing::Test {
 protected:
  void SetUp() override {
    WCHAR name[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH);
    ASSERT_GT(length, 0u);
    m_program.assign(name, length);
    m_kind = sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
    m_other = sizeof(void*) == 8 ? SYS_WIN32 : SYS_WIN64;
    registry_dump::DeleteTree(HKEY_CLASSES_ROOT, m_libraryKey);
  }
  void TearDown() override { registry_dump::DeleteTree(HKEY_CLASSES_ROOT, m_libraryKey); }

  // Replaces %K, %O and %P.
  std::u16string Expand(const char16_t* text) const {
    std::u16string out;
    for (const char16_t* c = text; *c != 0; ++c) {
      if (*c != u'%') {
        out += *c;
        continue;
      }
      ++c;
      out += *c == u'P' ? m_program : SystemKindName(*c == u'K' ? m_kind : m_other);
    }
    return out;
  }
  std::u16string KeyPath(const TypeLibEntry& entry) const {
    const std::u16string path = Expand(entry.path);
    return path.empty() ? m_libraryKey : m_libraryKey + u"\\" + path;
  }
  void Write(const std::vector<TypeLibEntry>& entries) {
    for (const TypeLibEntry& entry : entries) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, KeyPath(entry).c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                ERROR_SUCCESS);
      if (entry.text != nullptr) {
        const std::u16string text = Expand(entry.text);
        EXPECT_EQ(
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
      }
      RegCloseKey(key);
    }
  }
  registry_dump::Dump Expected(const std::vector<TypeLibEntry>& before,
                               const std::vector<const char16_t*>& left) const {
    registry_dump::Dump dump;
    for (const TypeLibEntry& entry : before) {
      for (const char16_t* path : left) {
        if (std::u16string(path) != entry.path) continue;
        RegistryKey key{Expand(entry.path), {}};
        if (entry.text != nullptr) key.values.push_back(Text(u"", Expand(entry.text)));
        dump.keys.push_back(key);
      }
    }
    if (dump.keys.empty()) dump.error = ERROR_FILE_NOT_FOUND;
    std::sort(dump.keys.begin() + (dump.keys.empty() ? 0 : 1), dump.keys.end(),
              [](const RegistryKey& a, const RegistryKey& b) {
                return common::CompareNoCase(a.path, b.path) < 0;
              });
    return dump;
  }

  const std::u16string m_libraryKey = std::u16string(u"TypeLib\\") + messages::registered::kAppId;
  std::u16string m_program;
  SYSKIND m_kind = SYS_WIN32;
  SYSKIND m_other = SYS_WIN64;
};

// What UnRegisterTypeLib(id, 1, 0, 0, this kind) leaves of TypeLib\{id}, as
// measured under wine64, the 32-bit runtime and WoW64: a whole registration,
// one beside the other build's, and the states that a registration or a
// removal killed half way leaves. It removes this kind's file key, then what
// that leaves empty: the locale key, and FLAGS, HELPDIR and the version key
// when nothing else is below the version, then the library key when empty.
// A file key whose value names no loadable library (missing, killed before
// it was written) is refused with TYPE_E_INVALIDSTATE, nothing removed; a
// missing file key is "not registered", nothing removed either.
TEST_F(TypeLibRemovalContract, RemovingLeavesWhatIsMeasured) {
  const std::vector<TypeLibEntry> whole = WholeRegistration(u'K');
  const std::vector<TypeLibEntry> other = WholeRegistration(u'O');
  std::vector<TypeLibEntry> both = whole;
  both.push_back({u"1.0\\0\\%O", u"%P"});
  std::vector<TypeLibEntry> halfBeside = other;
  halfBeside.push_back({u"1.0\\0\\%K", nullptr});
  const std::vector<TypeLibEntry> withoutFlags(whole.begin(), whole.begin() + 4);
  const std::vector<TypeLibEntry> withoutHelpDirectory(whole.begin(), whole.begin() + 5);
  const std::vector<const char16_t*> otherLeft = {u"",           u"1.0",        u"1.0\\0",
                                                  u"1.0\\0\\%O", u"1.0\\FLAGS", u"1.0\\HELPDIR"};
  const UnregisterCase cases[] = {
      {"whole", whole, S_OK, S_OK, {}},
      {"without FLAGS and HELPDIR", withoutFlags, S_OK, S_OK, {}},
      {"without HELPDIR", withoutHelpDirectory, S_OK, S_OK, {}},
      {"beside the other build's", both, S_OK, S_OK, otherLeft},
      {"the other build's alone", other, TYPE_E_REGISTRYACCESS, E_INVALIDARG, otherLeft},
      {"file key without its value",
       {{u"", nullptr}, {u"1.0", u"H"}, {u"1.0\\0", nullptr}, {u"1.0\\0\\%K", nullptr}},
       TYPE_E_INVALIDSTATE,
       TYPE_E_INVALIDSTATE,
       {u"", u"1.0", u"1.0\\0", u"1.0\\0\\%K"}},
      {"file key without its value beside the other build's",
       halfBeside,
       TYPE_E_INVALIDSTATE,
       TYPE_E_INVALIDSTATE,
       {u"", u"1.0", u"1.0\\0", u"1.0\\0\\%O", u"1.0\\0\\%K", u"1.0\\FLAGS", u"1.0\\HELPDIR"}},
      {"file key that names no library",
       {{u"", nullptr},
        {u"1.0", u"H"},
        {u"1.0\\0", nullptr},
        {u"1.0\\0\\%K", u"C:\\Missing.tlb"},
        {u"1.0\\FLAGS", u"0"},
        {u"1.0\\HELPDIR", u"C:\\"}},
       TYPE_E_INVALIDSTATE,
       TYPE_E_INVALIDSTATE,
       {u"", u"1.0", u"1.0\\0", u"1.0\\0\\%K", u"1.0\\FLAGS", u"1.0\\HELPDIR"}},
      {"locale key without file key",
       {{u"", nullptr},
        {u"1.0", u"H"},
        {u"1.0\\0", nullptr},
        {u"1.0\\FLAGS", u"0"},
        {u"1.0\\HELPDIR", u"C:\\"}},
       TYPE_E_REGISTRYACCESS,
       E_INVALIDARG,
       {u"", u"1.0", u"1.0\\0", u"1.0\\FLAGS", u"1.0\\HELPDIR"}},
      {"version key without locale key",
       {{u"", nullptr}, {u"1.0", u"H"}, {u"1.0\\FLAGS", u"0"}, {u"1.0\\HELPDIR", u"C:\\"}},
       TYPE_E_REGISTRYACCESS,
       E_INVALIDARG,
       {u"", u"1.0", u"1.0\\FLAGS", u"1.0\\HELPDIR"}},
      {"version key alone",
       {{u"", nullptr}, {u"1.0", u"H"}},
       TYPE_E_REGISTRYACCESS,
       E_INVALIDARG,
       {u"", u"1.0"}},
      {"library key alone", {{u"", nullptr}}, TYPE_E_REGISTRYACCESS, E_INVALIDARG, {u""}},
      {"nothing", {}, TYPE_E_REGISTRYACCESS, E_INVALIDARG, {}},
  };
  for (const UnregisterCase& c : cases) {
    SCOPED_TRACE(c.name);
    registry_dump::DeleteTree(HKEY_CLASSES_ROOT, m_libraryKey);
    Write(c.before);
    const HRESULT status = UnRegisterTypeLib(messages::registered::kAppIdGuid, 1, 0, 0, m_kind);
    EXPECT_EQ(status, RunningOnWine() ? c.wineStatus : c.status) << std::hex << status;
    const registry_dump::Dump after = registry_dump::DumpRegistry(HKEY_CLASSES_ROOT, m_libraryKey);
    EXPECT_EQ(after, Expected(c.before, c.left)) << after.Describe();
  }
}

}  // namespace
}  // namespace contract
