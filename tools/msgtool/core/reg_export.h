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
// The keys come out in the registry's one model (platform/registry_key.h),
// their values as the registry holds them: string data as UTF-16LE with its
// terminator, whatever the file's form (REGEDIT4's hex(1), hex(2) and hex(7)
// bytes are ANSI text and are converted).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry_key.h"

namespace msgtool {

// A file that is not a registry export, or a line that cannot be read:
// "line N: what is wrong".
class RegExportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The keys in the order the file first opens them, with the values they hold
// once every line is applied (a key opened twice gathers both blocks' values;
// deletions remove what earlier lines set). Raises RegExportError.
std::vector<platform::RegistryKey> ReadRegExport(std::string_view bytes);

}  // namespace msgtool
