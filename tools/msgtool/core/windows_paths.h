// Windows paths as a registry export names files (an event source's
// EventMessageFile), found on a copy of the Windows volume on this system.
//
// Environment variables are expanded from the defaults of a Windows
// installation on drive C: (kWindowsEnvironment), names compared ignoring
// case; a %NAME% that is not among them stays as written, as the platform's
// expansion leaves an unknown name.
//
// A path is found below the volume's directory as Windows would find it:
// the drive letter ("C:\", or "\??\C:\") stands for the volume, "\SystemRoot\"
// for the Windows directory, a bare file name for a file of the system
// directory (System32); each component is matched ignoring case (an exact
// match first), '/' and '\' both separate components.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace msgtool {

struct EnvironmentDefault {
  std::u16string_view name;
  std::u16string_view value;
};
// SystemRoot and windir C:\Windows, SystemDrive C:, ProgramFiles and
// ProgramW6432 C:\Program Files, ProgramFiles(x86) C:\Program Files (x86),
// CommonProgramFiles and its (x86) and W6432 forms, ProgramData and
// ALLUSERSPROFILE C:\ProgramData, PUBLIC C:\Users\Public.
extern const EnvironmentDefault kWindowsEnvironment[12];

// `text` with each %NAME% of kWindowsEnvironment replaced by its value.
std::u16string ExpandWindowsEnvironment(std::u16string_view text);

// A copy of a Windows volume: a directory of this system.
class WindowsVolume {
 public:
  explicit WindowsVolume(std::string root) : m_root(std::move(root)) {}
  const std::string& Root() const { return m_root; }

  // The file `windowsPath` (expanded already) names, as a path of this
  // system; none when no file answers to it.
  std::optional<std::string> Find(std::u16string_view windowsPath);

 private:
  // The entries of a directory of this system (cached: a registry names the
  // same directories again and again).
  const std::vector<std::string>& Entries(const std::string& directory);
  std::string m_root;
  std::map<std::string, std::vector<std::string>> m_entries;
};

}  // namespace msgtool
