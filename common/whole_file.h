// A whole file read into memory, the one home of that reading: the PE
// reader, msgtool's catalog reader and msgtool's command line take files
// through it. POSIX: the host's tools alone include it.
//
// The rule, for every reader:
// - The file is read through the system's read() to its end, at most
//   kMaxWholeFileBytes: a larger file is refused ("larger than 256 MB"), a
//   regular one before it is read.
// - A directory is refused with the system's words for it (EISDIR).
// - Files::kRegular refuses everything but a regular file ("not a regular
//   file"), checked on the opened file, which is opened without waiting: a
//   file the tool finds by itself (a message file under a Windows volume) is
//   never a pipe or a device that could block it. Files::kAny reads pipes and
//   devices as well: the files a user names.
// - Every other failure is the system's words for it (strerror).
// - An empty file is read as no bytes; whether that is an error is the
//   caller's to say.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace common {

inline constexpr std::size_t kMaxWholeFileBytes = std::size_t{256} << 20;

// Which files a reader takes.
enum class Files { kAny, kRegular };

struct WholeFile {
  std::vector<std::uint8_t> bytes;
  std::string error;  // why the file could not be read; empty when it was
};

// The rest of the open descriptor `fd`, by the rule above.
inline WholeFile ReadToEnd(int fd) {
  WholeFile file;
  const std::string tooLarge = "larger than " + std::to_string(kMaxWholeFileBytes >> 20) + " MB";
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      file.error = std::strerror(EISDIR);
      return file;
    }
    if (S_ISREG(info.st_mode)) {
      if (static_cast<std::uint64_t>(info.st_size) > kMaxWholeFileBytes) {
        file.error = tooLarge;
        return file;
      }
      file.bytes.reserve(static_cast<std::size_t>(info.st_size));
    }
  }
  std::uint8_t chunk[std::size_t{1} << 16];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      file.error = std::strerror(errno);
      file.bytes.clear();
      return file;
    }
    if (got == 0) return file;
    if (file.bytes.size() + static_cast<std::size_t>(got) > kMaxWholeFileBytes) {
      file.error = tooLarge;
      file.bytes.clear();
      return file;
    }
    file.bytes.insert(file.bytes.end(), chunk, chunk + got);
  }
}

// The file at `path` by the rule above ("-" is a file of that name).
inline WholeFile ReadWholeFile(const std::string& path, Files files) {
  const int flags = O_RDONLY | O_CLOEXEC | (files == Files::kRegular ? O_NONBLOCK : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return {{}, std::strerror(errno)};
  WholeFile file;
  struct stat info {};
  if (files == Files::kRegular) {
    if (::fstat(fd, &info) != 0) {
      file.error = std::strerror(errno);
    } else if (S_ISDIR(info.st_mode)) {
      file.error = std::strerror(EISDIR);
    } else if (!S_ISREG(info.st_mode)) {
      file.error = "not a regular file";
    } else if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      file.error = std::strerror(errno);
    }
  }
  if (file.error.empty()) file = ReadToEnd(fd);
  ::close(fd);
  return file;
}

}  // namespace common
