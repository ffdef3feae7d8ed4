// The ordered producer/consumer behind `msgtool evtx --jobs`
// (tools/msgtool/cli/ordered_output.h): every chunk drained in the order of
// the pieces whatever the threads and the waiting bound, and a failing drain
// or produce abandoning the work and raised once the threads have ended.
#include "tools/msgtool/cli/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace msgtool {
namespace {

// Piece i emits i % 5 + 1 chunks ("i.k"), a warning among them for every
// third piece; the later pieces make less work, so that they finish first.
void ProducePiece(std::size_t piece, const EmitChunk& emit) {
  volatile std::size_t work = 0;
  for (std::size_t n = 0; n < (40 - piece % 40) * 2000; ++n) work = work + n;
  for (std::size_t k = 0; k <= piece % 5; ++k) {
    std::string text = std::to_string(piece) + "." + std::to_string(k) + ";";
    emit(piece % 3 == 0 && k == 0 ? OutputStream::kWarnings : OutputStream::kOutput, text);
    EXPECT_TRUE(text.empty());
  }
}

std::string Expected(std::size_t count) {
  std::string all;
  for (std::size_t piece = 0; piece < count; ++piece) {
    for (std::size_t k = 0; k <= piece % 5; ++k)
      all += std::to_string(piece) + "." + std::to_string(k) + ";";
  }
  return all;
}

TEST(OrderedOutputTest, DrainsEveryChunkInTheOrderOfThePieces) {
  struct Case {
    unsigned threads;
    std::size_t queuedBytes;
  };
  for (const Case& c : {Case{1, 1 << 20}, Case{2, 1 << 20}, Case{8, 1 << 20}, Case{8, 1}}) {
    SCOPED_TRACE("threads " + std::to_string(c.threads) + ", queued bytes " +
                 std::to_string(c.queuedBytes));
    constexpr std::size_t kPieces = 60;
    std::string output, warnings;
    std::atomic<unsigned> highestThread{0};
    OrderedWork work;
    work.count = kPieces;
    work.threads = c.threads;
    work.queuedBytes = c.queuedBytes;
    work.produce = [&](std::size_t piece, unsigned thread, const EmitChunk& emit) {
      if (thread > highestThread) highestThread = thread;
      ProducePiece(piece, emit);
    };
    work.drain = [&](OutputStream stream, const std::string& text) {
      output += text;
      if (stream == OutputStream::kWarnings) warnings += text;
    };
    RunInOrder(work);
    EXPECT_EQ(output, Expected(kPieces));
    EXPECT_EQ(warnings.substr(0, 12), "0.0;3.0;6.0;");
    EXPECT_LT(highestThread.load(), c.threads);
  }
}

TEST(OrderedOutputTest, AFailureAbandonsTheWorkAndIsRaisedOnce) {
  for (const bool drainFails : {true, false}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(drainFails ? "drain" : "produce") + " fails, threads " +
                   std::to_string(threads));
      constexpr std::size_t kPieces = 1000;
      std::atomic<std::size_t> started{0};
      std::size_t drained = 0;
      OrderedWork work;
      work.count = kPieces;
      work.threads = threads;
      work.queuedBytes = 1;  // no piece runs far ahead of the one drained
      work.produce = [&](std::size_t piece, unsigned, const EmitChunk& emit) {
        ++started;
        if (!drainFails && piece == 10) throw std::runtime_error("produce");
        ProducePiece(piece, emit);
      };
      work.drain = [&](OutputStream, const std::string&) {
        if (drainFails && ++drained == 20) throw std::runtime_error("drain");
      };
      try {
        RunInOrder(work);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), drainFails ? "drain" : "produce");
      }
      EXPECT_LT(started.load(), kPieces);
    }
  }
}

}  // namespace
}  // namespace msgtool
