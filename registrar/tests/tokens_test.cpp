// The token reader: blanks, bare and quoted tokens, the buffer limit, and
// the skipping of a value assignment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "registrar/script_parser.h"
#include "registrar/tests/script_fixture.h"

namespace messages::testing {
namespace {

using platform::DISP_E_EXCEPTION;
using platform::HRESULT;
using platform::S_OK;

// One read: the token expected, or the failure.
struct Read {
  // Compared with the buffer only when status is S_OK; after a failing read the buffer is left
  // unchecked.
  std::u16string token;
  HRESULT status = S_OK;
};
// A read that must fail with DISP_E_EXCEPTION; its empty token is never compared, since only
// successful reads are.
Read Fails() { return {u"", DISP_E_EXCEPTION}; }

struct TokenCase {
  const char* what;
  std::u16string text;
  std::vector<Read> reads;
  // The capacity passed to ReadToken. A token of capacity - 2 units fits and one more unit fails:
  // 258 units fit in NameBufferLength and 259 do not, and one unit fits in 3 but not in 2.
  int capacity = TokenBufferLength;
};

// Builds count copies of one unit, for texts that sit exactly at a limit or one unit past it.
std::u16string Units(int count, char16_t unit = u'x') {
  return std::u16string(static_cast<std::size_t>(count), unit);
}
// Apostrophes already in text are taken as written, so a trailing '' inside the text reads back as
// a single apostrophe.
std::u16string Quoted(const std::u16string& text) { return u"'" + text + u"'"; }

class TokensTest : public ScriptTest {
 protected:
  // Built over the fixture's registrar. It keeps the read position, which every case sets anew
  // with SetPosition.
  CScriptParser m_parser{&m_registrar};
};

TEST_F(TokensTest, ReadsTokens) {
  // Each case's reads run in order from the start of its text. A case may stop before the text
  // ends, so its last read need not be a failure.
  const TokenCase cases[] = {
      {"empty text", u"", {Fails()}},
      {"blanks only", u" \t\r\n  ", {Fails()}},
      {"the four blanks separate",
       u"a\tb\nc\rd e",
       {{u"a"}, {u"b"}, {u"c"}, {u"d"}, {u"e"}, Fails()}},
      {"vertical tab is no blank", u"a\vb", {{u"a\vb"}, Fails()}},
      {"form feed is no blank", u"a\fb", {{u"a\fb"}, Fails()}},
      {"no-break space is no blank", u"a\u00A0b \u3000", {{u"a\u00A0b"}, {u"\u3000"}}},
      {"doubled apostrophe", u"'it''s'", {{u"it's"}, Fails()}},
      {"empty quoted token", u"'' x", {{u""}, {u"x"}}},
      {"blanks inside quotes", u"' a b '", {{u" a b "}}},
      {"missing closing apostrophe", u"'abc", {Fails()}},
      {"doubled apostrophe at the end is content", u"'abc''", {Fails()}},
      {"apostrophes only", u"''''", {{u"'"}}},
      {"token right after the closing apostrophe", u"'a'b", {{u"a"}, {u"b"}}},
      {"apostrophe inside a bare token", u"ab'c", {{u"ab'c"}}},
      {"brace glued to a name", u"Key{", {{u"Key{"}, Fails()}},
      {"brace apart", u"Key {", {{u"Key"}, {u"{"}}},
      {"quoted brace", u"'{' '}'", {{u"{"}, {u"}"}}},
      {"assignment", u"x=s 'v' = d", {{u"x=s"}, {u"v"}, {u"="}, {u"d"}}},
      {"other units pass whole",
       u"\u00E9\U0001F600 '\u05D0'",
       {{u"\u00E9\U0001F600"}, {u"\u05D0"}}},
      // The limit: capacity - 2 units.
      {"4094 units", Units(4094), {{Units(4094)}}},
      {"4095 units", Units(4095), {Fails()}},
      {"4094 quoted units", Quoted(Units(4094)), {{Units(4094)}}},
      {"4095 quoted units", Quoted(Units(4095)), {Fails()}},
      {"a doubled apostrophe counts once", Quoted(Units(4093) + u"''"), {{Units(4093) + u"'"}}},
      {"258 units in 260", Units(258), {{Units(258)}}, NameBufferLength},
      {"259 units in 260", Units(259), {Fails()}, NameBufferLength},
      {"258 quoted units in 260", Quoted(Units(258)), {{Units(258)}}, NameBufferLength},
      {"259 quoted units in 260", Quoted(Units(259)), {Fails()}, NameBufferLength},
      {"one unit in 3", u"a", {{u"a"}}, 3},
      {"one unit in 2", u"a", {Fails()}, 2},
      {"empty quoted in 1", u"''", {{u""}}, 1},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The parser reads straight from c.text's storage, which the cases array keeps alive through
    // all of the case's reads.
    m_parser.SetPosition(c.text.c_str());
    const auto capacity = static_cast<std::size_t>(c.capacity);
    // One unit more than the capacity, all set to '#'. ReadToken must write only below index
    // capacity, so the last unit has to stay '#'; with capacity 2 there are three units and the
    // guard sits at index 2.
    std::vector<char16_t> buffer(capacity + 1, u'#');
    for (const Read& read : c.reads) {
      // ASSERT ends the case on a wrong status, because each later read starts wherever this one
      // left the position.
      ASSERT_EQ(m_parser.ReadToken(buffer.data(), c.capacity), read.status);
      // Compared as UTF-8 so that failures print readable text; the buffer is read up to its
      // terminator.
      if (read.status == S_OK) EXPECT_EQ(Utf16ToUtf8(buffer.data()), Utf16ToUtf8(read.token));
      // Never beyond the end of the text, nor past the buffer.
      EXPECT_LE(m_parser.Position(), c.text.c_str() + c.text.size());
      EXPECT_EQ(buffer[capacity], u'#');
    }
  }
}

TEST_F(TokensTest, SkipBlanksStopsAtTheFirstOtherCharacter) {
  // Only tab, line feed, carriage return and space count as blanks. Skipping stops at the x of the
  // first text (offset 4), stops at once before a vertical tab or a form feed, and stops at the
  // end of the three spaces.
  const std::u16string texts[] = {u"\t\n\r x", u"x", u"\v x", u"\f", u"   "};
  const size_t stops[] = {4, 0, 0, 0, 3};
  for (size_t i = 0; i < std::size(texts); ++i) {
    m_parser.SetPosition(texts[i].c_str());
    m_parser.SkipBlanks();
    EXPECT_EQ(m_parser.Position() - texts[i].c_str(), static_cast<std::ptrdiff_t>(stops[i]));
  }
}

TEST_F(TokensTest, SkipValueAssignment) {
  struct Case {
    const char* what;
    std::u16string current;  // the token in the buffer
    std::u16string text;     // what follows it
    HRESULT status;
    std::u16string left;  // the buffer afterwards
    size_t consumed;      // units of `text` read
  };
  // current is what the buffer holds before the call. Only a token beginning with = is taken as an
  // assignment: its type token and its value are passed over, and the token after them is read
  // into the buffer. For example, " s 'x' next" is consumed whole, 11 units, and leaves next. Any
  // other token leaves both the buffer and the position as they were.
  const Case cases[] = {
      {"assignment and the token after it", u"=", u" s 'x' next", S_OK, u"next", 11},
      {"quoted blanks in the value", u"=", u" s 'a } b' }", S_OK, u"}", 12},
      {"any token beginning with =", u"=x", u" d 7 next more", S_OK, u"next", 9},
      {"not an assignment", u"x=", u" s 'x' next", S_OK, u"x=", 0},
      {"brace", u"{", u" s 'x' next", S_OK, u"{", 0},
      {"no type letter", u"=", u"  ", DISP_E_EXCEPTION, u"", 2},
      {"no value", u"=", u" s", DISP_E_EXCEPTION, u"", 2},
      {"nothing after the value", u"=", u" s 'x'", DISP_E_EXCEPTION, u"", 6},
      {"value too long", u"=", u" s " + Units(4095) + u" next", DISP_E_EXCEPTION, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sized TokenBufferLength, since the token read after the value may be that long.
    char16_t buffer[TokenBufferLength];
    std::copy(c.current.begin(), c.current.end(), buffer);
    buffer[c.current.size()] = u'\0';
    m_parser.SetPosition(c.text.c_str());
    EXPECT_EQ(m_parser.SkipValueAssignment(buffer), c.status);
    if (c.status == S_OK) {
      EXPECT_EQ(Utf16ToUtf8(buffer), Utf16ToUtf8(c.left));
      // The position is compared only when the call succeeds.
      EXPECT_EQ(m_parser.Position() - c.text.c_str(), static_cast<std::ptrdiff_t>(c.consumed));
    }
  }
}

}  // namespace
}  // namespace messages::testing
