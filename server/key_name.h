// A registry key name built in a fixed buffer from pieces of text. Every
// append reports whether it fitted; after a failed append the name must not
// be used.
#pragma once

#include <cstddef>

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

  const char16_t* Name() const { return m_name; }

 private:
  char16_t m_name[Capacity] = {};
  std::size_t m_length = 0;
};

}  // namespace messages
