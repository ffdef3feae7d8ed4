// Windows paths found on a copy of the Windows volume (windows_paths.h): the
// default environment of a Windows installation, a path's drive,
// \SystemRoot\ or bare file name made relative to the volume, and each
// component matched ignoring case against the directory's entries, read once
// per directory.

#include "tools/msgtool/core/windows_paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "common/case_fold.h"
#include "common/utf8.h"

namespace msgtool {

const EnvironmentDefault kWindowsEnvironment[12] = {
    {u"SystemRoot", u"C:\\Windows"},
    {u"windir", u"C:\\Windows"},
    {u"SystemDrive", u"C:"},
    {u"ProgramFiles", u"C:\\Program Files"},
    {u"ProgramW6432", u"C:\\Program Files"},
    {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
    {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
    {u"CommonProgramW6432", u"C:\\Program Files\\Common Files"},
    {u"CommonProgramFiles(x86)", u"C:\\Program Files (x86)\\Common Files"},
    {u"ProgramData", u"C:\\ProgramData"},
    {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
    {u"PUBLIC", u"C:\\Users\\Public"},
};

namespace {

// The Windows directory and the system directory, below the volume.
constexpr std::u16string_view kWindowsDirectory = u"Windows\\";
constexpr std::u16string_view kSystemDirectory = u"Windows\\System32\\";

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && common::EqualNoCase(text.substr(0, prefix.size()), prefix);
}

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// The path relative to the volume's root directory, '\' between components.
std::u16string VolumeRelative(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  std::u16string_view rest = path;
  for (std::u16string_view prefix : {u"\\??\\", u"\\\\?\\"}) {
    if (StartsWithNoCase(rest, prefix)) rest.remove_prefix(prefix.size());
  }
  if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == u':') {
    rest.remove_prefix(2);
    return std::u16string(rest);
  }
  if (StartsWithNoCase(rest, u"\\SystemRoot\\"))
    return std::u16string(kWindowsDirectory) + std::u16string(rest.substr(12));
  if (!rest.empty() && rest.front() == u'\\') return std::u16string(rest);
  // A bare file name is searched in the system directory, as the loader
  // does; a relative path with directories is taken from the Windows
  // directory, as the platform's service entries write it.
  if (rest.find(u'\\') == std::u16string_view::npos)
    return std::u16string(kSystemDirectory) + std::u16string(rest);
  return std::u16string(kWindowsDirectory) + std::u16string(rest);
}

}  // namespace

std::u16string ExpandWindowsEnvironment(std::u16string_view text) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t open = text.find(u'%', at);
    std::size_t close = open == std::u16string_view::npos ? open : text.find(u'%', open + 1);
    if (close == std::u16string_view::npos) break;
    out.append(text.substr(at, open - at));
    std::u16string_view name = text.substr(open + 1, close - open - 1);
    const EnvironmentDefault* match = nullptr;
    for (const EnvironmentDefault& entry : kWindowsEnvironment) {
      if (common::EqualNoCase(entry.name, name)) match = &entry;
    }
    if (match) {
      out.append(match->value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

const std::vector<std::string>& WindowsVolume::Entries(const std::string& directory) {
  auto found = m_entries.find(directory);
  if (found != m_entries.end()) return found->second;
  std::vector<std::string>& names = m_entries[directory];
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace_back(entry->d_name);
  return names;
}

std::optional<std::string> WindowsVolume::Find(std::u16string_view windowsPath) {
  const std::u16string relative = VolumeRelative(std::u16string(windowsPath));
  std::vector<std::u16string> components;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find(u'\\', start);
    if (end == std::u16string::npos) end = relative.size();
    std::u16string component = relative.substr(start, end - start);
    if (component == u"..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != u".") {
      components.push_back(std::move(component));
    }
    start = end + 1;
  }
  if (components.empty()) return std::nullopt;
  std::string path = m_root;
  for (const std::u16string& component : components) {
    const std::string exact = common::Utf16ToUtf8(component);
    const std::vector<std::string>& names = Entries(path);
    const std::string* match = nullptr;
    for (const std::string& name : names) {
      if (name == exact) {
        match = &name;
        break;
      }
      std::u16string wide;
      if (!match && common::Utf8ToUtf16(name, wide) && common::EqualNoCase(wide, component))
        match = &name;
    }
    if (!match) return std::nullopt;
    path += "/" + *match;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return path;
}

}  // namespace msgtool
