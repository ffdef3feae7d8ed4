// Harvest on the emulated platform: the product's script and type library
// give exactly the keys and values DllRegisterServer writes, and the keys
// DllUnregisterServer deletes; the refusals of the module are harvest's.
#include "tools/msgtool/harvest/harvest.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/utf8.h"
#include "pe/type_library_header.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "resources/registered_names.h"
#include "tests/msgtool/harvest/test_files.h"

namespace msgtool::harvest {

// Writes a value as its quoted name, its type and each data byte in decimal, so two values that
// differ in one byte can be told apart in a failure message.
void PrintTo(const platform::RegistryValue& value, std::ostream* out) {
  *out << "'" << common::Utf16ToUtf8(value.name) << "' type " << value.type << " bytes";
  // The cast prints each byte as a number; streamed as uint8_t it would go out as a character.
  for (std::uint8_t b : value.data) *out << ' ' << static_cast<int>(b);
}
// Writes a key as its path and then its values in braces, each value followed by "; ".
void PrintTo(const platform::RegistryKey& key, std::ostream* out) {
  *out << common::Utf16ToUtf8(key.path) << " {";
  // The comma operator writes the value and then its separator within the loop's one statement.
  for (const platform::RegistryValue& value : key.values) PrintTo(value, out), *out << "; ";
  *out << "}";
}

namespace {

using test::Dword;
using test::Multi;
using test::Sz;
namespace registered = messages::registered;

// The apostrophe in the path checks that %MODULE%, which doubles apostrophes, reads back as the
// single apostrophe inside the script's quoted strings.
const std::u16string kInstallPath = u"C:\\Program Files\\VTRA Agent's\\Messages.dll";
// The install path up to and including its last backslash; the harvest's moduleDirectory and the
// HELPDIR value must equal it.
const std::u16string kInstallDirectory = u"C:\\Program Files\\VTRA Agent's\\";
const std::u16string kClasses = u"HKEY_CLASSES_ROOT\\";
const std::u16string kMachine = u"HKEY_LOCAL_MACHINE\\";
// The type library's key under HKEY_CLASSES_ROOT; its version, FLAGS, HELPDIR and platform subkeys
// are built on it below.
const std::u16string kLibrary = kClasses + registered::kTypeLibKey;

// The product's registration script and a type library, both read from built files; tests replace
// the script or reset the type library before harvesting.
ModuleResources Product(const char* typeLibrary) {
  return {test::ReadFile(MESSAGES_RGS_PATH), test::ReadFile(typeLibrary)};
}

// Case-insensitive order of names, as the platform's export lists siblings.
bool NameOrder(const std::u16string& a, const std::u16string& b) {
  // Only ASCII a to z fold, to upper case by subtracting 32; every other unit compares as it is.
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// The registry after DllRegisterServer, in export order.
std::vector<platform::RegistryKey> ProductKeys(const std::u16string& fileEntry) {
  // Parents come before their children, and the intermediate keys that carry no values are listed
  // too, since the comparison below covers the whole list in order.
  std::vector<platform::RegistryKey> keys = {
      {kClasses + u"AppID", {}},
      {kClasses + registered::kModuleAppIdKey, {Sz(u"AppID", registered::kAppId)}},
      {kClasses + registered::kAppIdKey, {Sz(u"", u"Messages")}},
      {kClasses + u"TypeLib", {}},
      {kLibrary, {}},
      {kLibrary + u"\\1.0", {Sz(u"", u"VTRA Agent Messages 1.0 Type Library")}},
      {kLibrary + u"\\1.0\\0", {}},
      {kLibrary + u"\\1.0\\0\\" + fileEntry, {Sz(u"", kInstallPath)}},
      // The library's own flags: none.
      {kLibrary + u"\\1.0\\FLAGS", {Sz(u"", u"0")}},
      {kLibrary + u"\\1.0\\HELPDIR", {Sz(u"", kInstallDirectory)}},
      {kMachine + u"SYSTEM", {}},
      {kMachine + u"SYSTEM\\CurrentControlSet", {}},
      {kMachine + u"SYSTEM\\CurrentControlSet\\Services", {}},
      {kMachine + u"SYSTEM\\CurrentControlSet\\Services\\Eventlog", {}},
      {kMachine + registered::kLogKey, {}},
  };
  // A copy of the registered sources, so they can be sorted into export order.
  std::vector<std::u16string> sources(std::begin(registered::kEventSources),
                                      std::end(registered::kEventSources));
  std::sort(sources.begin(), sources.end(), NameOrder);
  // Folding is what puts this source here: 'a' folds to 'A' (65), which is below 'T' (84), whereas
  // unfolded 'a' (97) would sort after "VTRA".
  EXPECT_EQ(sources[2], u"Vantrell Merlin");  // before "VTRA ...", as the export has it
  for (const std::u16string& source : sources) {
    // Every source key holds the same two values: the install path as its EventMessageFile and 7
    // as TypesSupported.
    keys.push_back({kMachine + registered::kLogKey + u"\\" + source,
                    {Sz(u"EventMessageFile", kInstallPath), Dword(u"TypesSupported", 7)}});
  }
  return keys;
}

class HarvestTest : public platform::testing::LeakCheckedTest {};

TEST_F(HarvestTest, TheProductRegistersAndRemovesWhatItsEntryPointsDo) {
  struct Case {
    const char* typeLibrary;
    // The name of the subkey under the library's "1.0\0" key that holds the module's path.
    const char16_t* fileEntry;  // the platform the library was built for
  };
  for (const Case& c :
       {Case{MESSAGES_TYPELIB_X86, u"win32"}, Case{MESSAGES_TYPELIB_X64, u"win64"}}) {
    SCOPED_TRACE(c.typeLibrary);
    // Only the install path is given; the code page is left to the options' default.
    const Harvest harvest = HarvestRegistration(Product(c.typeLibrary), {kInstallPath});
    // Compares the full list, so both the order of the keys and the values of each one must match.
    EXPECT_EQ(harvest.keys, ProductKeys(c.fileEntry));
    EXPECT_EQ(harvest.modulePath, kInstallPath);
    EXPECT_EQ(harvest.moduleDirectory, kInstallDirectory);

    // Removal deletes the AppID keys, the library's key and the sources; the
    // log key and HKEY_CLASSES_ROOT\AppID stay.
    std::vector<std::u16string> deleted = {kClasses + registered::kModuleAppIdKey,
                                           kClasses + registered::kAppIdKey, kLibrary};
    // Keeps only keys below the log key: a path has to be longer than the HKLM prefix, the log key
    // and a backslash, which the log key itself and its SYSTEM ancestors are not.
    for (const platform::RegistryKey& key : harvest.keys) {
      if (key.path.size() >
              kMachine.size() + std::char_traits<char16_t>::length(registered::kLogKey) + 1 &&
          key.path.compare(0, kMachine.size(), kMachine) == 0) {
        deleted.push_back(key.path);
      }
    }
    // Listed in this order: the two AppID keys, the library key, then the sources in the order
    // harvest gives them.
    EXPECT_EQ(harvest.removal.keys, deleted);
    EXPECT_TRUE(harvest.removal.values.empty());

    // Beside the other build's type library, removal takes this build's own
    // entry alone: the library's name, FLAGS and HELPDIR serve the other.
    deleted[2] = kLibrary + u"\\1.0\\0\\" + c.fileEntry;
    // Index 2 is the library key, which here gives way to this build's platform entry alone.
    EXPECT_EQ(harvest.removalBesideOtherBuild.keys, deleted);
    EXPECT_TRUE(harvest.removalBesideOtherBuild.values.empty());
  }
}

// In the script's own language "\0" inside m separates the items of a multi-string, and '' inside
// a quoted string is a single apostrophe.
const char kScript[] =
    "HKCU\r\n{\r\n"
    "\tNoRemove Software\r\n\t{\r\n"
    "\t\tNoRemove 'Harvest Kept'\r\n\t\t{\r\n"
    "\t\t\tval Note = s 'it''s [here]'\r\n"
    "\t\t\tval Where = s '%MODULE%'\r\n"
    "\t\t}\r\n"
    "\t\tForceRemove 'Harvest Gone' = s 'default'\r\n\t\t{\r\n"
    "\t\t\tval Number = d 4294967295\r\n"
    "\t\t\tval Bytes = b 00FF10\r\n"
    "\t\t\tval List = m 'a\\0%MODULE_RAW%'\r\n"
    "\t\t\tChild\r\n"
    "\t\t}\r\n"
    "\t}\r\n"
    "}";

// Every value type of the script language, a kept key that loses its
// values, and "Module_Raw" (like "Module", the path with its apostrophes
// doubled, which a quoted string reads as one again).
TEST_F(HarvestTest, ValuesOfEveryTypeAndValuesOfKeptKeys) {
  ModuleResources resources = Product(MESSAGES_TYPELIB_X86);
  resources.script = test::Bytes(kScript);
  const Harvest harvest = HarvestRegistration(resources, {kInstallPath});
  const std::u16string software = u"HKEY_CURRENT_USER\\Software";
  // Keys and values come in name order rather than script order: Gone before Kept, and the default
  // value, Bytes, List, Number ahead of the script's Number, Bytes, List.
  const std::vector<platform::RegistryKey> expected = {
      {software, {}},
      {software + u"\\Harvest Gone",
       {Sz(u"", u"default"),
        {u"Bytes", platform::REG_BINARY, {0x00, 0xFF, 0x10}},
        Multi(u"List", {u"a", kInstallPath}),
        Dword(u"Number", 0xFFFFFFFF)}},
      {software + u"\\Harvest Gone\\Child", {}},
      {software + u"\\Harvest Kept", {Sz(u"Note", u"it's [here]"), Sz(u"Where", kInstallPath)}},
  };
  // Drops the product's own keys, which the script's registration still adds alongside these.
  std::vector<platform::RegistryKey> user;
  for (const platform::RegistryKey& key : harvest.keys) {
    if (key.path.compare(0, software.size(), software) == 0) user.push_back(key);
  }
  EXPECT_EQ(user, expected);
  // NoRemove keeps Harvest Kept, so removal deletes its values one by one, in the script's order.
  const std::vector<ValueRef> values = {{software + u"\\Harvest Kept", u"Note"},
                                        {software + u"\\Harvest Kept", u"Where"}};
  EXPECT_EQ(harvest.removal.values, values);
  // ForceRemove Harvest Gone is deleted as a whole key and appears once; its Child is not listed
  // separately.
  EXPECT_EQ(std::count(harvest.removal.keys.begin(), harvest.removal.keys.end(),
                       software + u"\\Harvest Gone"),
            1);
}

// Removal lists the topmost keys it deletes, wherever they stand: directly
// below a root too, and never a key below one it lists.
TEST_F(HarvestTest, RemovalListsTheTopmostDeletedKeys) {
  struct Case {
    const char* script;
    std::vector<std::u16string> deleted;
  };
  const Case cases[] = {
      {"HKCU { ForceRemove 'Harvest Top' { val X = s 'y' } }", {u"HKEY_CURRENT_USER\\Harvest Top"}},
      {"HKCU { 'Harvest Top' { Below } }", {u"HKEY_CURRENT_USER\\Harvest Top"}},
      {"HKLM { NoRemove SOFTWARE { 'Harvest Deep' { Below { Further } } } }",
       {u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Harvest Deep"}},
      {"HKCU { NoRemove 'Harvest Kept' { Gone } }", {u"HKEY_CURRENT_USER\\Harvest Kept\\Gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ModuleResources resources = Product(MESSAGES_TYPELIB_X86);
    resources.script = test::Bytes(c.script);
    const Harvest harvest = HarvestRegistration(resources, {kInstallPath});
    std::vector<std::u16string> deleted;
    // Filtering on "Harvest" leaves out the product's own deleted keys, which each case's
    // resources still contain.
    for (const std::u16string& key : harvest.removal.keys) {
      if (key.find(u"Harvest") != std::u16string::npos) deleted.push_back(key);
    }
    EXPECT_EQ(deleted, c.deleted);
  }
}

// The script's 8-bit text is read in the target system's ANSI code page.
TEST_F(HarvestTest, TheCodePageReadsTheScript) {
  struct Case {
    platform::UINT codePage;
    std::u16string text;
  };
  // Under 1252 the UTF-8 bytes C3 A9 read as two characters, Ã and ©; under 65001 they read as é.
  for (const Case& c : {Case{1252, u"caf\u00C3\u00A9"}, Case{65001, u"caf\u00E9"}}) {
    ModuleResources resources = Product(MESSAGES_TYPELIB_X86);
    resources.script = test::Bytes("HKCU { NoRemove Software { T { val N = s 'caf\xC3\xA9' } } }");
    const Harvest harvest = HarvestRegistration(resources, {kInstallPath, c.codePage});
    const auto key = std::find_if(
        harvest.keys.begin(), harvest.keys.end(),
        [](const platform::RegistryKey& k) { return k.path == u"HKEY_CURRENT_USER\\Software\\T"; });
    ASSERT_NE(key, harvest.keys.end());
    EXPECT_EQ(key->values, std::vector<platform::RegistryValue>{Sz(u"N", c.text)}) << c.codePage;
  }
}

TEST_F(HarvestTest, RefusesWhatTheModuleRefuses) {
  struct Case {
    const char* what;
    std::u16string path;
    const char* script;  // null: the product's
    bool typeLibrary;
    platform::UINT codePage;
    const char* message;
  };
  // 3 units for the drive prefix, 252 m units and 4 for ".dll" make 259, the longest path
  // accepted; one more unit gives the first case below.
  const std::u16string longest = u"C:\\" + std::u16string(256 - 4, u'm') + u".dll";  // 259 units
  ASSERT_EQ(longest.size(), 259u);
  EXPECT_NO_THROW(HarvestRegistration(Product(MESSAGES_TYPELIB_X86), {longest}));
  const Case cases[] = {
      {"path of 260 units", longest + u"x", nullptr, true, 1252, "260 units or more"},
      {"empty path", u"", nullptr, true, 1252, "install path is empty"},
      {"unclosed block", kInstallPath, "HKCU { NoRemove Software {", true, 1252,
       "script engine refuses"},
      {"unknown root", kInstallPath, "HKXX { }", true, 1252, "script engine refuses"},
      {"undefined variable", kInstallPath, "HKCU { '%NOPE%' }", true, 1252,
       "script engine refuses"},
      {"empty script", kInstallPath, "", true, 1252, "script is empty"},
      {"no type library", kInstallPath, nullptr, false, 1252, "no type library"},
      {"code page", kInstallPath, nullptr, true, 932, "code page 932"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModuleResources resources = Product(MESSAGES_TYPELIB_X86);
    if (c.script != nullptr) resources.script = test::Bytes(c.script);
    // Without a type library harvest must refuse, not register only what the script gives.
    if (!c.typeLibrary) resources.typeLibrary.reset();
    // Every case must throw a HarvestError whose message contains its fragment; a normal return
    // counts as a failure.
    try {
      HarvestRegistration(resources, {c.path, c.codePage});
      ADD_FAILURE() << "accepted";
    } catch (const HarvestError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace msgtool::harvest
