// The command line's one file layer (files.h): inputs opened by name or as
// standard input, read whole or line by line within their bounds; outputs
// written to a temporary file beside the target and renamed over it on
// Commit, written directly to standard output, devices and pipes; every
// failure a ToolError that names the file and gives the system's reason.

#include "tools/msgtool/cli/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/whole_file.h"
#include "tools/msgtool/cli/command.h"

namespace msgtool {

namespace {

constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
// What LineReader reads at once: large enough that system calls cost
// little, small enough to stay in the processor's cache.
constexpr std::size_t kLineReadBytes = std::size_t{256} << 10;
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

bool IsStandardStream(const std::string& path) { return path.empty() || path == "-"; }

[[noreturn]] void FailWithErrno(const std::string& name, int error) {
  throw ToolError(name, std::strerror(error));
}

// The file's identity, or false when it does not exist (or cannot be
// examined); "-" is standard input.
bool Identify(const std::string& path, struct stat& info) {
  return (path == "-" ? ::fstat(STDIN_FILENO, &info) : ::stat(path.c_str(), &info)) == 0;
}

// An open descriptor for reading `path` (standard input for "-"); refuses a
// directory with the system's words for it.
int OpenForReading(const std::string& path, const std::string& name) {
  int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) FailWithErrno(name, errno);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    if (fd != STDIN_FILENO) ::close(fd);
    FailWithErrno(name, EISDIR);
  }
  return fd;
}

std::size_t ReadSome(int fd, char* buffer, std::size_t size, const std::string& name) {
  while (true) {
    ssize_t got = ::read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) FailWithErrno(name, errno);
  }
}

void WriteAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(name, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(put));
  }
}

mode_t NewFileMode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

std::string InputName(const std::string& path) {
  return IsStandardStream(path) ? kStandardInput : path;
}

void RequireOneStandardInput(const std::vector<std::string>& paths) {
  std::size_t count = 0;
  for (const std::string& path : paths) count += path == "-";
  if (count > 1) {
    throw ToolError(kStandardInput,
                    "named by more than one argument ('-'); it can be read only once");
  }
}

std::uint64_t InputSize(const std::string& path) {
  if (path == "-") return 0;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) FailWithErrno(path, errno);
  if (S_ISDIR(info.st_mode)) FailWithErrno(path, EISDIR);
  return S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void RequireReadable(const std::string& path) {
  const int fd = OpenForReading(path, InputName(path));
  if (fd != STDIN_FILENO) ::close(fd);
}

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  common::WholeFile file = path == "-" ? common::ReadToEnd(STDIN_FILENO)
                                       : common::ReadWholeFile(path, common::Files::kAny);
  if (!file.error.empty()) throw ToolError(InputName(path), file.error);
  if (file.bytes.empty()) throw ToolError(InputName(path), "empty");
  return std::move(file.bytes);
}

InputStream::InputStream(const std::string& path)
    : m_name(InputName(path)), m_fd(OpenForReading(path, m_name)) {}

InputStream::~InputStream() {
  if (m_fd != STDIN_FILENO) ::close(m_fd);
}

std::size_t InputStream::Read(char* buffer, std::size_t size) {
  return ReadSome(m_fd, buffer, size, m_name);
}

LineReader::LineReader(InputStream& in)
    : m_in(in), m_buffer(new char[kLineReadBytes]), m_capacity(kLineReadBytes) {}

bool LineReader::Next(std::string_view& line) {
  while (true) {
    const char* start = m_buffer.get() + m_begin;
    const std::size_t available = m_end - m_begin;
    const auto* end = static_cast<const char*>(std::memchr(start, '\n', available));
    if (end == nullptr) {
      if (!m_atEnd) {
        Fill();
        continue;
      }
      if (available == 0) return false;
      end = start + available;
    }
    const auto length = static_cast<std::size_t>(end - start);
    m_begin += std::min(length + 1, available);
    line = std::string_view(start, length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++m_count;
    return true;
  }
}

// Moves the unfinished line to the front and reads after it, growing the
// buffer when the line fills it.
void LineReader::Fill() {
  const std::size_t unfinished = m_end - m_begin;
  if (unfinished > kMaxLineBytes)
    throw ToolError(m_in.Name(), "line " + std::to_string(m_count + 1) + " longer than 64 MB");
  if (m_begin != 0) std::memmove(m_buffer.get(), m_buffer.get() + m_begin, unfinished);
  m_begin = 0;
  m_end = unfinished;
  if (m_end == m_capacity) {
    std::unique_ptr<char[]> larger(new char[m_capacity * 2]);
    std::memcpy(larger.get(), m_buffer.get(), m_end);
    m_buffer = std::move(larger);
    m_capacity *= 2;
  }
  const std::size_t got = m_in.Read(m_buffer.get() + m_end, m_capacity - m_end);
  m_end += got;
  m_atEnd = got == 0;
}

OutputFile::OutputFile(const std::string& path, const std::vector<std::string>& inputs)
    : m_path(IsStandardStream(path) ? kStandardOutput : path) {
  if (IsStandardStream(path)) {
    m_fd = STDOUT_FILENO;
    return;
  }
  struct stat target {};
  if (!Identify(path, target)) {
    m_kind = Target::kReplace;
    m_target = path;
    return;
  }
  for (const std::string& input : inputs) {
    struct stat info {};
    if (Identify(input, info) && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
      std::string other = input == "-" ? "standard input" : "the input " + input;
      throw ToolError(path, "the same file as " + other + "; write the output elsewhere");
    }
  }
  if (S_ISDIR(target.st_mode)) FailWithErrno(path, EISDIR);
  if (!S_ISREG(target.st_mode)) {
    m_kind = Target::kDirect;
    m_target = path;
    return;
  }
  // A link's file is replaced, not the link.
  m_kind = Target::kReplace;
  char resolved[PATH_MAX];
  m_target = ::realpath(path.c_str(), resolved) ? resolved : path;
}

OutputFile::~OutputFile() {
  if (m_fd >= 0 && m_fd != STDOUT_FILENO) ::close(m_fd);
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
}

void OutputFile::Open() {
  if (m_kind == Target::kDirect) {
    m_fd = ::open(m_target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (m_fd < 0) FailWithErrno(m_path, errno);
    return;
  }
  std::size_t slash = m_target.rfind('/');
  std::string directory = slash == std::string::npos ? "" : m_target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
  const std::string pattern = directory + "." + name + ".XXXXXX";
  std::string temporary = pattern;
  m_fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (m_fd < 0) {
    const int error = errno;
    // Where the target exists, what failed is the temporary file beside it
    // (a directory of the system's, such as /proc): name that file.
    struct stat existing {};
    if (::stat(m_target.c_str(), &existing) != 0) FailWithErrno(m_path, error);
    throw ToolError(m_path, "cannot create the temporary file " + pattern +
                                " beside it: " + std::strerror(error));
  }
  m_temporary = temporary;
}

void OutputFile::Write(std::string_view data) {
  if (m_fd < 0) Open();
  WriteAll(m_fd, data, m_path);
}

void OutputFile::Commit() {
  if (m_fd < 0) Open();
  if (m_kind != Target::kReplace) return;
  struct stat existing {};
  mode_t mode = ::stat(m_target.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
  if (::fchmod(m_fd, mode) != 0) FailWithErrno(m_path, errno);
  int fd = m_fd;
  m_fd = -1;
  if (::close(fd) != 0) FailWithErrno(m_path, errno);
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) FailWithErrno(m_path, errno);
  m_temporary.clear();
}

}  // namespace msgtool
