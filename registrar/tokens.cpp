// The token reader of registration scripts: blanks, bare and quoted tokens,
// and the skipping of a value assignment.
//
// The position always advances by whole characters (CharNextW); every test
// looks at the first unit of a character only.
#include <cstring>

#include "platform/platform.h"
#include "registrar/script_parser.h"
#include "registrar/status.h"

namespace messages {

namespace {

constexpr char16_t kApostrophe = u'\'';

// Tab, line feed, carriage return and space; nothing else separates tokens.
bool IsBlank(char16_t unit) {
  return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' ';
}

}  // namespace

void CScriptParser::SkipBlanks() {
  while (IsBlank(*m_position)) m_position = platform::CharNextW(m_position);
}

HRESULT CScriptParser::ReadToken(char16_t* buffer, int capacity) {
  if (buffer == nullptr || capacity < 1) return platform::E_INVALIDARG;
  SkipBlanks();
  buffer[0] = u'\0';
  if (*m_position == u'\0') return platform::DISP_E_EXCEPTION;

  int used = 0;
  // Copies the character at the position whole and steps past it; false when
  // it would leave no room for the terminator and one spare unit.
  auto copyCharacter = [&]() -> bool {
    const char16_t* next = platform::CharNextW(m_position);
    const int units = static_cast<int>(next - m_position);
    if (used + units + 1 >= capacity) return false;
    std::memcpy(buffer + used, m_position, static_cast<std::size_t>(units) * sizeof(char16_t));
    used += units;
    m_position = next;
    return true;
  };
  auto fail = [&]() {
    buffer[used] = u'\0';
    return platform::DISP_E_EXCEPTION;
  };

  if (*m_position == kApostrophe) {
    m_position = platform::CharNextW(m_position);
    while (*m_position != u'\0') {
      if (*m_position == kApostrophe) {
        const char16_t* next = platform::CharNextW(m_position);
        if (*next != kApostrophe) break;  // the closing apostrophe
        m_position = next;                // a doubled apostrophe stands for one
      }
      if (!copyCharacter()) return fail();
    }
    if (*m_position == u'\0') return fail();
    buffer[used] = u'\0';
    m_position = platform::CharNextW(m_position);
    return platform::S_OK;
  }

  while (*m_position != u'\0' && !IsBlank(*m_position)) {
    if (!copyCharacter()) return fail();
  }
  buffer[used] = u'\0';
  return platform::S_OK;
}

HRESULT CScriptParser::SkipValueAssignment(char16_t* buffer) {
  if (buffer[0] != u'=') return platform::S_OK;
  RETURN_IF_FAILED(ReadToken(buffer, TokenBufferLength));  // the type letter
  SkipBlanks();
  char16_t value[TokenBufferLength];
  RETURN_IF_FAILED(ReadToken(value, TokenBufferLength));
  return ReadToken(buffer, TokenBufferLength);  // the token after the assignment
}

}  // namespace messages
