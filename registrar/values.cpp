// Registry values: the value writer of a script assignment (type letter and
// text) and the type letters. CKeyHolder writes the values.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "registrar/key_holder.h"
#include "registrar/scratch_buffer.h"
#include "registrar/script_parser.h"
#include "registrar/status.h"

namespace messages {

namespace {

using platform::DWORD;
using platform::VARTYPE;

// The value type letters, compared ignoring case in this order.
struct ValueTypeRow {
  const char16_t* letter;
  VARTYPE type;
};
constexpr ValueTypeRow kValueTypes[] = {
    {u"S", platform::VT_BSTR},
    {u"M", static_cast<VARTYPE>(platform::VT_BSTR | platform::VT_BYREF)},
    {u"D", platform::VT_UI4},
    {u"B", platform::VT_UI1},
};

constexpr VARTYPE kMultiStringType = platform::VT_BSTR | platform::VT_BYREF;

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

std::size_t Length(const char16_t* text) {
  return static_cast<std::size_t>(platform::lstrlenW(text));
}

// A B text: pairs of hexadecimal digits, high half first. Anything else
// (an odd length, a character that is not a digit) is refused with E_FAIL
// before the key is touched.
[[nodiscard]] HRESULT WriteBinary(CKeyHolder& key, const char16_t* valueName,
                                  const char16_t* text) {
  const std::size_t digits = Length(text);
  if (digits % 2 != 0) return platform::E_FAIL;
  for (std::size_t i = 0; i < digits; ++i) {
    if (!IsHexDigit(text[i])) return platform::E_FAIL;
  }
  const std::size_t size = digits / 2;

  CBinaryBuffer buffer;
  std::uint8_t* bytes = nullptr;
  try {
    bytes = buffer.Allocate(size);
  } catch (...) {
    return platform::E_FAIL;
  }
  std::memset(bytes, 0, size);
  for (std::size_t i = 0; i < digits; ++i) {
    const unsigned shift = (i % 2 == 0) ? 4 : 0;
    bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] | (HexDigitValue(text[i]) << shift));
  }
  return StatusFromWin32(
      key.WriteBytes(valueName, platform::REG_BINARY, bytes, static_cast<DWORD>(size)));
}

// An M text: strings separated by the two characters backslash and "0",
// stored as a zero-terminated list ended by an empty string.
[[nodiscard]] HRESULT WriteMultiStringText(CKeyHolder& key, const char16_t* valueName,
                                           const char16_t* text) {
  const std::size_t length = Length(text);
  CMultiStringBuffer buffer;
  char16_t* list = nullptr;
  try {
    list = buffer.Allocate(length + 2);
  } catch (...) {
    return platform::E_OUTOFMEMORY;
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == u'\\' && text[i + 1] == u'0') {
      list[out++] = 0;
      ++i;  // past the "0"
    } else {
      list[out++] = text[i];
    }
  }
  list[out++] = 0;
  list[out] = 0;
  return StatusFromWin32(key.WriteMultiString(valueName, list));
}

}  // namespace

bool ValueTypeFromLetter(const char16_t* letter, VARTYPE* type) {
  if (letter == nullptr) return false;
  for (const ValueTypeRow& row : kValueTypes) {
    if (platform::lstrcmpiW(letter, row.letter) == 0) {
      if (type != nullptr) *type = row.type;
      return true;
    }
  }
  return false;
}

std::uint8_t HexDigitValue(char16_t character) {
  if (character >= u'0' && character <= u'9') return static_cast<std::uint8_t>(character - u'0');
  if (character >= u'A' && character <= u'F') {
    return static_cast<std::uint8_t>(character - u'A' + 10);
  }
  if (character >= u'a' && character <= u'f') {
    return static_cast<std::uint8_t>(character - u'a' + 10);
  }
  return 0;
}

HRESULT CScriptParser::WriteValue(CKeyHolder& key, const char16_t* valueName, char16_t* token) {
  char16_t text[TokenBufferLength];
  RETURN_IF_FAILED(ReadToken(text, TokenBufferLength));
  VARTYPE type = 0;
  if (!ValueTypeFromLetter(text, &type)) return platform::DISP_E_EXCEPTION;
  SkipBlanks();
  RETURN_IF_FAILED(ReadToken(text, TokenBufferLength));

  HRESULT written = platform::S_OK;
  switch (type) {
    case platform::VT_BSTR:
      written = StatusFromWin32(key.WriteString(valueName, text, platform::REG_SZ));
      break;
    case platform::VT_UI4: {
      // A text that the conversion refuses writes nothing.
      platform::ULONG number = 0;
      RETURN_IF_FAILED(platform::VarUI4FromStr(text, 0, 0, &number));
      written = StatusFromWin32(key.WriteNumber(valueName, number));
      break;
    }
    case platform::VT_UI1:
      written = WriteBinary(key, valueName, text);
      break;
    case kMultiStringType:
      written = WriteMultiStringText(key, valueName, text);
      break;
    default:
      return platform::DISP_E_EXCEPTION;
  }
  RETURN_IF_FAILED(written);

  return ReadToken(token, TokenBufferLength);
}

}  // namespace messages
