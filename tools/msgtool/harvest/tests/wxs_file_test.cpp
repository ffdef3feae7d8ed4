// The WiX fragment writer: elements, value types, references to the
// installed file and its directory, escaping.
#include "tools/msgtool/harvest/wxs_file.h"

#include <gtest/gtest.h>

#include "tools/msgtool/harvest/tests/test_files.h"

namespace msgtool::harvest {
namespace {

using test::Dword;
using test::Multi;
using test::Sz;

// The apostrophe and backslashes pass through attribute escaping unchanged, as the Near value in
// the expected text shows. Only a value equal to this whole path becomes the file reference.
const std::u16string kPath = u"C:\\Program Files\\VTRA Agent's\\Messages.dll";
// Ends in a backslash, so the Help value matches it exactly and becomes [INSTALLFOLDER].
const std::u16string kDirectory = u"C:\\Program Files\\VTRA Agent's\\";

// AppID has no values, so it is written self-closing with ForceCreateOnInstall. AppID\Gone's
// unnamed value is the first value written, so it alone gets KeyPath="yes". The Log\Source values
// show one example of each value type.
Harvest Sample() {
  Harvest harvest;
  harvest.modulePath = kPath;
  harvest.moduleDirectory = kDirectory;
  // The default value exercises each escape: [ becomes [\[], ] becomes [\]], $( and !( get their
  // first character doubled, the XML entities replace <&"> and é comes out as the UTF-8 bytes C3
  // A9.
  harvest.keys = {
      {u"HKEY_CLASSES_ROOT\\AppID", {}},
      {u"HKEY_CLASSES_ROOT\\AppID\\Gone", {Sz(u"", u"[x] $(var) !(loc) <&\"\u00E9>")}},
      {u"HKEY_LOCAL_MACHINE\\Log\\Source",
       {{u"Bytes", platform::REG_BINARY, {0x00, 0xAB}},
        Sz(u"File", kPath),
        Sz(u"Help", kDirectory),
        Multi(u"List", {u"a", kPath}),
        Sz(u"Near", kPath + u"x"),
        Dword(u"Types", 0xFFFFFFFF)}},
  };
  // Deleted compares whole paths, so only these two keys get ForceDeleteOnUninstall. The bare
  // AppID key does not.
  harvest.removal.keys = {u"HKEY_CLASSES_ROOT\\AppID\\Gone", u"HKEY_LOCAL_MACHINE\\Log\\Source"};
  return harvest;
}

// The last separator in kPath is the backslash before Messages.dll. That name is already a valid
// identifier, so it is kept as it is.
TEST(WxsFileTest, WritesOneComponentGroupOfRegistryEntries) {
  const WxsNames names = DefaultWxsNames(kPath);
  EXPECT_EQ(names.fileId, "Messages.dll");
  EXPECT_EQ(names.directoryId, "INSTALLFOLDER");
  EXPECT_EQ(names.componentGroupId, "Messages.dll.Registration");
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- What the module's DllRegisterServer writes, harvested by msgtool harvest. -->\n"
      "<Wix xmlns=\"http://wixtoolset.org/schemas/v4/wxs\">\n"
      "  <Fragment>\n"
      "    <ComponentGroup Id=\"Messages.dll.Registration\" Directory=\"INSTALLFOLDER\">\n"
      "      <Component Id=\"Messages.dll.Registration\" Bitness=\"always32\">\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"AppID\" ForceCreateOnInstall=\"yes\" />\n"
      "        <RegistryKey Root=\"HKCR\" Key=\"AppID\\Gone\" ForceDeleteOnUninstall=\"yes\">\n"
      "          <RegistryValue Type=\"string\" Value=\"[\\[]x[\\]] $$(var) !!(loc) "
      "&lt;&amp;&quot;\xC3\xA9&gt;\" KeyPath=\"yes\" />\n"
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
      "    </ComponentGroup>\n"
      "  </Fragment>\n"
      "</Wix>\n";
  // Bits32 gives always32. The Types value 0xFFFFFFFF is printed as unsigned decimal 4294967295.
  // The bytes 00 AB come out as uppercase 00AB.
  EXPECT_EQ(WriteWxsFile(Sample(), Bitness::Bits32, names), expected);
  // Only the component's Bitness attribute depends on the bitness argument.
  EXPECT_NE(WriteWxsFile(Sample(), Bitness::Bits64, names).find("Bitness=\"always64\""),
            std::string::npos);
}

// Each case fails at a different point. Type 11 matches no case of WriteValue's switch. A two-byte
// REG_DWORD breaks out of its case. The 0x01 unit and the lone 0xD800 are rejected inside
// Attribute.
TEST(WxsFileTest, RefusesWhatTheSchemaCannotCarry) {
  struct Case {
    const char* what;
    Value value;
  };
  const Case cases[] = {
      {"a 64-bit number", {u"Q", 11, {1, 0, 0, 0, 0, 0, 0, 0}}},
      {"a short number", {u"D", platform::REG_DWORD, {1, 0}}},
      {"a control character", Sz(u"C", u"a\u0001b")},
      {"an unpaired surrogate", Sz(u"S", u"a\xD800")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harvest harvest;
    // Each harvest has a single key, so the thrown error can only come from that key's one value.
    harvest.keys = {{u"HKEY_CURRENT_USER\\K", {c.value}}};
    EXPECT_THROW(WriteWxsFile(harvest, Bitness::Bits32, DefaultWxsNames(kPath)), HarvestError);
  }
}

// The space and the hyphen become underscores. A leading digit gets an underscore put in front.
// Empty text gives a lone underscore.
TEST(WxsFileTest, IdentifiersAreValid) {
  EXPECT_EQ(WixIdentifier(u"Messages.dll"), "Messages.dll");
  EXPECT_EQ(WixIdentifier(u"my file-1.dll"), "my_file_1.dll");
  EXPECT_EQ(WixIdentifier(u"1st.dll"), "_1st.dll");
  EXPECT_EQ(WixIdentifier(u""), "_");
}

}  // namespace
}  // namespace msgtool::harvest
