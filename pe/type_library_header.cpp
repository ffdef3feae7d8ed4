// The MSFT header: a fixed block of 32-bit fields, an optional field, one
// offset per type description, then a directory of fifteen segments (offset,
// length, two reserved words each). The library identifier is an entry of
// the GUID segment and the help string an entry of the string segment.
#include "pe/type_library_header.h"

#include <cstring>

#include "pe/byte_view.h"

namespace pe {

namespace {

constexpr std::uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr std::uint32_t kFormatVersion = 0x00010002;
constexpr std::size_t kFixedHeaderSize = 0x54;
// Set in the header's flag word when a help-string DLL offset follows the
// fixed header.
constexpr std::uint32_t kHasHelpStringDll = 0x100;
constexpr std::uint32_t kSystemKindMask = 0xF;
constexpr std::size_t kSegmentEntrySize = 16;
constexpr std::size_t kSegmentCount = 15;
constexpr std::size_t kImportFilesSegment = 2;
constexpr std::size_t kGuidSegment = 5;
constexpr std::size_t kNameSegment = 7;
constexpr std::size_t kStringSegment = 8;
// A name entry: two hash-chain words, then a word whose low byte is the
// length, then the 8-bit text.
constexpr std::size_t kNameLengthAt = 8;
constexpr std::size_t kNameTextAt = 12;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Field offsets in the fixed header.
enum Field : std::size_t {
  kMagicField = 0x00,
  kFormatField = 0x04,
  kGuidOffsetField = 0x08,
  kCompilerLocaleField = 0x0C,
  kDeclaredLocaleField = 0x10,
  kFlagWordField = 0x14,
  kVersionField = 0x18,
  kLibraryFlagsField = 0x1C,
  kTypeCountField = 0x20,
  kHelpStringField = 0x24,
  kHelpStringContextField = 0x28,
  kHelpContextField = 0x2C,
  kNameOffsetField = 0x38,
  kHelpFileField = 0x3C,
  kImportCountField = 0x50,
};

// A read past the end of the bytes: "type library truncated: WHAT lies
// beyond its N bytes".
class Truncated : public TypeLibraryError {
 public:
  explicit Truncated(const std::string& what)
      : TypeLibraryError("type library truncated: " + what) {}
};
using Reader = CheckedBytes<Truncated>;

struct Segment {
  std::uint32_t offset;
  std::uint32_t length;
};

// An entry of `length` bytes at `position` inside `segment`, as an offset
// into the file.
std::size_t EntryOffset(const Reader& reader, const Segment& segment, std::uint64_t position,
                        std::size_t length, const char* what) {
  if (segment.offset == kNone || position > segment.length || length > segment.length - position) {
    throw TypeLibraryError(std::string("type library: ") + what + " lies outside its segment");
  }
  const std::size_t offset = static_cast<std::size_t>(segment.offset) + position;
  reader.Require(offset, length, what);
  return offset;
}

}  // namespace

TypeLibraryHeader ReadTypeLibraryHeader(const std::vector<std::uint8_t>& bytes) {
  const Reader reader(bytes);
  reader.Require(0, kFixedHeaderSize, "the header");
  if (reader.U32(kMagicField, "the signature") != kMagic) {
    throw TypeLibraryError("type library is not in the MSFT format");
  }
  if (reader.U32(kFormatField, "the format version") != kFormatVersion) {
    throw TypeLibraryError("type library has an unknown MSFT format version");
  }

  TypeLibraryHeader header;
  const std::uint32_t flagWord = reader.U32(kFlagWordField, "the flag word");
  const std::uint32_t systemKind = flagWord & kSystemKindMask;
  if (systemKind > platform::SYS_WIN64) {
    throw TypeLibraryError("type library names an unknown system kind " +
                           std::to_string(systemKind));
  }
  header.systemKind = static_cast<platform::SYSKIND>(systemKind);
  header.locale = reader.U32(kDeclaredLocaleField, "the locale");
  const std::uint32_t version = reader.U32(kVersionField, "the version");
  header.majorVersion = static_cast<std::uint16_t>(version & 0xFFFF);
  header.minorVersion = static_cast<std::uint16_t>(version >> 16);
  header.flags = static_cast<std::uint16_t>(reader.U32(kLibraryFlagsField, "the flags"));
  header.compilerLocale = reader.U32(kCompilerLocaleField, "the compiler's locale");
  header.hasHelpFile = reader.U32(kHelpFileField, "the help file offset") != kNone;
  header.helpContext = reader.U32(kHelpContextField, "the help context");
  header.helpStringContext = reader.U32(kHelpStringContextField, "the help string context");
  header.importCount = reader.U32(kImportCountField, "the import count");

  // The segment directory follows the optional field and the type offsets.
  header.typeCount = reader.U32(kTypeCountField, "the type count");
  const std::uint64_t typeCount = header.typeCount;
  const std::uint64_t directory =
      kFixedHeaderSize + ((flagWord & kHasHelpStringDll) ? 4 : 0) + 4 * typeCount;
  if (directory > bytes.size()) {
    throw TypeLibraryError("type library truncated: " + std::to_string(typeCount) +
                           " type offsets do not fit in its " + std::to_string(bytes.size()) +
                           " bytes");
  }
  reader.Require(static_cast<std::size_t>(directory), kSegmentCount * kSegmentEntrySize,
                 "the segment directory");
  const auto segment = [&](std::size_t index) {
    const std::size_t entry = static_cast<std::size_t>(directory) + index * kSegmentEntrySize;
    return Segment{reader.U32(entry, "a segment"), reader.U32(entry + 4, "a segment")};
  };

  const std::uint32_t guidPosition = reader.U32(kGuidOffsetField, "the identifier offset");
  if (guidPosition == kNone) throw TypeLibraryError("type library has no identifier");
  const std::size_t guid = EntryOffset(reader, segment(kGuidSegment), guidPosition,
                                       sizeof(platform::GUID), "the identifier");
  header.id.Data1 = reader.U32(guid, "the identifier");
  header.id.Data2 = reader.U16(guid + 4, "the identifier");
  header.id.Data3 = reader.U16(guid + 6, "the identifier");
  std::memcpy(header.id.Data4,
              reader.Slice(guid + 8, sizeof(header.id.Data4), "the identifier").data(),
              sizeof(header.id.Data4));

  const std::uint32_t helpPosition = reader.U32(kHelpStringField, "the help string offset");
  if (helpPosition != kNone) {
    const Segment strings = segment(kStringSegment);
    const std::size_t entry = EntryOffset(reader, strings, helpPosition, 2, "the help string");
    const std::uint16_t length = reader.U16(entry, "the help string");
    const std::size_t text =
        EntryOffset(reader, strings, std::uint64_t{helpPosition} + 2, length, "the help string");
    header.helpString.emplace(
        reinterpret_cast<const char*>(reader.Slice(text, length, "the help string").data()),
        length);
  }

  const std::uint32_t namePosition = reader.U32(kNameOffsetField, "the name offset");
  if (namePosition != kNone) {
    const Segment names = segment(kNameSegment);
    const std::size_t entry = EntryOffset(reader, names, namePosition, kNameTextAt, "the name");
    const std::uint8_t length = reader.U8(entry + kNameLengthAt, "the name");
    const std::size_t text =
        EntryOffset(reader, names, std::uint64_t{namePosition} + kNameTextAt, length, "the name");
    header.name.emplace(
        reinterpret_cast<const char*>(reader.Slice(text, length, "the name").data()), length);
  }
  const Segment imports = segment(kImportFilesSegment);
  header.importFilesLength = imports.offset == kNone ? 0 : imports.length;
  return header;
}

}  // namespace pe
