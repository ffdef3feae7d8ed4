// The platform's side of msgtool's benchmark: FormatMessageW under wine64
// formatting the benchmark's events (format_requests.h lines) from the
// module loaded as a data file, in a loop, timed. The arguments are prepared
// before timing, as msgtool's formatting step has them.
//
//   format_message_bench EVENTS MODULE [PASSES]
// prints: formatmessagew events=N passes=P seconds=S events_per_second=R
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/format_requests/format_requests_call.h"

namespace ts = platform::tool_support;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: format_message_bench EVENTS MODULE [PASSES]\n");
    return 2;
  }
  const int passes = argc > 3 ? std::atoi(argv[3]) : 1;
  std::string path = argv[2];
  ts::MessageModule module(std::u16string(path.begin(), path.end()));
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load %s\n", argv[2]);
    return 2;
  }
  std::ifstream in(argv[1]);
  std::vector<std::pair<platform::DWORD, ts::MessageFormatCall>> events;
  std::string line;
  while (std::getline(in, line)) {
    auto request = format_requests::Parse(line);
    if (!request) return 2;
    events.emplace_back(request->id, format_requests::CallOf(*request));
  }
  std::size_t failed = 0, units = 0;
  for (const auto& [id, call] : events) failed += module.Format(id, call).ok ? 0u : 1u;  // warm-up
  const auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < passes; ++p) {
    for (const auto& [id, call] : events) units += module.Format(id, call).text.size();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double total = static_cast<double>(events.size()) * passes;
  std::printf(
      "formatmessagew events=%zu passes=%d seconds=%.3f events_per_second=%.0f "
      "failed=%zu units=%zu\n",
      events.size(), passes, seconds, total / seconds, failed, units);
  return failed ? 1 : 0;
}
