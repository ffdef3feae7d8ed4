// msgtool's formatting step alone over the benchmark's events
// (format_requests.h lines): each event's message looked up and formatted
// with its arguments, prepared before timing as FormatMessageW's loop has
// them (bench/msgtool_bench.sh runs both in one run).
//
//   msgtool_format_bench EVENTS MODULE [PASSES]
// prints: msgtool-format events=N passes=P seconds=BEST events_per_second=R
//         failed=F units=U
// where BEST is the fastest pass and U the UTF-16 units one pass writes.
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/best_of_passes.h"
#include "common/code_page_1252.h"
#include "tests/msgtool/differential/format_requests.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/format.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: msgtool_format_bench EVENTS MODULE [PASSES]\n");
    return 2;
  }
  const int passes = bench::PassesArgument(argc, argv, 3);
  msgtool::Catalog catalog = msgtool::LoadCatalog(argv[2]);
  std::unordered_map<std::uint32_t, const msgtool::Message*> index;
  for (const msgtool::Message& m : catalog.messages) index.emplace(m.id, &m);

  struct Event {
    const msgtool::Message* message;
    std::vector<std::u16string> args;
  };
  std::vector<Event> events;
  std::ifstream in(argv[1]);
  std::string line;
  while (std::getline(in, line)) {
    auto request = format_requests::Parse(line);
    if (!request || !index.count(request->id)) return 2;
    Event e{index[request->id], {}};
    for (const format_requests::Argument& a : request->arguments.value()) {
      using Type = format_requests::Argument::Type;
      if (a.type == Type::kNumber) {
        std::string text = std::to_string(a.number);
        e.args.emplace_back(text.begin(), text.end());
      } else if (a.type == Type::kAnsi) {
        e.args.push_back(common::TextFromCodePage1252(a.ansi.begin(), a.ansi.end()));
      } else {
        e.args.push_back(a.text);
      }
    }
    events.push_back(std::move(e));
  }

  msgtool::FormatOptions options;
  options.pointerBits = catalog.pointerBits;
  std::u16string out;
  std::string error;
  std::size_t failed = 0;
  const bench::Best best = bench::BestOfPasses(passes, [&] {
    std::size_t units = 0;
    failed = 0;
    for (const Event& e : events) {
      if (msgtool::FormatMessageText(e.message->text, e.args, options, out, error)) {
        units += out.size();
      } else {
        ++failed;
      }
    }
    return units;
  });
  bench::PrintBest("msgtool-format", events.size(), best, failed);
  return failed ? 1 : 0;
}
