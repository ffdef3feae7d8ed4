// The platform's side of msgtool's benchmark: the bare FormatMessageW loop
// under wine64 over the benchmark's events (format_requests.h lines). The
// module is loaded once as a data file and every call's flags and argument
// array are built before timing, so that a timed pass is nothing but one
// FormatMessageW call per event into one preallocated buffer (and the sum
// of the lengths, which checks that every pass does the same work).
//
//   format_message_bench EVENTS MODULE [PASSES [LANGUAGE]]
// LANGUAGE is FormatMessageW's language identifier (default 0: the
// platform's search through neutral, the thread's and the user's language).
// prints: formatmessagew events=N passes=P seconds=BEST events_per_second=R
//         failed=F units=U
// where BEST is the fastest pass and U the UTF-16 units one pass writes.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/best_of_passes.h"
#include "tests/msgtool/differential/format_requests_call.h"

namespace ts = platform::tool_support;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: format_message_bench EVENTS MODULE [PASSES [LANGUAGE]]\n");
    return 2;
  }
  const int passes = bench::PassesArgument(argc, argv, 3);
  const auto language =
      static_cast<platform::WORD>(argc > 4 ? std::strtoul(argv[4], nullptr, 0) : 0);
  std::string path = argv[2];
  ts::MessageModule module(std::u16string(path.begin(), path.end()));
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load %s\n", argv[2]);
    return 2;
  }
  // The calls first, all of them: the prepared argument arrays point into
  // their strings, which must not move afterwards.
  std::vector<platform::DWORD> ids;
  std::vector<ts::MessageFormatCall> calls;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    auto request = format_requests::Parse(line);
    if (!request) return 2;
    ids.push_back(request->id);
    calls.push_back(format_requests::CallOf(*request));
    calls.back().languageId = language;
  }
  std::vector<ts::PreparedFormatCall> prepared;
  prepared.reserve(calls.size());
  for (const ts::MessageFormatCall& call : calls) prepared.push_back(ts::Prepare(call));

  std::vector<char16_t> buffer(65536);
  const auto capacity = static_cast<platform::DWORD>(buffer.size());
  std::size_t failed = 0;
  for (std::size_t i = 0; i < ids.size(); ++i)  // warm-up, and the check that every call succeeds
    if (module.FormatInto(ids[i], prepared[i], buffer.data(), capacity) == 0) ++failed;

  const bench::Best best = bench::BestOfPasses(passes, [&] {
    std::size_t units = 0;
    for (std::size_t i = 0; i < ids.size(); ++i)
      units += module.FormatInto(ids[i], prepared[i], buffer.data(), capacity);
    return units;
  });
  bench::PrintBest("formatmessagew", ids.size(), best, failed);
  return failed ? 1 : 0;
}
