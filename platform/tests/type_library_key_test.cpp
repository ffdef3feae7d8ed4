// The paths of a type library registration's keys (type_library_key.h).
#include "platform/type_library_key.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// Passed to FormatTypeLibKey as the braced id text, which it copies unchanged, so each expected
// path is "TypeLib\" followed by exactly these characters.
constexpr char16_t kId[] = u"{3E1B9F26-8C4D-4A7E-B215-6D90C3A5E871}";

// Sets only the four fields that FormatTypeLibKey reads; `{}` leaves guid and wLibFlags zero.
TLIBATTR Library(WORD major, WORD minor, LCID locale, SYSKIND kind) {
  TLIBATTR attributes{};
  attributes.wMajorVerNum = major;
  attributes.wMinorVerNum = minor;
  attributes.lcid = locale;
  attributes.syskind = kind;
  return attributes;
}

// 160 units hold the longest path here: 8 + 38 + "\ffff.0" 7 + "\ffffffff" 9 + "\mac" 4 +
// terminator = 67. A refusal becomes "(none)" so failures compare as strings.
std::u16string Path(const TLIBATTR& attributes, TypeLibKeyLevel level) {
  char16_t path[160];
  return FormatTypeLibKey(kId, attributes, level, path, 160) ? path : u"(none)";
}

TEST(TypeLibraryKey, EachLevelOfTheRegistration) {
  const TLIBATTR library = Library(1, 0, 0, SYS_WIN32);
  const std::u16string id = std::u16string(u"TypeLib\\") + kId;
  EXPECT_EQ(Path(library, TypeLibKeyLevel::kLibrary), id);
  EXPECT_EQ(Path(library, TypeLibKeyLevel::kVersion), id + u"\\1.0");
  // A locale of zero still prints as "0", because appendHex always emits at least one digit.
  EXPECT_EQ(Path(library, TypeLibKeyLevel::kFile), id + u"\\1.0\\0\\win32");
}

// Versions and locale are lower-case hexadecimal without leading zeros.
TEST(TypeLibraryKey, NumbersAreLowerCaseHexadecimalWithoutLeadingZeros) {
  const std::u16string id = std::u16string(u"TypeLib\\") + kId;
  EXPECT_EQ(Path(Library(0x1F, 9, 0x409, SYS_WIN64), TypeLibKeyLevel::kFile),
            id + u"\\1f.9\\409\\win64");
  // The largest values: a WORD prints as four digits and an LCID as eight, which with the
  // terminator fills appendHex's nine-unit buffer.
  EXPECT_EQ(Path(Library(0xFFFF, 0, 0xFFFFFFFFu, SYS_MAC), TypeLibKeyLevel::kFile),
            id + u"\\ffff.0\\ffffffff\\mac");
  // Minor 0x10 prints as "10", so "2.10" is version 2.16 in decimal.
  EXPECT_EQ(Path(Library(2, 0x10, 0, SYS_WIN16), TypeLibKeyLevel::kFile), id + u"\\2.10\\0\\win16");
}

TEST(TypeLibraryKey, AnUnnamedSystemKindHasNoFileKey) {
  // Kinds 0 to 3 have names; 4 is past the table, so SystemKindName returns null.
  const TLIBATTR library = Library(1, 0, 0, static_cast<SYSKIND>(4));
  EXPECT_EQ(SystemKindName(library.syskind), nullptr);
  EXPECT_EQ(Path(library, TypeLibKeyLevel::kFile), u"(none)");
  // The version path stops before the system kind, so an unnamed kind does not affect it.
  EXPECT_NE(Path(library, TypeLibKeyLevel::kVersion), u"(none)");
}

// A path that does not fit, terminator included, is refused.
TEST(TypeLibraryKey, APathThatDoesNotFitIsRefused) {
  const TLIBATTR library = Library(1, 0, 0x409, SYS_WIN32);
  const std::u16string whole = Path(library, TypeLibKeyLevel::kFile);
  char16_t path[160];
  // Exactly the path plus its terminator: the last character is written at length size-1, where
  // length + 1 = size is still below the capacity size+1.
  EXPECT_TRUE(FormatTypeLibKey(kId, library, TypeLibKeyLevel::kFile, path, whole.size() + 1));
  EXPECT_EQ(std::u16string(path), whole);
  // One unit short: the check length + 1 >= capacity refuses the last character.
  EXPECT_FALSE(FormatTypeLibKey(kId, library, TypeLibKeyLevel::kFile, path, whole.size()));
  // A capacity of zero is refused before anything is written to `path`.
  EXPECT_FALSE(FormatTypeLibKey(kId, library, TypeLibKeyLevel::kFile, path, 0));
}

}  // namespace
}  // namespace platform
