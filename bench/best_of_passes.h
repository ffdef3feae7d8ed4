// The best of several timed passes over the same work: the measure of the
// benchmarks that time a loop of their own (format_message_bench under wine,
// msgtool_format_bench on the host), and the one line they print.
//
// Each pass calls `pass`, which does the whole work once and returns what it
// counted (the UTF-16 units written). The figure is the fastest pass's time,
// which leaves out what the machine did beside the benchmark; the count of
// the last pass is reported, and equal counts show that every pass did the
// same work. Preparation and a warm-up belong before the call.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace bench {

struct Best {
  int passes = 0;
  double seconds = std::numeric_limits<double>::max();  // of the fastest pass
  std::size_t count = 0;                                // of the last pass
};

// The passes argument at argv[index]: at least 1; 1 when not given.
inline int PassesArgument(int argc, char** argv, int index) {
  return argc > index ? std::max(1, std::atoi(argv[index])) : 1;
}

template <class Pass>
Best BestOfPasses(int passes, Pass pass) {
  Best best;
  best.passes = passes;
  for (int p = 0; p < passes; ++p) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t count = pass();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best.seconds = std::min(best.seconds, took.count());
    best.count = count;
  }
  return best;
}

// "NAME events=N passes=P seconds=BEST events_per_second=R failed=F units=U"
inline void PrintBest(const char* name, std::size_t events, const Best& best, std::size_t failed) {
  std::printf("%s events=%zu passes=%d seconds=%.3f events_per_second=%.0f failed=%zu units=%zu\n",
              name, events, best.passes, best.seconds, static_cast<double>(events) / best.seconds,
              failed, best.count);
}

}  // namespace bench
