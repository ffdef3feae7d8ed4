// What the demo and the benchmarks, programs that run beside the module on
// the real platform, need of it beyond the module's calls: messages formatted
// from a module's message table, a DLL loaded for calling its exports.
// Everything here speaks char16_t text and the types of platform/types.h, so
// that the programs include no platform header. Built as the static library
// `platform_tool_support` (Windows builds only).
//
// Holders: MessageModule and Library own one loaded module each, freed on
// destruction; move-only, a moved-from holder owns nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace platform::tool_support {

// ---- Messages -----------------------------------------------------------------

// The text of message `messageId` from a module's message table, with the
// insertion strings %1, %2, ... replaced from `inserts`: FormatMessageW with
// FORMAT_MESSAGE_FROM_HMODULE and an argument array, the module loaded as a
// data file. On failure `ok` is false and `error` holds the last error.
struct FormattedMessage {
  bool ok = false;
  std::u16string text;
  DWORD error = 0;
};
FormattedMessage FormatModuleMessage(const std::u16string& modulePath, DWORD messageId,
                                     const std::vector<std::u16string>& inserts,
                                     WORD languageId = 0);

// One element of the argument array for typed insertion sequences: a string
// (%1, %1!s!), a number (%2!x!, %3!d!, ...) or an ANSI string (%1!S!,
// %1!hs!: bytes in the ANSI code page), passed as the formatter reads each
// sequence.
using MessageArgument = std::variant<std::u16string, std::intptr_t, std::string>;
// FormatModuleMessage with arguments of either kind.
FormattedMessage FormatModuleMessageWithArguments(const std::u16string& modulePath,
                                                  DWORD messageId,
                                                  const std::vector<MessageArgument>& arguments,
                                                  WORD languageId = 0);

// One FormatMessageW call with FORMAT_MESSAGE_FROM_HMODULE: the line width
// (the low byte of the flags, 0 to 255), FORMAT_MESSAGE_IGNORE_INSERTS, and
// an argument array, or none at all (a null array).
struct MessageFormatCall {
  DWORD maxWidth = 0;
  bool ignoreInserts = false;
  std::optional<std::vector<MessageArgument>> arguments;
  WORD languageId = 0;
};

// A module loaded as a data file (LoadLibraryExW, LOAD_LIBRARY_AS_DATAFILE)
// whose messages are formatted; freed on destruction. Move-only; `error`
// holds the last error of a failed load.
class MessageModule {
 public:
  explicit MessageModule(const std::u16string& path);
  ~MessageModule();
  MessageModule(MessageModule&& other) noexcept;
  MessageModule& operator=(MessageModule&& other) noexcept;
  MessageModule(const MessageModule&) = delete;
  MessageModule& operator=(const MessageModule&) = delete;

  bool loaded() const { return m_module != nullptr; }
  DWORD error() const { return m_error; }
  FormattedMessage Format(DWORD messageId, const MessageFormatCall& call) const;

 private:
  HMODULE m_module = nullptr;
  DWORD m_error = 0;
};

// ---- Libraries ------------------------------------------------------------------

// A DLL loaded for calling its exports (LoadLibraryW), freed on destruction.
// Move-only; `error` holds the last error of a failed load.
class Library {
 public:
  explicit Library(const std::u16string& path);
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  bool loaded() const { return m_module != nullptr; }
  DWORD error() const { return m_error; }
  HMODULE module() const { return m_module; }
  // The address of an export (GetProcAddress), null when missing.
  void* Export(const char* name) const;
  template <typename Function>
  Function Get(const char* name) const {
    return reinterpret_cast<Function>(Export(name));
  }

 private:
  HMODULE m_module = nullptr;
  DWORD m_error = 0;
};

}  // namespace platform::tool_support
