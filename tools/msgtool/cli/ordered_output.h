// Work done in numbered pieces on several threads, its output written in
// the order of the pieces: what lets `msgtool evtx --jobs N` read N logs at
// once and still write them one after the other.
//
// Contract:
// - Produce: produce(i, thread, emit) is called once for each piece i in
//   [0, count), on up to `threads` threads (pieces taken in order of i);
//   `thread` (from 0) tells the threads apart, for what a thread keeps from
//   one piece to the next. It hands its
//   output to emit(stream, text) in chunks, in the order it is to be
//   written; emit takes the chunk and leaves `text` empty (its buffer may
//   be one an earlier chunk used).
// - Drain in order: drain(stream, text) is called on the calling thread
//   for every chunk, piece 0's chunks first, in their order, then piece
//   1's, and so on; a piece's chunks are drained while it is still being
//   produced once the pieces before it are done. tick() is called on the
//   calling thread before each drain and at least every `tickEvery` while
//   it waits (a progress line).
// - Bounded: a piece whose turn has not come keeps at most `queuedBytes`
//   waiting; then its emit waits for its turn.
// - Abandon on a write error: when drain throws, or a produce throws,
//   nothing more is drained; emit drops what it is given, no further piece
//   is started, the producing threads run out, and the first exception is
//   raised from RunInOrder once they have ended (a drain's before a
//   produce's).
// - With threads <= 1 every piece is produced on the calling thread and
//   each chunk drained as it is emitted.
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
  std::size_t count = 0;
  unsigned threads = 1;
  std::size_t queuedBytes = std::size_t{16} << 20;  // per piece waiting for its turn
  std::chrono::milliseconds tickEvery{200};
  std::function<void(std::size_t piece, unsigned thread, const EmitChunk& emit)> produce;
  std::function<void(OutputStream stream, const std::string& text)> drain;
  std::function<void()> tick = [] {};
};

void RunInOrder(const OrderedWork& work);

}  // namespace msgtool
