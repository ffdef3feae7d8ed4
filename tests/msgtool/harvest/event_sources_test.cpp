// The event sources of a module (event_sources.h): the product's own
// registration declares its log's sources, each naming the module file on
// this system whatever that file is called; a module without a registration
// script declares none.
#include "tools/msgtool/harvest/event_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/testing/emulation.h"
#include "resources/registered_names.h"
#include "tests/msgtool/harvest/test_files.h"

namespace msgtool::harvest {
namespace {

namespace registered = messages::registered;

pe::Image Module(const char* path) { return pe::Image::FromBytes(test::ReadFile(path)); }

// The product's sources as "LOG\SOURCE -> files", in the script's order.
std::vector<std::string> Expected(const std::string& hostPath) {
  const std::u16string logKey = registered::kLogKey;
  const std::u16string log = logKey.substr(logKey.rfind(u'\\') + 1);
  std::vector<std::string> lines;
  for (const char16_t* source : registered::kEventSources)
    lines.push_back(common::Utf16ToUtf8(log + u"\\" + source) + " -> " + hostPath);
  return lines;
}

std::vector<std::string> Lines(const std::vector<EventSource>& sources) {
  std::vector<std::string> lines;
  for (const EventSource& source : sources) {
    EXPECT_EQ(source.origin, SourceOrigin::kModule);
    EXPECT_TRUE(source.parameterFiles.empty());
    std::string line = common::Utf16ToUtf8(source.log + u"\\" + source.name) + " ->";
    for (const MessageFileName& file : source.messageFiles) {
      line += file.form == MessageFileName::PathForm::kHost
                  ? " " + file.hostPath
                  : " windows:" + common::Utf16ToUtf8(file.windowsPath);
    }
    lines.push_back(line);
  }
  return lines;
}

TEST(ModuleEventSourcesTest, TheProductNamesItsOwnFileForEachSource) {
  struct Case {
    const char* module;
    std::string hostPath;  // the module's file as the command line names it
  };
  const Case cases[] = {
      {MESSAGES_PRODUCT_DLL_X86, "/opt/agent/Messages.dll"},
      {MESSAGES_PRODUCT_DLL_X64, "relative dir/Renamed Messages.DLL"},
      {MESSAGES_PRODUCT_DLL_X86, "-"},              // standard input
      {MESSAGES_PRODUCT_DLL_X86, "/opt/\xFF.dll"},  // no UTF-8 name to install it as
      {MESSAGES_PRODUCT_DLL_X86, "/opt/agent/"},    // no file name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostPath);
    const std::optional<std::vector<EventSource>> sources =
        EventSourcesOfModule(Module(c.module), c.hostPath);
    ASSERT_TRUE(sources.has_value());
    std::vector<std::string> lines = Lines(*sources);
    std::vector<std::string> expected = Expected(c.hostPath);
    // Harvest gives the keys in the registry's order, not the script's.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(platform::testing::Held().keys, 0);
  }
}

TEST(ModuleEventSourcesTest, AModuleWithoutARegistrationScriptHasNone) {
  EXPECT_FALSE(EventSourcesOfModule(Module(MESSAGES_EMPTY_SERVER_DLL), "EmptyServer.dll"));
}

}  // namespace
}  // namespace msgtool::harvest
