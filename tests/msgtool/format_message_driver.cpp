// The platform's side of msgtool's differential test: FormatMessageW under
// wine on each request of a file, answered one line per request on standard
// output. (tests/msgtool/differential.py writes the requests and compares.)
//
//   format_message_driver REQUESTS MODULE...
//
// Request line, tab-separated:
//   MODULE-INDEX  ID  MAX-WIDTH  IGNORE-INSERTS(0/1)  COUNT  ARGUMENT...
// COUNT -1 passes a null argument array; each ARGUMENT is w:HEX (a string,
// UTF-16 units in four hex digits each), a:HEX (an ANSI string, its bytes in
// two hex digits each) or n:DECIMAL (a number, the array element's value).
// Answer line: "ok<TAB>HEX" (the text as UTF-16 units) or "err<TAB>CODE".
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/test_support.h"

namespace ts = platform::test_support;

namespace {

std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

template <typename Unit>
std::basic_string<Unit> FromHex(const std::string& hex, std::size_t digits) {
  std::basic_string<Unit> out;
  for (std::size_t i = 0; i + digits <= hex.size(); i += digits) {
    out += static_cast<Unit>(std::stoul(hex.substr(i, digits), nullptr, 16));
  }
  return out;
}

}  // namespace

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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = Split(line);
    if (f.size() < 5) {
      std::fprintf(stderr, "bad request: %s\n", line.c_str());
      return 2;
    }
    ts::MessageFormatCall call;
    call.maxWidth = static_cast<platform::DWORD>(std::stoul(f[2]));
    call.ignoreInserts = f[3] == "1";
    if (std::stol(f[4]) >= 0) {
      call.arguments.emplace();
      for (std::size_t i = 5; i < f.size(); ++i) {
        std::string value = f[i].substr(2);
        if (f[i][0] == 'w') {
          call.arguments->push_back(FromHex<char16_t>(value, 4));
        } else if (f[i][0] == 'a') {
          call.arguments->push_back(FromHex<char>(value, 2));
        } else {
          call.arguments->push_back(static_cast<std::intptr_t>(std::stoull(value)));
        }
      }
    }
    ts::FormattedMessage result =
        modules.at(std::stoul(f[0])).Format(static_cast<platform::DWORD>(std::stoul(f[1])), call);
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
