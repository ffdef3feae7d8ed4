// The files named on msgtool's command line. "-" is standard input for a
// module or catalog argument and for --input, standard output for --output.
// A file that cannot be used gives ToolError naming it ("standard input",
// "standard output" for "-") with the system's reason (strerror), the same
// words for every argument and option.
//
// InputStream holds the descriptor it opened (none for standard input) and
// closes it in its destructor. OutputFile holds one open file descriptor.
// Contract:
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

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

// How an input is named in an error line: "standard input" for "-".
std::string InputName(const std::string& path);

// ToolError unless at most one of `paths` is "-".
void RequireOneStandardInput(const std::vector<std::string>& paths);

// The whole of a file, or of standard input for "-"; refuses a directory, an
// empty file and one larger than 256 MB.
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
