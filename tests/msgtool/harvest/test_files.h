// Shared helpers of the harvest tests: files of the build and small values.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/testing/registry_values.h"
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

// A REG_SZ (or another string type) of the text and its terminator, and a
// REG_DWORD (platform/testing/registry_values.h).
using platform::testing::Dword;
using platform::testing::Sz;

// A multi-string: the items, each terminated, and the list's terminator.
inline platform::RegistryValue Multi(const std::u16string& name,
                                     const std::vector<std::u16string>& items) {
  platform::RegistryValue value{name, platform::REG_MULTI_SZ, {}};
  for (const std::u16string& item : items) {
    const platform::RegistryValue one = Sz(u"", item);
    value.data.insert(value.data.end(), one.data.begin(), one.data.end());
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

}  // namespace msgtool::harvest::test
