// Helpers for test programs that run under wine against the real platform:
// COM, threads, files and processes, and the tool support of
// tool_support.h (messages from a module's table, a DLL loaded), which they
// reach through this namespace too. The programs include this header instead
// of the platform's own headers: everything here speaks char16_t text and
// the types of platform/types.h. Built as the static library
// `platform_test_support` (Windows builds only), which test programs alone
// link; it lives here because only platform/win32/ includes the platform's
// headers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/types.h"
#include "platform/win32/tool_support.h"

namespace platform::test_support {

using namespace platform::tool_support;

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
  bool started() const { return m_handle != nullptr; }
  void Join();

 private:
  std::unique_ptr<std::function<void()>> m_work;
  void* m_handle = nullptr;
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
// `name` in the run's own directory: a directory made new in the temporary
// directory (GetTempPathW) on first use, under a name no other run has, and
// removed with everything below it when the program ends. Empty when it
// cannot be made.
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
  DWORD error = 0;  // last error when it could not be started
};
ProcessResult RunProcess(const std::u16string& commandLine, DWORD timeoutMilliseconds = 60000);

}  // namespace platform::test_support
