// Shared helpers of the harvest tests: files of the build and small values.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/types.h"
#include "tools/msgtool/harvest/harvest.h"

namespace msgtool::harvest::test {

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

inline Value Sz(const std::u16string& name, const std::u16string& text,
                platform::DWORD type = platform::REG_SZ) {
  Value value{name, type, {}};
  for (char16_t unit : text) {
    value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

// A multi-string: the items, each terminated, and the list's terminator.
inline Value Multi(const std::u16string& name, const std::vector<std::u16string>& items) {
  Value value{name, platform::REG_MULTI_SZ, {}};
  for (const std::u16string& item : items) {
    const Value one = Sz(u"", item);
    value.data.insert(value.data.end(), one.data.begin(), one.data.end());
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

inline Value Dword(const std::u16string& name, std::uint32_t number) {
  return {name,
          platform::REG_DWORD,
          {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
           static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
}

}  // namespace msgtool::harvest::test
