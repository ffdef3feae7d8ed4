// Helpers for test programs that run under wine against the real platform.
// The programs include this header instead of the platform's own headers:
// everything here speaks char16_t text and the types of platform/types.h.
// Built as the static library `platform_test_support` (Windows builds only).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"

namespace platform::test_support {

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

  bool loaded() const { return module_ != nullptr; }
  DWORD error() const { return error_; }
  FormattedMessage Format(DWORD messageId, const MessageFormatCall& call) const;

 private:
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

// ---- COM ----------------------------------------------------------------------

// CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) on the calling thread.
HRESULT InitializeCom();
void UninitializeCom();

// ---- Threads ------------------------------------------------------------------

// Runs `work` on `count` new threads at once (CreateThread) and waits for all
// of them; false when a thread could not be started (those started are still
// waited for).
bool RunOnThreads(const std::function<void()>& work, int count);

// A thread (CreateThread) that runs `work` from construction; Join() waits for
// it, and so does the destructor when Join() was not called. Move-only; the
// cross builds' thread model has no std::thread. started() is false when the
// platform refused the thread, and then `work` never runs.
class Thread {
 public:
  explicit Thread(std::function<void()> work);
  ~Thread();
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&&) = delete;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  bool started() const { return handle_ != nullptr; }
  void Join();

 private:
  std::unique_ptr<std::function<void()>> work_;
  void* handle_ = nullptr;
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

  bool loaded() const { return module_ != nullptr; }
  DWORD error() const { return error_; }
  HMODULE module() const { return module_; }
  // The address of an export (GetProcAddress), null when missing.
  void* Export(const char* name) const;
  template <typename Function>
  Function Get(const char* name) const {
    return reinterpret_cast<Function>(Export(name));
  }

 private:
  HMODULE module_ = nullptr;
  DWORD error_ = 0;
};

// ---- Files and processes ------------------------------------------------------

// The full path of the running program (GetModuleFileNameW(nullptr)).
std::u16string ProgramFileName();
// The directory part of a path, without its trailing separator.
std::u16string DirectoryOf(const std::u16string& path);
// The system directory (GetSystemDirectoryW), e.g. for regsvr32.exe.
std::u16string SystemDirectory();
// Whether this 32-bit program runs on a 64-bit system (IsWow64Process).
bool RunsUnderWow64();
// A fresh temporary directory path (GetTempPathW) with `name` appended.
std::u16string TempPath(const std::u16string& name);

// Each returns 0 on success or the last error.
DWORD CreateDirectoryPath(const std::u16string& path);  // existing counts as success
DWORD RemoveDirectoryTree(const std::u16string& path);  // files and sub-directories too
DWORD CopyFilePath(const std::u16string& from, const std::u16string& to);  // overwrites
DWORD DeleteFilePath(const std::u16string& path);
bool FileExists(const std::u16string& path);

// Runs a command line (CreateProcessW) and waits for its exit.
struct ProcessResult {
  bool started = false;
  bool finished = false;  // false when it outlived the timeout (it is then terminated)
  DWORD exitCode = 0;
  DWORD error = 0;        // last error when it could not be started
};
ProcessResult RunProcess(const std::u16string& commandLine, DWORD timeoutMilliseconds = 60000);

}  // namespace platform::test_support
