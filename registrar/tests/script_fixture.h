// Shared fixture of the script engine's host tests: a registrar with the
// variables registration supplies, the emulated registry reset for every
// test, registry contents as readable lines, and the leak check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"
#include "platform/testing/registry_values.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "resources/registered_names.h"

namespace messages::testing {

namespace pt = platform::testing;

inline constexpr ScriptDirection kRegister = ScriptDirection::kRegister;
inline constexpr ScriptDirection kRemove = ScriptDirection::kRemove;

using messages::registered::kAppId;

// Text for failure messages and lines (common/utf8.h).
using common::Utf16ToUtf8;

inline std::u16string Widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// The registry as sorted lines: a key as its path ("HKLM\A\B"), a value as
// "HKLM\A\B [name] = type:data" ("[]" is the default value). Root keys
// appear only through what is below them or their values.
inline std::string ValueText(const platform::RegistryValue& value) {
  static const char kHex[] = "0123456789abcdef";
  const auto& data = value.data;
  auto units = [&](std::size_t count) {
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return text;
  };
  if (const std::optional<std::u16string> text = pt::SzText(value)) {
    return "sz:" + Utf16ToUtf8(*text);
  }
  if (value.type == platform::REG_DWORD && data.size() == 4) {
    return "dword:" +
           std::to_string(static_cast<std::uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16)) |
                          (static_cast<std::uint32_t>(data[3]) << 24));
  }
  if (value.type == platform::REG_MULTI_SZ && data.size() % 2 == 0) {
    // Strings joined by "|", the list's final zero shown as "|".
    std::u16string text = units(data.size() / 2);
    std::replace(text.begin(), text.end(), u'\0', u'|');
    return "multi:" + Utf16ToUtf8(text);
  }
  std::string out = "type" + std::to_string(value.type) + ":";
  for (std::uint8_t byte : data) {
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

inline std::string ShortPath(std::u16string_view path) {
  static const std::pair<std::u16string_view, const char*> kRoots[] = {
      {u"HKEY_CLASSES_ROOT", "HKCR"},     {u"HKEY_CURRENT_USER", "HKCU"},
      {u"HKEY_LOCAL_MACHINE", "HKLM"},    {u"HKEY_USERS", "HKU"},
      {u"HKEY_PERFORMANCE_DATA", "HKPD"}, {u"HKEY_CURRENT_CONFIG", "HKCC"},
      {u"HKEY_DYN_DATA", "HKDD"},
  };
  for (const auto& [name, abbreviation] : kRoots) {
    if (path.substr(0, name.size()) == name)
      return abbreviation + Utf16ToUtf8(path.substr(name.size()));
  }
  return Utf16ToUtf8(path);
}

inline std::vector<std::string> Lines(const pt::RegistrySnapshot& snapshot) {
  std::vector<std::string> lines;
  for (const platform::RegistryKey& key : snapshot.keys) {
    const std::string path = ShortPath(key.path);
    if (key.path.find(u'\\') != std::u16string::npos) lines.push_back(path);
    for (const platform::RegistryValue& value : key.values) {
      lines.push_back(path + " [" + Utf16ToUtf8(value.name) + "] = " + ValueText(value));
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

inline std::vector<std::string> RegistryLines() { return Lines(pt::SnapshotRegistry()); }

inline std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Registry set-up through the platform's own calls.
inline void AddKey(platform::HKEY root, const std::u16string& path) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(
      platform::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                                platform::KEY_READ | platform::KEY_WRITE, nullptr, &key, nullptr),
      0)
      << Utf16ToUtf8(path);
  platform::RegCloseKey(key);
}

inline void AddString(platform::HKEY root, const std::u16string& path, const std::u16string& name,
                      const std::u16string& text) {
  platform::HKEY key = nullptr;
  ASSERT_EQ(
      platform::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                                platform::KEY_READ | platform::KEY_WRITE, nullptr, &key, nullptr),
      0)
      << Utf16ToUtf8(path);
  platform::RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, platform::REG_SZ,
                           reinterpret_cast<const platform::BYTE*>(text.c_str()),
                           static_cast<platform::DWORD>((text.size() + 1) * 2));
  platform::RegCloseKey(key);
}

inline platform::HKEY RootFromAbbreviation(std::string_view name) {
  static const std::pair<std::string_view, platform::HKEY> kRoots[] = {
      {"HKCR", platform::HKEY_CLASSES_ROOT},     {"HKCU", platform::HKEY_CURRENT_USER},
      {"HKLM", platform::HKEY_LOCAL_MACHINE},    {"HKU", platform::HKEY_USERS},
      {"HKPD", platform::HKEY_PERFORMANCE_DATA}, {"HKCC", platform::HKEY_CURRENT_CONFIG},
      {"HKDD", platform::HKEY_DYN_DATA},
  };
  for (const auto& [abbreviation, key] : kRoots) {
    if (abbreviation == name) return key;
  }
  ADD_FAILURE() << "no root key " << name;
  return platform::HKEY_CURRENT_USER;
}

// Creates what the lines describe (keys, and values of type sz), in the
// format of Lines(): "HKCU\\A\\B" or "HKCU\\A\\B [name] = sz:text".
inline void Prepare(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const std::size_t rootEnd = line.find('\\');
    const std::size_t bracket = line.find(" [");
    const std::size_t pathEnd = bracket == std::string::npos ? line.size() : bracket;
    const platform::HKEY root = RootFromAbbreviation(line.substr(0, std::min(rootEnd, pathEnd)));
    const std::u16string path =
        rootEnd < pathEnd ? Widen(line.substr(rootEnd + 1, pathEnd - rootEnd - 1)) : u"";
    if (bracket == std::string::npos) {
      AddKey(root, path);
      continue;
    }
    const std::size_t close = line.find("] = sz:", bracket);
    ASSERT_NE(close, std::string::npos) << line;
    AddString(root, path, Widen(line.substr(bracket + 2, close - bracket - 2)),
              Widen(line.substr(close + 7)));
  }
}

// A registrar with the variables that registration adds, a clean emulated
// platform, and a leak check at the end of every test.
class ScriptTest : public pt::LeakCheckedTest {
 protected:
  static constexpr char16_t kModulePath[] = u"C:\\Program Files\\VTRA\\Messages.dll";

  void SetUp() override {
    LeakCheckedTest::SetUp();
    ASSERT_EQ(m_registrar.InitializeLock(), platform::S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"APPID", kAppId), platform::S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Module", kModulePath), platform::S_OK);
    ASSERT_EQ(m_registrar.AddVariable(u"Module_Raw", kModulePath), platform::S_OK);
    m_held.Restart();
  }

  // Every case of a table checks this after it ran.
  void ExpectNoLeaks() { EXPECT_EQ(m_held.Leaks(), ""); }
  // Takes what is held now as the new baseline (after a deliberate change,
  // such as adding variables).
  void Rebaseline() { m_held.Restart(); }

  HRESULT Run(std::u16string_view script, ScriptDirection direction) {
    const std::u16string text(script);
    CScriptParser parser(&m_registrar);
    return parser.RunScript(text.c_str(), direction);
  }

  CRegObject m_registrar;
};

}  // namespace messages::testing
