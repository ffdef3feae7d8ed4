/*
 * Turns a harvested registration into WiX v4 XML as UTF-8 text: one ComponentGroup holding one
 * Component, whose RegistryKey elements follow harvest.keys in order. WriteWxsFile maps each key's
 * root to its WiX abbreviation and hands each value to WriteValue. WriteValue decodes the raw
 * UTF-16LE bytes, swaps an exact match of the module path or directory for an installer reference,
 * escapes other text with Formatted, and then passes it through Attribute for XML. The first value
 * written becomes the component's key path. Keys listed in harvest.removal.keys get
 * ForceDeleteOnUninstall, and keys without values get ForceCreateOnInstall. A root, type or text
 * without a form raises HarvestError.
 */
#include "tools/msgtool/harvest/wxs_file.h"

#include <cstdio>

#include "platform/utf8.h"

namespace msgtool::harvest {

namespace {

constexpr char kNamespace[] = "http://wixtoolset.org/schemas/v4/wxs";

struct RootName {
  std::u16string_view registry;
  const char* wix;
};
// A key's root is the text before its first backslash, compared exactly and with case against
// these names. A lowercase or abbreviated root therefore matches none of them.
constexpr RootName kRoots[] = {{u"HKEY_CLASSES_ROOT", "HKCR"},
                               {u"HKEY_CURRENT_USER", "HKCU"},
                               {u"HKEY_LOCAL_MACHINE", "HKLM"},
                               {u"HKEY_USERS", "HKU"}};

// Text for an attribute value. Units XML cannot carry (most control
// characters, unpaired surrogates) raise HarvestError.
std::string Attribute(std::u16string_view text, const std::u16string& where) {
  // The apostrophe is left as it is, because every attribute this file writes is delimited by
  // double quotes.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    // A valid pair is consumed before the lone-surrogate test, so its high half is not rejected.
    // The two units become one four-byte UTF-8 sequence.
    if (platform::IsSurrogatePairAt(text, i)) {
      out += platform::Utf16ToUtf8(text.substr(i, 2));
      ++i;
      continue;
    }
    if ((unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') ||
        platform::IsSurrogate(unit) || unit == 0xFFFE || unit == 0xFFFF) {
      throw HarvestError("a value of key " + platform::Utf16ToUtf8(where) +
                         " holds text that XML cannot carry");
    }
    switch (unit) {
      case u'&':
        out += "&amp;";
        break;
      case u'<':
        out += "&lt;";
        break;
      case u'>':
        out += "&gt;";
        break;
      case u'"':
        out += "&quot;";
        break;
      // Tab, LF and CR are written as character references, because XML attribute-value
      // normalisation would otherwise read them back as spaces.
      case u'\t':
        out += "&#x9;";
        break;
      case u'\n':
        out += "&#xA;";
        break;
      case u'\r':
        out += "&#xD;";
        break;
      default:
        out += platform::Utf16ToUtf8(text.substr(i, 1));
    }
  }
  return out;
}

// Literal text in a formatted field: brackets escaped for the installer,
// "$(" and "!(" for WiX's own variables.
std::u16string Formatted(std::u16string_view text) {
  // For example, [x] becomes [\[]x[\]] and $(var) becomes $$(var). A $ or ! that is not followed
  // by ( is copied once.
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'[') {
      out += u"[\\[]";
    } else if (unit == u']') {
      out += u"[\\]]";
    } else {
      if ((unit == u'$' || unit == u'!') && i + 1 < text.size() && text[i + 1] == u'(') out += unit;
      out += unit;
    }
  }
  return out;
}

// Holds the harvest by reference, so it must not outlive the harvest passed to WriteWxsFile. The
// two references are prebuilt once per fragment.
struct References {
  const Harvest& harvest;
  std::u16string file;       // [#FileId]
  std::u16string directory;  // [DirectoryId]

  // One string of a value: the installed file or its directory when it is
  // the install path or its directory, otherwise the literal text.
  std::u16string String(std::u16string_view text) const {
    // Matching is exact and case-sensitive on the whole string. The test's Near value, the path
    // plus an x, stays literal. The directory check is skipped when the directory is empty, so
    // that an empty string value is not turned into the directory reference.
    if (text == harvest.modulePath) return file;
    if (!harvest.moduleDirectory.empty() && text == harvest.moduleDirectory) return directory;
    return Formatted(text);
  }
};

// Reads little-endian unit pairs. A trailing odd byte is dropped.
std::u16string Units(const std::vector<std::uint8_t>& data) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    text += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  return text;
}

// The text of a string value up to its terminator.
std::u16string StringData(const Value& value) {
  std::u16string text = Units(value.data);
  // Text after the first NUL is ignored. Data without any NUL is taken whole.
  const std::size_t end = text.find(u'\0');
  return end == std::u16string::npos ? text : text.substr(0, end);
}

std::vector<std::u16string> MultiStringData(const Value& value) {
  std::vector<std::u16string> items;
  const std::u16string text = Units(value.data);
  // Bytes for a\0b\0\0 give the items a and b, then stop at the empty item at unit 4. An empty
  // string in the middle therefore ends the list. A last item without a terminator is still kept.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find(u'\0', start);
    if (end == start) break;  // the list's closing terminator
    items.push_back(text.substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return items;
}

std::string Indent(std::size_t level) { return std::string(2 * level, ' '); }

// keyPath only adds KeyPath="yes". An unnamed value is the key's default value, so it gets no Name
// attribute.
void WriteValue(const Value& value, const Key& key, const References& refs, bool keyPath,
                std::string* out) {
  const std::string name =
      value.name.empty() ? "" : " Name=\"" + Attribute(value.name, key.path) + "\"";
  const std::string keyPathAttribute = keyPath ? " KeyPath=\"yes\"" : "";
  std::string head = Indent(5) + "<RegistryValue" + name;
  switch (value.type) {
    case platform::REG_SZ:
    case platform::REG_EXPAND_SZ:
      *out += head + " Type=\"" + (value.type == platform::REG_SZ ? "string" : "expandable") +
              "\" Value=\"" + Attribute(refs.String(StringData(value)), key.path) + "\"" +
              keyPathAttribute + " />\n";
      return;
    case platform::REG_DWORD:
      // A REG_DWORD whose data is not exactly four bytes falls through to the error below.
      if (value.data.size() != 4) break;
      *out += head + " Type=\"integer\" Value=\"" + std::to_string(NumberData(value)) + "\"" +
              keyPathAttribute + " />\n";
      return;
    case platform::REG_BINARY: {
      std::string hex;
      for (std::uint8_t byte : value.data) {
        char digits[3];
        // Uppercase pairs, two digits per byte. The buffer's third character holds the terminator.
        std::snprintf(digits, sizeof digits, "%02X", byte);
        hex += digits;
      }
      *out += head + " Type=\"binary\" Value=\"" + hex + "\"" + keyPathAttribute + " />\n";
      return;
    }
    case platform::REG_MULTI_SZ:
      *out += head + " Type=\"multiString\"" + keyPathAttribute + ">\n";
      for (const std::u16string& item : MultiStringData(value)) {
        *out += Indent(6) + "<MultiStringValue Value=\"" + Attribute(refs.String(item), key.path) +
                "\" />\n";
      }
      *out += Indent(5) + "</RegistryValue>\n";
      return;
    default:
      break;
  }
  // Reached from the default case and from a short REG_DWORD.
  throw HarvestError("value '" + platform::Utf16ToUtf8(value.name) + "' of key " +
                     platform::Utf16ToUtf8(key.path) + " (type " + std::to_string(value.type) +
                     ", " + std::to_string(value.data.size()) + " bytes) has no WiX form");
}

// Compares paths exactly and with case. A key listed with different letter case is therefore not
// marked for deletion.
bool Deleted(const Harvest& harvest, const std::u16string& path) {
  for (const std::u16string& key : harvest.removal.keys) {
    if (key == path) return true;
  }
  return false;
}

}  // namespace

std::string WixIdentifier(std::u16string_view text) {
  std::string id;
  for (char16_t unit : text) {
    const bool letter = (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
    const bool digit = unit >= u'0' && unit <= u'9';
    // Each UTF-16 unit maps to one character. Any other unit, including each half of a surrogate
    // pair, becomes one underscore.
    id += letter || digit || unit == u'_' || unit == u'.' ? static_cast<char>(unit) : '_';
  }
  // A leading digit or dot, or empty text, gets an underscore put in front: 1st.dll becomes
  // _1st.dll.
  if (id.empty() ||
      !((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z') || id[0] == '_')) {
    id.insert(0, "_");
  }
  return id;
}

WxsNames DefaultWxsNames(const std::u16string& installPath) {
  // The file name follows the last backslash, slash or colon, so C:Messages.dll gives
  // Messages.dll. A path without any of these is used whole.
  const std::size_t separator = installPath.find_last_of(u"\\/:");
  const std::string file = WixIdentifier(
      separator == std::u16string::npos ? installPath : installPath.substr(separator + 1));
  return {file, "INSTALLFOLDER", file + ".Registration"};
}

std::string WriteWxsFile(const Harvest& harvest, Bitness bitness, const WxsNames& names) {
  // The identifiers are widened byte by byte, which keeps ASCII text unchanged.
  const References refs{
      harvest, u"[#" + std::u16string(names.fileId.begin(), names.fileId.end()) + u"]",
      u"[" + std::u16string(names.directoryId.begin(), names.directoryId.end()) + u"]"};
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<!-- What the module's DllRegisterServer writes, harvested by msgtool harvest. -->\n";
  out += std::string("<Wix xmlns=\"") + kNamespace + "\">\n";
  out += Indent(1) + "<Fragment>\n";
  out += Indent(2) + "<ComponentGroup Id=\"" + names.componentGroupId + "\" Directory=\"" +
         names.directoryId + "\">\n";
  out += Indent(3) + "<Component Id=\"" + names.componentGroupId + "\" Bitness=\"" +
         (bitness == Bitness::Bits32 ? "always32" : "always64") + "\">\n";
  // This is set after the first value of any key. Keys without values do not use it up, so in the
  // test the AppID\Gone value gets the key path.
  bool keyPathGiven = false;
  for (const Key& key : harvest.keys) {
    const std::size_t separator = key.path.find(u'\\');
    const char* root = nullptr;
    for (const RootName& candidate : kRoots) {
      if (key.path.compare(0, separator, candidate.registry) == 0) root = candidate.wix;
    }
    // Checked before the substring below, because the root text is left out of the Key attribute.
    if (root == nullptr)
      throw HarvestError("key " + platform::Utf16ToUtf8(key.path) + " has no WiX root");
    std::string element = Indent(4) + "<RegistryKey Root=\"" + root + "\" Key=\"" +
                          Attribute(key.path.substr(separator + 1), key.path) + "\"";
    if (Deleted(harvest, key.path)) element += " ForceDeleteOnUninstall=\"yes\"";
    if (key.values.empty()) {
      // A key without values is written as a self-closing element that carries
      // ForceCreateOnInstall.
      out += element + " ForceCreateOnInstall=\"yes\" />\n";
      continue;
    }
    out += element + ">\n";
    for (const Value& value : key.values) {
      WriteValue(value, key, refs, !keyPathGiven, &out);
      keyPathGiven = true;
    }
    out += Indent(4) + "</RegistryKey>\n";
  }
  out += Indent(3) + "</Component>\n";
  out += Indent(2) + "</ComponentGroup>\n";
  out += Indent(1) + "</Fragment>\n";
  out += "</Wix>\n";
  return out;
}

}  // namespace msgtool::harvest
