// A registry key name built in a fixed buffer from pieces of text and
// hexadecimal numbers. Every append reports whether it fitted; after a
// failed append the name must not be used.
#pragma once

#include <cstddef>
#include <cstdint>

namespace messages {

template <std::size_t Capacity>
class CKeyNameBuilder {
 public:
  [[nodiscard]] bool Append(const char16_t* text) {
    for (; *text != 0; ++text) {
      if (m_length + 1 >= Capacity) return false;
      m_name[m_length++] = *text;
    }
    m_name[m_length] = 0;
    return true;
  }

  // Lower-case digits without leading zeros, as the platform names version
  // and locale keys.
  [[nodiscard]] bool AppendHex(std::uint32_t value) {
    char16_t text[9];
    int count = 0;
    for (std::uint32_t rest = value; rest != 0 || count == 0; rest >>= 4) ++count;
    text[count] = 0;
    for (int i = count - 1; i >= 0; --i, value >>= 4) text[i] = u"0123456789abcdef"[value & 0xF];
    return Append(text);
  }

  const char16_t* Name() const { return m_name; }

 private:
  char16_t m_name[Capacity] = {};
  std::size_t m_length = 0;
};

}  // namespace messages
