// Work done in numbered pieces on several threads, its output written in
// the order of the pieces: what lets `msgtool evtx --jobs N` read N chunks
// of its logs at once and still write them one after the other.
//
// Contract:
// - Take in order: take(i, thread), when given, is called for piece 0, 1,
//   2, ... one call at a time, in order of i, each before produce(i); it
//   returns false when there is no piece i (nor any after it: the work
//   then ends there, also when `count` is larger). Without take, the
//   pieces are [0, count).
// - Produce: produce(i, thread, emit) is called once for each piece i, on
//   up to `threads` threads; `thread` (from 0) tells the threads apart, for
//   what a thread keeps from one piece to the next (take(i) and produce(i)
//   run on the same thread). It hands its output to emit(stream, text) in
//   chunks, in the order it is to be written; emit takes the chunk and
//   leaves `text` empty with at least the room it had (its buffer one an
//   earlier chunk used when there is one), so that a producer's buffer
//   never regrows.
// - Drain in order: drain(stream, text) is called on the calling thread
//   for every chunk, piece 0's chunks first, in their order, then piece
//   1's, and so on; a piece's chunks are drained while it is still being
//   produced once the pieces before it are done. tick() is called on the
//   calling thread before each drain and at least every `tickEvery` while
//   it waits (a progress line).
// - Bounded: a piece whose turn has not come keeps at most `queuedBytes`
//   waiting; then its emit waits for its turn. No piece is taken more than
//   `ahead` pieces after the one being drained. Drained buffers kept for
//   the producers are at most four per thread.
// - Abandon on a write error: when drain throws, or a take or produce
//   throws, nothing more is drained; emit drops what it is given, no
//   further piece is taken, the producing threads run out, and the first
//   exception is raised from RunInOrder once they have ended (a drain's
//   before a producer's).
// - With threads <= 1 every piece is taken and produced on the calling
//   thread and each chunk drained as it is emitted.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace msgtool {

// Where a chunk of output goes.
enum class OutputStream { kOutput, kWarnings };

using EmitChunk = std::function<void(OutputStream stream, std::string& text)>;

struct OrderedWork {
  static constexpr std::size_t kUnbounded = ~std::size_t{0};
  std::size_t count = kUnbounded;  // the pieces, when take does not end them sooner
  unsigned threads = 1;
  std::size_t queuedBytes = std::size_t{16} << 20;  // per piece waiting for its turn
  std::size_t ahead = kUnbounded;  // pieces taken past the one being drained, at most
  std::chrono::milliseconds tickEvery{200};
  std::function<bool(std::size_t piece, unsigned thread)> take;
  std::function<void(std::size_t piece, unsigned thread, const EmitChunk& emit)> produce;
  std::function<void(OutputStream stream, const std::string& text)> drain;
  std::function<void()> tick = [] {};
};

void RunInOrder(const OrderedWork& work);

}  // namespace msgtool
