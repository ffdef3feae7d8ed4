// The WiX fragment writer: components, elements, value types, references to
// the installed file and its directory, escaping, in both schemas.
#include "tools/msgtool/harvest/wxs_file.h"

#include <gtest/gtest.h>

#include "tests/msgtool/harvest/test_files.h"

namespace msgtool::harvest {
namespace {

using test::Dword;
using test::Multi;
using test::Sz;

// The install path, with a space and an apostrophe in it. A value equal to it is written as the
// file reference [#Messages.dll]. A value that only contains it, such as Near (the path plus "x"),
// comes out verbatim in both expected fragments.
const std::u16string kPath = u"C:\\Program Files\\VTRA Agent's\\Messages.dll";
// Ends in a backslash. The Help value equals it exactly and is written as [INSTALLFOLDER], the
// directory id from DefaultWxsNames.
const std::u16string kDirectory = u"C:\\Program Files\\VTRA Agent's\\";

// The type library's key. The expected fragments split its subtree: the win32 key goes to the main
// component, and the library key, 1.0 and 1.0\0 go to the TypeLibrary component.
const std::u16string kLibrary = u"HKEY_CLASSES_ROOT\\TypeLib\\{L}";

// The identity of Sample()'s kept component: the name-based UUID (version 5)
// in msgtool's namespace 42f13c8d-3b6e-419e-a2c3-7175f99ec9a4 of its entries
// as the v4 form writes them, computed apart from the writer (Python's
// uuid.uuid5).
constexpr char kKeptGuid[] = "{10C18373-52A7-54E7-93D0-C5B0DB973654}";

// Entries of every component: kept keys and a kept value, the type library's
// shared entries and this build's own entry, deleted keys and a deleted value
// of a kept key.
Harvest Sample() {
  // Keys are listed parents first. AppID and TypeLib carry no values and are not removed, so both
  // expected forms put them in the Kept component as keys to create. The Gone value mixes every
  // character the writer must escape: brackets, $, !, XML specials and a non-ASCII letter.
  Harvest harvest;
  harvest.modulePath = kPath;
  harvest.moduleDirectory = kDirectory;
  harvest.keys = {
      {u"HKEY_CLASSES_ROOT\\AppID", {}},
      {u"HKEY_CLASSES_ROOT\\AppID\\Gone", {Sz(u"", u"[x] $(var) !(loc) <&\"\u00E9>")}},
      {u"HKEY_CLASSES_ROOT\\TypeLib", {}},
      {kLibrary, {}},
      {kLibrary + u"\\1.0", {Sz(u"", u"Lib")}},
      {kLibrary + u"\\1.0\\0", {}},
      {kLibrary + u"\\1.0\\0\\win32", {Sz(u"", kPath)}},
      {u"HKEY_LOCAL_MACHINE\\Log", {Sz(u"Kept", u"k"), Sz(u"Old", u"o")}},
      {u"HKEY_LOCAL_MACHINE\\Log\\Source",
       {{u"Bytes", platform::REG_BINARY, {0x00, 0xAB}},
        Sz(u"File", kPath),
        Sz(u"Help", kDirectory),
        Multi(u"List", {u"a", kPath}),
        Sz(u"Near", kPath + u"x"),
        Dword(u"Types", 0xFFFFFFFF)}},
  };
  // Keys that unregistration deletes. Each one whose subtree reaches the fragment is written with
  // ForceDeleteOnUninstall in v4, or with a "-" row in v3.
  harvest.removal.keys = {u"HKEY_CLASSES_ROOT\\AppID\\Gone", kLibrary,
                          u"HKEY_LOCAL_MACHINE\\Log\\Source"};
  // A deleted value of a kept key. Old lands beside Log's other value in the main component, while
  // Kept stays in the Kept component.
  harvest.removal.values = {{u"HKEY_LOCAL_MACHINE\\Log", u"Old"}};
  // Index 1 is kLibrary. In this second list the library key survives and only its win32 key is
  // deleted. The expected fragments match this list: win32 is force-deleted, while the library key
  // and its other subkeys are created in the shared component.
  harvest.removalBesideOtherBuild = harvest.removal;
  harvest.removalBesideOtherBuild.keys[1] = kLibrary + u"\\1.0\\0\\win32";
  return harvest;
}

// The file id is the path's last component. The group id is that id plus ".Registration", and the
// directory is always INSTALLFOLDER here.
TEST(WxsFileTest, NamesDerivedFromTheInstallPath) {
  const WxsNames names = DefaultWxsNames(kPath);
  EXPECT_EQ(names.fileId, "Messages.dll");
  EXPECT_EQ(names.directoryId, "INSTALLFOLDER");
  EXPECT_EQ(names.componentGroupId, "Messages.dll.Registration");
}

// Three components come out in this order. The main one holds what removal deletes, TypeLibrary
// holds the shared library entries, and Kept is Permanent with a fixed Guid. Hives are abbreviated
// to HKCR and HKLM, and key paths become relative to the hive.
TEST(WxsFileTest, WritesTheWix4Fragment) {
  // Value forms are traced here. Binary is upper-case hex ("00AB"). A DWORD is unsigned decimal,
  // so 0xFFFFFFFF becomes 4294967295. A multi-string becomes one child element per item. Escapes:
  // "[" becomes "[\[]", "]" becomes "[\]]", "$" becomes "$$", "!" becomes "!!", and é becomes its
  // UTF-8 bytes C3 A9.
  const std::string expected =
      std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n") +
      "<!-- What the module's DllRegisterServer writes, harvested by msgtool harvest. -->\n"
      "<Wix xmlns=\"http://wixtoolset.org/schemas/v4/wxs\">\n"
      "  <Fragment>\n"
      "    <ComponentGroup Id=\"Messages.dll.Registration\" Directory=\"INSTALLFOLDER\">\n"
      "      <Component Id=\"Messages.dll.Registration\" Bitness=\"always32\">\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"AppID\\Gone\" ForceDeleteOnUninstall=\"yes\">\n"
      "          <RegistryValue Type=\"string\" Value=\"[\\[]x[\\]] $$(var) !!(loc) "
      "&lt;&amp;&quot;\xC3\xA9&gt;\" />\n"
      "        </RegistryKey>\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"TypeLib\\{L}\\1.0\\0\\win32\" "
      "ForceDeleteOnUninstall=\"yes\">\n"
      "          <RegistryValue Type=\"string\" Value=\"[#Messages.dll]\" KeyPath=\"yes\" />\n"
      "        </RegistryKey>\n"
      "        <RegistryKey Root=\"HKLM\" Key=\"Log\">\n"
      "          <RegistryValue Name=\"Old\" Type=\"string\" Value=\"o\" />\n"
      "        </RegistryKey>\n"
      "        <RegistryKey Root=\"HKLM\" Key=\"Log\\Source\" ForceDeleteOnUninstall=\"yes\">\n"
      "          <RegistryValue Name=\"Bytes\" Type=\"binary\" Value=\"00AB\" />\n"
      "          <RegistryValue Name=\"File\" Type=\"string\" Value=\"[#Messages.dll]\" />\n"
      "          <RegistryValue Name=\"Help\" Type=\"string\" Value=\"[INSTALLFOLDER]\" />\n"
      "          <RegistryValue Name=\"List\" Type=\"multiString\">\n"
      "            <MultiStringValue Value=\"a\" />\n"
      "            <MultiStringValue Value=\"[#Messages.dll]\" />\n"
      "          </RegistryValue>\n"
      "          <RegistryValue Name=\"Near\" Type=\"string\" "
      "Value=\"C:\\Program Files\\VTRA Agent's\\Messages.dllx\" />\n"
      "          <RegistryValue Name=\"Types\" Type=\"integer\" Value=\"4294967295\" />\n"
      "        </RegistryKey>\n"
      "      </Component>\n"
      "      <Component Id=\"Messages.dll.Registration.TypeLibrary\" Bitness=\"always32\">\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"TypeLib\\{L}\" ForceCreateOnInstall=\"yes\" />\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"TypeLib\\{L}\\1.0\">\n"
      "          <RegistryValue Type=\"string\" Value=\"Lib\" KeyPath=\"yes\" />\n"
      "        </RegistryKey>\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"TypeLib\\{L}\\1.0\\0\" "
      "ForceCreateOnInstall=\"yes\" />\n"
      "      </Component>\n"
      "      <Component Id=\"Messages.dll.Registration.Kept\" Guid=\"" +
      std::string(kKeptGuid) + "\" Permanent=\"yes\" Bitness=\"always32\">\n" +
      "        <RegistryKey Root=\"HKCR\" Key=\"AppID\" ForceCreateOnInstall=\"yes\" />\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"TypeLib\" ForceCreateOnInstall=\"yes\" />\n"
      "        <RegistryKey Root=\"HKLM\" Key=\"Log\">\n"
      "          <RegistryValue Name=\"Kept\" Type=\"string\" Value=\"k\" />\n"
      "        </RegistryKey>\n"
      "      </Component>\n"
      "    </ComponentGroup>\n"
      "  </Fragment>\n"
      "</Wix>\n";
  EXPECT_EQ(WriteWxsFile(Sample(), Bitness::Bits32, DefaultWxsNames(kPath), WxsSchema::kWix4),
            expected);
  // Only the Bitness attribute differs for 64-bit, so the test just checks that "always64"
  // appears.
  EXPECT_NE(WriteWxsFile(Sample(), Bitness::Bits64, DefaultWxsNames(kPath), WxsSchema::kWix4)
                .find("Bitness=\"always64\""),
            std::string::npos);
}

// The v3 form: every entry names its key; the rows that create ("+") and
// delete ("-") keys are entries of their own.
TEST(WxsFileTest, WritesTheWix3Fragment) {
  // The v3 form has no RegistryKey element, so each row repeats Root and Key. These prefixes keep
  // the expected text short.
  const std::string hkcr = "        <RegistryValue Root=\"HKCR\" Key=\"";
  const std::string source = "        <RegistryValue Root=\"HKLM\" Key=\"Log\\Source\" Name=\"";
  // Differences from v4: main and TypeLibrary get Guid="*", and 64-bit is Win64="yes".
  // Multi-string items are written as element text, and key creation and deletion are empty string
  // rows named "+" and "-".
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- What the module's DllRegisterServer writes, harvested by msgtool harvest. -->\n"
      "<Wix xmlns=\"http://schemas.microsoft.com/wix/2006/wi\">\n"
      "  <Fragment>\n"
      "    <ComponentGroup Id=\"Messages.dll.Registration\" Directory=\"INSTALLFOLDER\">\n"
      "      <Component Id=\"Messages.dll.Registration\" Guid=\"*\" Win64=\"yes\">\n" +
      hkcr + "AppID\\Gone\" Type=\"string\" Value=\"[\\[]x[\\]] $$(var) !!(loc) " +
      "&lt;&amp;&quot;\xC3\xA9&gt;\" />\n" + hkcr +
      "AppID\\Gone\" Name=\"-\" Type=\"string\" Value=\"\" />\n" + hkcr +
      "TypeLib\\{L}\\1.0\\0\\win32\" Type=\"string\" Value=\"[#Messages.dll]\" KeyPath=\"yes\" "
      "/>\n" +
      hkcr + "TypeLib\\{L}\\1.0\\0\\win32\" Name=\"-\" Type=\"string\" Value=\"\" />\n" +
      "        <RegistryValue Root=\"HKLM\" Key=\"Log\" Name=\"Old\" Type=\"string\" Value=\"o\" "
      "/>\n" +
      source + "Bytes\" Type=\"binary\" Value=\"00AB\" />\n" + source +
      "File\" Type=\"string\" Value=\"[#Messages.dll]\" />\n" + source +
      "Help\" Type=\"string\" Value=\"[INSTALLFOLDER]\" />\n" + source +
      "List\" Type=\"multiString\">\n" +
      "          <MultiStringValue>a</MultiStringValue>\n"
      "          <MultiStringValue>[#Messages.dll]</MultiStringValue>\n"
      "        </RegistryValue>\n" +
      source +
      "Near\" Type=\"string\" Value=\"C:\\Program Files\\VTRA Agent's\\Messages.dllx\" />\n" +
      source + "Types\" Type=\"integer\" Value=\"4294967295\" />\n" + source +
      "-\" Type=\"string\" Value=\"\" />\n" +
      "      </Component>\n"
      "      <Component Id=\"Messages.dll.Registration.TypeLibrary\" Guid=\"*\" Win64=\"yes\">\n" +
      hkcr + "TypeLib\\{L}\" Name=\"+\" Type=\"string\" Value=\"\" />\n" + hkcr +
      "TypeLib\\{L}\\1.0\" Type=\"string\" Value=\"Lib\" KeyPath=\"yes\" />\n" + hkcr +
      "TypeLib\\{L}\\1.0\\0\" Name=\"+\" Type=\"string\" Value=\"\" />\n" +
      "      </Component>\n"
      "      <Component Id=\"Messages.dll.Registration.Kept\" Guid=\"" +
      kKeptGuid + "\" Permanent=\"yes\" Win64=\"yes\">\n" + hkcr +
      "AppID\" Name=\"+\" Type=\"string\" Value=\"\" />\n" + hkcr +
      "TypeLib\" Name=\"+\" Type=\"string\" Value=\"\" />\n" +
      "        <RegistryValue Root=\"HKLM\" Key=\"Log\" Name=\"Kept\" Type=\"string\" Value=\"k\" "
      "/>\n"
      "      </Component>\n"
      "    </ComponentGroup>\n"
      "  </Fragment>\n"
      "</Wix>\n";
  EXPECT_EQ(WriteWxsFile(Sample(), Bitness::Bits64, DefaultWxsNames(kPath), WxsSchema::kWix3),
            expected);
}

// What removal keeps has one identity in both forms and both bitnesses, as
// the shared type library component has, and another when it holds other
// entries.
TEST(WxsFileTest, KeptComponentIdentityFollowsItsEntries) {
  // Cuts the 38 characters after the Kept component's Guid attribute, which is a braced GUID (36
  // plus two braces). It returns an empty string when no Kept component is written, so a missing
  // one fails the comparison.
  const auto keptGuid = [](const Harvest& harvest, Bitness bitness, WxsSchema schema) {
    const std::string wxs = WriteWxsFile(harvest, bitness, DefaultWxsNames(kPath), schema);
    const std::string head = "Registration.Kept\" Guid=\"";
    const std::size_t at = wxs.find(head);
    return at == std::string::npos ? std::string() : wxs.substr(at + head.size(), 38);
  };
  // All four combinations of bitness and schema must give kKeptGuid. The identity depends on the
  // entries alone.
  for (Bitness bitness : {Bitness::Bits32, Bitness::Bits64}) {
    for (WxsSchema schema : {WxsSchema::kWix4, WxsSchema::kWix3}) {
      EXPECT_EQ(keptGuid(Sample(), bitness, schema), kKeptGuid);
    }
  }
  // keys[7] is HKEY_LOCAL_MACHINE\Log and values[0] its Kept value. Changing only that value's
  // data must yield a different, still well-formed GUID.
  Harvest other = Sample();
  other.keys[7].values[0] = Sz(u"Kept", u"other");
  const std::string otherGuid = keptGuid(other, Bitness::Bits32, WxsSchema::kWix4);
  EXPECT_EQ(otherGuid.size(), 38u);
  EXPECT_NE(otherGuid, kKeptGuid);
}

TEST(WxsFileTest, RefusesWhatTheSchemaCannotCarry) {
  struct Case {
    const char* what;
    platform::RegistryValue value;
  };
  // Each case is a value that neither schema can express. Type 11 with eight bytes is the case the
  // label names. A REG_DWORD has only two bytes. U+0001 is a control character. A lone high
  // surrogate has no UTF-8 form.
  const Case cases[] = {
      {"a 64-bit number", {u"Q", 11, {1, 0, 0, 0, 0, 0, 0, 0}}},
      {"a short number", {u"D", platform::REG_DWORD, {1, 0}}},
      {"a control character", Sz(u"C", u"a\u0001b")},
      {"an unpaired surrogate", Sz(u"S", u"a\xD800")},
  };
  for (const Case& c : cases) {
    for (WxsSchema schema : {WxsSchema::kWix4, WxsSchema::kWix3}) {
      SCOPED_TRACE(c.what);
      // A harvest with just one key and no module path, so only the value can cause the
      // HarvestError.
      Harvest harvest;
      harvest.keys = {{u"HKEY_CURRENT_USER\\K", {c.value}}};
      EXPECT_THROW(WriteWxsFile(harvest, Bitness::Bits32, DefaultWxsNames(kPath), schema),
                   HarvestError);
    }
  }
}

// Characters outside the identifier set, such as space and hyphen, become "_", while dots stay. A
// leading digit gets a "_" prefix, and an empty name becomes "_" alone.
TEST(WxsFileTest, IdentifiersAreValid) {
  EXPECT_EQ(WixIdentifier(u"Messages.dll"), "Messages.dll");
  EXPECT_EQ(WixIdentifier(u"my file-1.dll"), "my_file_1.dll");
  EXPECT_EQ(WixIdentifier(u"1st.dll"), "_1st.dll");
  EXPECT_EQ(WixIdentifier(u""), "_");
}

}  // namespace
}  // namespace msgtool::harvest
