// The platform's side of msgtool's differential test: FormatMessageW under
// wine on each request of a file (format_requests.h), answered one line per
// request on standard output: "ok<TAB>HEX" (the text as UTF-16 units in four
// hex digits each) or "err<TAB>CODE" (the last error).
//
//   format_message_driver REQUESTS MODULE...
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/testing/test_support.h"
#include "tests/msgtool/differential/format_requests_call.h"

namespace ts = platform::test_support;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: format_message_driver REQUESTS MODULE...\n");
    return 2;
  }
  std::vector<ts::MessageModule> modules;
  for (int i = 2; i < argc; ++i) {
    std::string path = argv[i];
    modules.emplace_back(std::u16string(path.begin(), path.end()));
    if (!modules.back().loaded()) {
      std::fprintf(stderr, "cannot load %s: error %lu\n", argv[i],
                   static_cast<unsigned long>(modules.back().error()));
      return 2;
    }
  }
  std::ifstream requests(argv[1]);
  if (!requests) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  std::string line;
  while (std::getline(requests, line)) {
    std::optional<format_requests::Request> request = format_requests::Parse(line);
    if (!request || request->module >= modules.size()) {
      std::fprintf(stderr, "bad request: %s\n", line.c_str());
      return 2;
    }
    ts::MessageFormatCall call = format_requests::CallOf(*request);
    ts::FormattedMessage result = modules[request->module].Format(request->id, call);
    if (result.ok) {
      std::string hex;
      char unit[8];
      for (char16_t c : result.text) {
        std::snprintf(unit, sizeof unit, "%04x", static_cast<unsigned>(c));
        hex += unit;
      }
      std::printf("ok\t%s\n", hex.c_str());
    } else {
      std::printf("err\t%lu\n", static_cast<unsigned long>(result.error));
    }
    std::fflush(stdout);  // a request that brings the platform down shows as the first unanswered
  }
  return 0;
}
