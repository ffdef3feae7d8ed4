// Whole files read into memory (whole_file.h): what each kind of file gives
// to each reader (Files::kRegular, Files::kAny), the limit checked on a
// regular file's size before it is read, a pipe read to its end, and a
// pipe refused by kRegular without waiting for a writer.
#include "common/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace common {
namespace {

class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::string(::testing::TempDir()) + "whole_file_XXXXXX";
    ASSERT_NE(::mkdtemp(m_dir.data()), nullptr);
  }
  void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
  std::string Path(const char* name) const { return m_dir + "/" + name; }

  std::string m_dir;
};

TEST_F(WholeFileTest, EachKindOfFileGivesItsBytesOrItsReason) {
  std::ofstream(Path("text")) << "abc";
  std::ofstream(Path("empty")).flush();
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  // A sparse file one byte past the limit: refused by its size, unread.
  std::ofstream(Path("large")).flush();
  ASSERT_EQ(::truncate(Path("large").c_str(), static_cast<off_t>(kMaxWholeFileBytes + 1)), 0);
  struct Case {
    const char* name;
    Files files;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"text", Files::kRegular, "abc", ""},
      {"text", Files::kAny, "abc", ""},
      {"empty", Files::kRegular, "", ""},
      {"missing", Files::kRegular, "", "No such file or directory"},
      {"missing", Files::kAny, "", "No such file or directory"},
      {"", Files::kRegular, "", "Is a directory"},  // the scratch directory itself
      {"", Files::kAny, "", "Is a directory"},
      {"pipe", Files::kRegular, "", "not a regular file"},  // no writer: must not wait
      {"large", Files::kRegular, "", "larger than 256 MB"},
      {"large", Files::kAny, "", "larger than 256 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.files == Files::kAny ? " (any)" : " (regular)"));
    const WholeFile file = ReadWholeFile(*c.name ? Path(c.name) : m_dir, c.files);
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), c.bytes);
    EXPECT_EQ(file.error, c.error);
  }
}

TEST_F(WholeFileTest, APipeIsReadToItsEnd) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string data(100000, 'x');  // more than a pipe holds at once
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ::close(ends[0]);
    const bool whole =
        ::write(ends[1], data.data(), data.size()) == static_cast<ssize_t>(data.size());
    ::_exit(whole ? 0 : 1);
  }
  ::close(ends[1]);
  const WholeFile file = ReadToEnd(ends[0]);
  ::close(ends[0]);
  EXPECT_EQ(file.error, "");
  EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), data);
}

}  // namespace
}  // namespace common
