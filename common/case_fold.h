// Case-insensitive comparison of names, as the platform compares registry,
// module and variable names: ASCII and Latin-1 letters fold to upper case,
// as the platform's upper-casing does for them; every other unit compares as
// it stands. The one fold for the emulation, the registry dump, the tests'
// models and msgtool.
#pragma once

#include <algorithm>
#include <string_view>

namespace common {

constexpr char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x178;
  return c;
}

// <0, 0, >0 like a case-insensitive ordinal comparison.
inline int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t x = FoldCase(a[i]);
    const char16_t y = FoldCase(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

inline bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

// For sorting names as the platform orders them.
inline bool LessNoCase(std::u16string_view a, std::u16string_view b) {
  return CompareNoCase(a, b) < 0;
}

}  // namespace common
