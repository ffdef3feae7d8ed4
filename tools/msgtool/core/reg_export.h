// A registry export (.reg file) read back as data: the keys and values that
// the platform's registry editor and `reg export` write, in either of their
// two forms:
//   "Windows Registry Editor Version 5.00"  UTF-16LE with a byte order mark
//                                           (also read as UTF-8 without one)
//   "REGEDIT4"                              8-bit text in the ANSI code page
//                                           (1252)
// Lines: [KEY] opens a key, [-KEY] deletes one with everything below it;
// "NAME"=... or @=... sets a value ("NAME"=- deletes it): a quoted string
// (REG_SZ), dword:XXXXXXXX, hex:BYTES (REG_BINARY) or hex(T):BYTES (type T),
// the bytes two hex digits each, separated by commas, continued on the next
// line after a trailing backslash; ';' starts a comment line.
//
// The values come out as the registry holds them: string data as UTF-16LE
// with its terminator, whatever the file's form (REGEDIT4's hex(1), hex(2)
// and hex(7) bytes are ANSI text and are converted).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

// A file that is not a registry export, or a line that cannot be read:
// "line N: what is wrong".
class RegExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Registry value types the export forms name.
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegExpandSz = 2;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegMultiSz = 7;

struct RegValue {
  std::u16string name;  // empty for the default value (@)
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct RegKey {
  std::u16string path;  // as written between the brackets
  std::vector<RegValue> values;
};

// The keys in the order the file first opens them, with the values they hold
// once every line is applied (a key opened twice gathers both blocks' values;
// deletions remove what earlier lines set). Raises RegExportError.
std::vector<RegKey> ReadRegExport(std::string_view bytes);

// The text of a REG_SZ or REG_EXPAND_SZ value, up to its first terminator;
// none for other types.
std::optional<std::u16string> RegValueText(const RegValue& value);

}  // namespace msgtool
