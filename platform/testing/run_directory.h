// A directory of a test run's own on the host: made new in the system's
// temporary directory ($TMPDIR, else /tmp) under a name no other run has
// (mkdtemp), and removed with everything below it when the object goes. Test
// programs write their files there, so that runs from two clones at once
// never meet. Host test programs alone (POSIX).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace platform::testing {

class RunDirectory {
 public:
  // `prefix` begins the directory's name; six characters of mkdtemp end it.
  explicit RunDirectory(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("cannot make a directory " + pattern);
    }
    m_path = name.data();
  }
  ~RunDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  RunDirectory(const RunDirectory&) = delete;
  RunDirectory& operator=(const RunDirectory&) = delete;

  const std::string& Path() const { return m_path; }
  // `name` in the directory.
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace platform::testing
