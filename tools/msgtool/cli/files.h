// The files named on msgtool's command line. "-" is standard input for a
// module or catalog argument and for --input, standard output for --output.
// A file that cannot be used gives ToolError naming it ("standard input",
// "standard output" for "-") with the system's reason (strerror), the same
// words for every argument and option.
//
// InputStream holds the descriptor it opened (none for standard input) and
// closes it in its destructor; LineReader holds one buffer. OutputFile holds one open file
// descriptor. Contract:
// - The constructor only checks the target; nothing is opened for writing
//   until the first Write (or Commit).
// - A regular target (new or existing) is written to a temporary file beside
//   it, which Commit renames over the target with the target's permissions
//   (a new file's: 0666 less the umask). Without Commit (a failure, an
//   exception) the destructor closes and removes the temporary file and the
//   target stays as it was.
// - Standard output and targets that are not regular files (a device, a
//   pipe) are written directly.
// - Neither is copied nor moved; the destructors never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

// Commands hand their output to OutputFile in blocks of about this size:
// few writes, and memory bounded whatever the input.
inline constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

// How an input is named in an error line: "standard input" for "-".
std::string InputName(const std::string& path);

// ToolError unless at most one of `paths` is "-".
void RequireOneStandardInput(const std::vector<std::string>& paths);

// An input looked at before it is read: ToolError naming it when it does
// not exist or is a directory; its size when it is a regular file (0 for
// standard input, a pipe, a device).
std::uint64_t InputSize(const std::string& path);

// ToolError naming `path` with the system's reason unless it opens for
// reading ("-": standard input); a directory is refused.
void RequireReadable(const std::string& path);

// Whether `path` names a directory.
bool IsDirectory(const std::string& path);

// The whole of a file, or of standard input for "-", as common/whole_file.h
// reads any file; refuses a directory, an empty file and one larger than
// 256 MB.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// A file read as a stream, or standard input for "-".
class InputStream {
 public:
  explicit InputStream(const std::string& path);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;
  // Up to `size` bytes; 0 at the end; ToolError when reading fails.
  std::size_t Read(char* buffer, std::size_t size);
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  int m_fd;
};

// The lines of an input stream, read in large blocks into one buffer that
// keeps the unfinished last line between reads: a line is a view into it,
// valid until the next call.
class LineReader {
 public:
  explicit LineReader(InputStream& in);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  // The next line without its line break (LF, or CR LF), the last one also
  // without a final line break; false at the end. ToolError when reading
  // fails or a line is longer than 64 MB.
  bool Next(std::string_view& line);
  // The lines given so far.
  std::size_t Count() const { return m_count; }

 private:
  void Fill();
  InputStream& m_in;
  std::unique_ptr<char[]> m_buffer;
  std::size_t m_capacity, m_begin = 0, m_end = 0, m_count = 0;
  bool m_atEnd = false;
};

class OutputFile {
 public:
  // `path` empty or "-": standard output. Refuses, with exit status 2, a
  // target that is one of `inputs` (the same file by device and inode,
  // links included; "-" stands for standard input) or a directory.
  OutputFile(const std::string& path, const std::vector<std::string>& inputs);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void Write(std::string_view data);
  // Completes the output: the temporary file replaces the target.
  void Commit();

 private:
  // How the output reaches its target.
  enum class Target { kStandardOutput, kDirect, kReplace };
  void Open();
  std::string m_path, m_target, m_temporary;
  Target m_kind = Target::kStandardOutput;
  int m_fd = -1;
};

}  // namespace msgtool
