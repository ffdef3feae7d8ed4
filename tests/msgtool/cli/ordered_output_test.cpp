// The ordered producer/consumer behind `msgtool evtx --jobs`
// (tools/msgtool/cli/ordered_output.h): every chunk drained in the order of
// the pieces whatever the threads and the waiting bound, and a failing drain
// or produce abandoning the work and raised once the threads have ended.
#include "tools/msgtool/cli/ordered_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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

// Pieces taken one at a time in order until take says there are no more
// (one log's chunks, read as they come), never more than `ahead` of them
// past the one being drained, and each producer's buffer keeping its room.
TEST(OrderedOutputTest, TakesPiecesInOrderUntilThereAreNoMore) {
  for (const unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    constexpr std::size_t kPieces = 200, kAhead = 5;
    std::string output;
    std::size_t takes = 0;
    std::size_t head = 0;  // at least the piece being drained
    bool outOfOrder = false, tooFarAhead = false, regrown = false;
    std::mutex mutex;  // guards `head` against the takes
    std::vector<std::size_t> taken(threads, 0);
    OrderedWork work;
    work.threads = threads;
    work.ahead = kAhead;
    work.take = [&](std::size_t piece, unsigned thread) {
      std::lock_guard<std::mutex> lock(mutex);
      outOfOrder = outOfOrder || piece != takes;
      ++takes;
      if (threads > 1 && piece >= head + kAhead) tooFarAhead = true;
      taken[thread] = piece;
      return piece < kPieces;
    };
    work.produce = [&](std::size_t piece, unsigned thread, const EmitChunk& emit) {
      EXPECT_EQ(taken[thread], piece);
      std::string text;
      text.reserve(4096);
      ProducePiece(piece, [&](OutputStream stream, std::string& chunk) {
        text = chunk;
        chunk.clear();
        emit(stream, text);
        regrown = regrown || text.capacity() < 4096;
      });
    };
    work.drain = [&](OutputStream, const std::string& text) {
      output += text;
      std::lock_guard<std::mutex> lock(mutex);
      head = std::stoul(text) + 1;  // a chunk of that piece drained, the pieces before done
    };
    RunInOrder(work);
    EXPECT_EQ(output, Expected(kPieces));
    EXPECT_EQ(takes, kPieces + 1);
    EXPECT_FALSE(outOfOrder);
    EXPECT_FALSE(tooFarAhead);
    EXPECT_FALSE(regrown);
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
