// The MSFT header reader: the libraries the builds compile, and damaged
// headers, each refused with its own reason.
#include "pe/type_library_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "resources/registered_names.h"

namespace pe {
namespace {

// A file that cannot be opened gives an empty vector, which the tests catch with ASSERT_FALSE.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The module's AppID.
const platform::GUID kLibraryId = messages::registered::kAppIdGuid;

TEST(TypeLibraryHeaderTest, ReadsTheLibrariesOfBothBuilds) {
  struct Case {
    const char* path;
    platform::SYSKIND kind;
  };
  // Both built libraries must carry the same identifier, version 1.0, locale 0 and flags 0, and
  // differ only in system kind.
  for (const Case& c : {Case{MESSAGES_TYPELIB_X86, platform::SYS_WIN32},
                        Case{MESSAGES_TYPELIB_X64, platform::SYS_WIN64}}) {
    SCOPED_TRACE(c.path);
    const std::vector<std::uint8_t> bytes = ReadFile(c.path);
    ASSERT_FALSE(bytes.empty()) << "missing: build the Windows presets first";
    const TypeLibraryHeader header = ReadTypeLibraryHeader(bytes);
    EXPECT_TRUE(header.id == kLibraryId);
    EXPECT_EQ(header.majorVersion, 1);
    EXPECT_EQ(header.minorVersion, 0);
    EXPECT_EQ(header.locale, 0u);
    EXPECT_EQ(header.systemKind, c.kind);
    EXPECT_EQ(header.flags, 0);
    EXPECT_EQ(header.helpString, "VTRA Agent Messages 1.0 Type Library");
  }
}

// A small library laid out as the IDL compiler lays it out: the fixed
// header, `types` type offsets, the segment directory, the GUID segment (one
// entry) and the string segment (the help string).
struct Layout {
  // The low four bits are the system kind, which the reader refuses above SYS_WIN64; bit 0x100
  // adds a four-byte field before the type offsets.
  std::uint32_t flagWord = 0x41;  // 32-bit Windows
  // The reader takes the low half as major and the high half as minor, so this reads back as major
  // 0x10, minor 0x0B.
  std::uint32_t version = 0x000B0010;
  std::uint32_t libraryFlags = 0x6;
  std::uint32_t types = 0;
  std::uint32_t guidOffset = 0;
  std::uint32_t helpOffset = 0;
  std::string help = "Help";
  // A 16-byte identifier at position 0 fits in 24 bytes; cases shrink this to 8 or move the
  // position to 16 so that 16 more bytes overrun it.
  std::int32_t guidSegmentLength = 24;
  std::int32_t stringLengthDelta = 0;  // added to the help string's stored length
};

void Put32(std::vector<std::uint8_t>* bytes, std::size_t offset, std::uint32_t value) {
  if (bytes->size() < offset + 4) bytes->resize(offset + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    (*bytes)[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

std::vector<std::uint8_t> Build(const Layout& layout) {
  std::vector<std::uint8_t> bytes;
  // The signature and format version the reader requires; cases overwrite byte 0 or byte 4 to be
  // refused.
  Put32(&bytes, 0x00, 0x5446534D);
  Put32(&bytes, 0x04, 0x00010002);
  Put32(&bytes, 0x08, layout.guidOffset);
  // Compiler locale, then declared locale; the reader reports the second as locale, hence 0x0407
  // below.
  Put32(&bytes, 0x0C, 0x0409);
  Put32(&bytes, 0x10, 0x0407);
  Put32(&bytes, 0x14, layout.flagWord);
  Put32(&bytes, 0x18, layout.version);
  Put32(&bytes, 0x1C, layout.libraryFlags);
  Put32(&bytes, 0x20, layout.types);
  Put32(&bytes, 0x24, layout.helpOffset);
  Put32(&bytes, 0x38, 0xFFFFFFFF);  // no name
  Put32(&bytes, 0x3C, 0xFFFFFFFF);  // no help file
  Put32(&bytes, 0x50, 0);
  // This product is 32-bit, so types 0x40000000 wraps it to 0 and the built bytes stay small,
  // while the reader's 64-bit sum still finds the offsets do not fit.
  std::size_t directory = 0x54 + ((layout.flagWord & 0x100) ? 4 : 0) + 4 * layout.types;
  const std::size_t guids = directory + 15 * 16;
  const std::size_t strings = guids + 24;
  // Each segment starts absent (offset none, length 0); only the GUID and string segments are
  // filled in below.
  for (std::size_t i = 0; i < 15; ++i) {
    Put32(&bytes, directory + 16 * i, 0xFFFFFFFF);
    Put32(&bytes, directory + 16 * i + 4, 0);
    Put32(&bytes, directory + 16 * i + 8, 0xFFFFFFFF);
    Put32(&bytes, directory + 16 * i + 12, 0x0F);
  }
  Put32(&bytes, directory + 16 * 5, static_cast<std::uint32_t>(guids));
  Put32(&bytes, directory + 16 * 5 + 4, static_cast<std::uint32_t>(layout.guidSegmentLength));
  const std::uint8_t id[16] = {0x26, 0x9f, 0x1b, 0x3e, 0x4d, 0x8c, 0x7e, 0x4a,
                               0xb2, 0x15, 0x6d, 0x90, 0xc3, 0xa5, 0xe8, 0x71};
  // Resizing zero-fills up to the string segment, which always starts 24 bytes after the GUID
  // segment whatever guidSegmentLength says.
  bytes.resize(strings);
  std::memcpy(&bytes[guids], id, 16);
  Put32(&bytes, directory + 16 * 8, static_cast<std::uint32_t>(strings));
  // The help-string entry is a two-byte length then the text, hence 2 + size.
  Put32(&bytes, directory + 16 * 8 + 4, static_cast<std::uint32_t>(2 + layout.help.size()));
  // With delta 1, "Help" claims 5 bytes at position 2 of a 6-byte segment, which the reader
  // refuses.
  const std::uint16_t stored = static_cast<std::uint16_t>(
      static_cast<std::int64_t>(layout.help.size()) + layout.stringLengthDelta);
  bytes.push_back(static_cast<std::uint8_t>(stored));
  bytes.push_back(static_cast<std::uint8_t>(stored >> 8));
  bytes.insert(bytes.end(), layout.help.begin(), layout.help.end());
  return bytes;
}

TEST(TypeLibraryHeaderTest, ReadsEveryFieldOfTheLayout) {
  Layout layout;
  // Low bits 3 select SYS_WIN64 and bit 0x100 inserts the optional field, moving the directory to
  // 0x54 + 4 + 12.
  layout.flagWord = 0x143;  // 64-bit Windows, with a help-string DLL offset
  layout.types = 3;
  const TypeLibraryHeader header = ReadTypeLibraryHeader(Build(layout));
  EXPECT_TRUE(header.id == kLibraryId);
  EXPECT_EQ(header.majorVersion, 0x10);
  EXPECT_EQ(header.minorVersion, 0x0B);
  EXPECT_EQ(header.locale, 0x0407u);
  EXPECT_EQ(header.systemKind, platform::SYS_WIN64);
  EXPECT_EQ(header.flags, 6);
  EXPECT_EQ(header.helpString, "Help");

  // An offset of none means no help string, not an error.
  layout.helpOffset = 0xFFFFFFFF;
  EXPECT_FALSE(ReadTypeLibraryHeader(Build(layout)).helpString.has_value());
}

TEST(TypeLibraryHeaderTest, RefusesDamagedHeaders) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    const char* what;
    void (*layout)(Layout*);  // a change of the layout, or null
    void (*bytes)(Bytes*);    // a change of the built bytes, or null
    const char* message;
  };
  // Header cut leaves 0x50 bytes, short of the 0x54-byte fixed header; directory cut leaves 12 of
  // the 240 directory bytes at 0x54.
  const Case cases[] = {
      {"not MSFT", nullptr, [](Bytes* b) { (*b)[0] = 'S'; }, "not in the MSFT"},
      {"format version", nullptr, [](Bytes* b) { (*b)[4] = 3; }, "format version"},
      {"system kind", [](Layout* l) { l->flagWord = 0x45; }, nullptr, "system kind"},
      {"no identifier", [](Layout* l) { l->guidOffset = 0xFFFFFFFF; }, nullptr, "no identifier"},
      {"identifier outside its segment", [](Layout* l) { l->guidOffset = 16; }, nullptr,
       "identifier lies outside"},
      {"identifier segment too short", [](Layout* l) { l->guidSegmentLength = 8; }, nullptr,
       "identifier lies outside"},
      {"help string beyond its segment", [](Layout* l) { l->stringLengthDelta = 1; }, nullptr,
       "help string lies outside"},
      {"help string offset wraps", [](Layout* l) { l->helpOffset = 0xFFFFFFFE; }, nullptr,
       "help string lies outside"},
      {"type offsets beyond the file", [](Layout* l) { l->types = 0x40000000; }, nullptr,
       "type offsets do not fit"},
      {"header cut", nullptr, [](Bytes* b) { b->resize(0x50); }, "truncated"},
      {"directory cut", nullptr, [](Bytes* b) { b->resize(0x60); }, "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    if (c.layout != nullptr) c.layout(&layout);
    Bytes bytes = Build(layout);
    if (c.bytes != nullptr) c.bytes(&bytes);
    // Each case must throw TypeLibraryError whose what() contains its message fragment; returning
    // normally counts as a failure.
    try {
      ReadTypeLibraryHeader(bytes);
      ADD_FAILURE() << "accepted";
    } catch (const TypeLibraryError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Every prefix of a real library is read without reading past it: either
// refused, or (once the help string is complete) read in full.
TEST(TypeLibraryHeaderTest, EveryTruncationIsRefusedOrComplete) {
  const std::vector<std::uint8_t> whole = ReadFile(MESSAGES_TYPELIB_X86);
  ASSERT_FALSE(whole.empty());
  const TypeLibraryHeader full = ReadTypeLibraryHeader(whole);
  std::size_t firstAccepted = whole.size();
  // Prefixes run from empty to one byte short; the whole file was read above.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(n));
    try {
      const TypeLibraryHeader header = ReadTypeLibraryHeader(cut);
      EXPECT_EQ(header.helpString, full.helpString);
      firstAccepted = std::min(firstAccepted, n);
    } catch (const TypeLibraryError&) {
      // Once a shorter prefix has been accepted, no longer prefix may be refused.
      EXPECT_EQ(firstAccepted, whole.size())
          << "refused at " << n << " after accepting a shorter cut";
    }
  }
  // No complete header can end before a fixed header plus a fifteen-entry directory, even with no
  // type offsets.
  EXPECT_GT(firstAccepted, 0x54u + 15 * 16);
}

}  // namespace
}  // namespace pe
