// Helpers for test programs that run under wine (see test_support.h).
#include "platform/win32/testing/test_support.h"

#include <objbase.h>
#include <windows.h>

#include <utility>

namespace platform::test_support {
namespace {

// Both helpers retype UTF-16 units rather than convert them; the pointer from W lives only as long
// as `text`, so it is passed straight into a call.
const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}
std::u16string U(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// Gives 0 on success, otherwise the thread's last error, which has to be read before any other
// platform call can replace it.
DWORD LastErrorOr(bool ok) { return ok ? 0 : ::GetLastError(); }

}  // namespace

HRESULT InitializeCom() { return ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
void UninitializeCom() { ::CoUninitialize(); }

namespace {
::DWORD WINAPI RunWork(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}
}  // namespace

bool RunOnThreads(const std::function<void()>& work, int count) {
  std::vector<Thread> threads;
  bool started = true;
  // Starting stops at the first refused thread, but every Thread in the vector is still joined
  // below; the refused one's Join does nothing.
  for (int i = 0; i < count && started; ++i) {
    // Growing the vector moves earlier Threads; that is harmless because each running thread holds
    // the heap address of its own function, not the Thread object.
    threads.emplace_back(work);
    started = threads.back().started();
  }
  for (Thread& thread : threads) thread.Join();
  return started;
}

Thread::Thread(std::function<void()> work)
    : m_work(std::make_unique<std::function<void()>>(std::move(work))) {
  // The function sits on the heap behind m_work, so the address handed to CreateThread stays the
  // same when this Thread is moved.
  m_handle = ::CreateThread(nullptr, 0, RunWork, m_work.get(), 0, nullptr);
}

Thread::Thread(Thread&& other) noexcept
    : m_work(std::move(other.m_work)), m_handle(other.m_handle) {
  // The moved-from Thread gives up the handle, so its destructor neither waits nor closes it.
  other.m_handle = nullptr;
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (m_handle == nullptr) return;
  ::WaitForSingleObject(static_cast<HANDLE>(m_handle), INFINITE);
  ::CloseHandle(static_cast<HANDLE>(m_handle));
  // Clearing the handle makes a second Join, and the destructor's Join, do nothing.
  m_handle = nullptr;
}

std::u16string ProgramFileName() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const ::DWORD n =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<::DWORD>(buffer.size()));
    if (n == 0) return {};
    // GetModuleFileNameW returns the buffer size when it cuts the path short; e.g. a 300-character
    // path in 260 units returns 260, and the buffer doubles to 520.
    if (n < buffer.size()) return U(buffer.data());
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string DirectoryOf(const std::u16string& path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

std::u16string SystemDirectory() {
  wchar_t buffer[MAX_PATH];
  const ::UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a copy, so it is treated as failure.
  return n == 0 || n >= MAX_PATH ? std::u16string() : U(buffer);
}

bool RunsUnderWow64() {
  ::BOOL wow64 = FALSE;
  return ::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64;
}

namespace {

// The run's own directory: made on first use, removed with what it holds
// when the program ends.
class RunDirectory {
 public:
  RunDirectory() {
    wchar_t buffer[MAX_PATH];
    const ::DWORD n = ::GetTempPathW(MAX_PATH, buffer);
    if (n == 0 || n >= MAX_PATH) return;
    // The temporary path ends with a separator, so names are appended directly; for process 1234
    // the first try is messages-test-1234-0.
    const std::u16string base = U(buffer) + u"messages-test-" + Number(::GetCurrentProcessId());
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
      const std::u16string path = base + u"-" + Number(attempt);
      if (::CreateDirectoryW(W(path), nullptr)) {
        m_path = path;
        return;
      }
      // Only a name clash moves on to the next suffix; any other error leaves the path empty, and
      // TempPath then returns empty.
      if (::GetLastError() != ERROR_ALREADY_EXISTS) return;
    }
  }
  ~RunDirectory() {
    if (!m_path.empty()) RemoveDirectoryTree(m_path);
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;
  const std::u16string& path() const { return m_path; }

 private:
  static std::u16string Number(unsigned long value) {
    std::u16string digits;
    // A do-while, so 0 yields "0" rather than an empty string; 205 gives 5, then 0, then 2, each
    // inserted at the front.
    do {
      digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
      value /= 10;
    } while (value != 0);
    return digits;
  }
  std::u16string m_path;
};

}  // namespace

std::u16string TempPath(const std::u16string& name) {
  // A function-local static: made on the first call, destroyed at program exit, which removes the
  // directory and all it holds.
  static const RunDirectory run;
  return run.path().empty() ? std::u16string() : run.path() + u"\\" + name;
}

DWORD CreateDirectoryPath(const std::u16string& path) {
  if (::CreateDirectoryW(W(path), nullptr)) return 0;
  const ::DWORD error = ::GetLastError();
  return error == ERROR_ALREADY_EXISTS ? 0 : error;
}

DWORD RemoveDirectoryTree(const std::u16string& path) {
  WIN32_FIND_DATAW found;
  ::HANDLE search = ::FindFirstFileW(W(path + u"\\*"), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = U(found.cFileName);
      // In a do-while, continue jumps to the FindNextFileW condition, so skipping . and .. still
      // advances the search.
      if (name == u"." || name == u"..") continue;
      const std::u16string child = path + u"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Errors below are ignored; the final RemoveDirectoryW reports failure if anything left
        // behind keeps the directory non-empty.
        RemoveDirectoryTree(child);
      } else {
        ::SetFileAttributesW(W(child), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(W(child));
      }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  return LastErrorOr(::RemoveDirectoryW(W(path)));
}

DWORD CopyFilePath(const std::u16string& from, const std::u16string& to) {
  // FALSE means an existing target is overwritten rather than kept.
  return LastErrorOr(::CopyFileW(W(from), W(to), FALSE));
}

DWORD DeleteFilePath(const std::u16string& path) { return LastErrorOr(::DeleteFileW(W(path))); }

bool FileExists(const std::u16string& path) {
  return ::GetFileAttributesW(W(path)) != INVALID_FILE_ATTRIBUTES;
}

ProcessResult RunProcess(const std::u16string& commandLine, DWORD timeoutMilliseconds) {
  ProcessResult result;
  // CreateProcessW may write into its command line, so it gets a mutable, null-terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    result.error = ::GetLastError();
    return result;
  }
  result.started = true;
  // On timeout the process is terminated with exit code 1 and waited for at most 5 seconds;
  // `finished` and `exitCode` keep their defaults.
  if (::WaitForSingleObject(process.hProcess, timeoutMilliseconds) == WAIT_OBJECT_0) {
    ::DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    result.finished = true;
    result.exitCode = code;
  } else {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

}  // namespace platform::test_support
