// What the demo and the benchmarks, programs that run beside the module on
// the real platform, need of it beyond the module's calls: messages formatted
// from a module's message table, a DLL loaded for calling its exports.
// Everything here speaks char16_t text and the types of platform/types.h, so
// that the programs include no platform header. Built as the static library
// `platform_tool_support` (Windows builds only).
//
// Holders: LoadedModule owns one loaded module, freed on destruction;
// MessageModule and Library are one each.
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
FormattedMessage FormatModuleMessageWithArguments(const std::u16string& modulePath, DWORD messageId,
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

// A call made ready once for MessageModule::FormatInto, as a loop that times
// the platform's formatter alone needs it: the flags and the argument array
// (strings by address, numbers by value). The array points into the call's
// strings: the call must outlive it and keep them where they are.
struct PreparedFormatCall {
  DWORD flags = 0;
  WORD languageId = 0;
  std::optional<std::vector<std::uintptr_t>> arguments;  // nothing: a null array
};
PreparedFormatCall Prepare(const MessageFormatCall& call);

// ---- Loaded modules -------------------------------------------------------------

// A module the program loads: to call its code (LoadLibraryW), or as a data
// file whose resources are read (LoadLibraryExW, LOAD_LIBRARY_AS_DATAFILE).
// Holds it until destruction (FreeLibrary); move-only, a moved-from holder
// holds nothing. `error` holds the last error of a failed load.
enum class LoadAs { kCode, kDataFile };
class LoadedModule {
 public:
  LoadedModule(const std::u16string& path, LoadAs loadAs);
  ~LoadedModule();
  LoadedModule(LoadedModule&& other) noexcept;
  LoadedModule& operator=(LoadedModule&& other) noexcept;
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool loaded() const { return m_module != nullptr; }
  DWORD error() const { return m_error; }
  HMODULE module() const { return m_module; }

 private:
  HMODULE m_module = nullptr;
  DWORD m_error = 0;
};

// A module loaded as a data file whose messages are formatted.
class MessageModule {
 public:
  explicit MessageModule(const std::u16string& path) : m_module(path, LoadAs::kDataFile) {}
  bool loaded() const { return m_module.loaded(); }
  DWORD error() const { return m_module.error(); }
  FormattedMessage Format(DWORD messageId, const MessageFormatCall& call) const;
  // The bare FormatMessageW call, nothing else: the text into `buffer` (of
  // `capacity` units); its length, or 0 when the call fails.
  DWORD FormatInto(DWORD messageId, const PreparedFormatCall& call, char16_t* buffer,
                   DWORD capacity) const;

 private:
  LoadedModule m_module;
};

// ---- Libraries ------------------------------------------------------------------

// A DLL loaded for calling its exports.
class Library {
 public:
  explicit Library(const std::u16string& path) : m_module(path, LoadAs::kCode) {}
  bool loaded() const { return m_module.loaded(); }
  DWORD error() const { return m_module.error(); }
  HMODULE module() const { return m_module.module(); }
  // The address of an export (GetProcAddress), null when missing.
  void* Export(const char* name) const;
  template <typename Function>
  Function Get(const char* name) const {
    return reinterpret_cast<Function>(Export(name));
  }

 private:
  LoadedModule m_module;
};

}  // namespace platform::tool_support
