// The ordered producer/consumer of ordered_output.h: pieces taken in order
// under a lock of their own, one queue of chunks per piece in flight,
// worker threads producing them, the calling thread draining the queue of
// the piece whose turn it is, and drained buffers handed back to the
// producers.
#include "tools/msgtool/cli/ordered_output.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace msgtool {

namespace {

// Drained buffers kept for reuse, per producing thread.
constexpr std::size_t kSpareBuffersPerThread = 4;

struct Chunk {
  OutputStream stream = OutputStream::kOutput;
  std::string text;
};

// One piece's chunks on their way to the drain.
struct PieceQueue {
  std::deque<Chunk> chunks;
  std::size_t bytes = 0;
  bool done = false;
};

void RunOnThisThread(const OrderedWork& work) {
  const EmitChunk emit = [&](OutputStream stream, std::string& text) {
    work.tick();
    work.drain(stream, text);
    text.clear();
  };
  for (std::size_t i = 0; i < work.count; ++i) {
    if (work.take && !work.take(i, 0)) break;
    work.produce(i, 0, emit);
  }
}

}  // namespace

void RunInOrder(const OrderedWork& work) {
  if (work.threads <= 1 || work.count <= 1) return RunOnThisThread(work);
  std::mutex mutex;  // guards what follows, to `spare`
  std::condition_variable ready, room;
  std::deque<PieceQueue> queues;  // of the pieces from `head` to `taken`
  std::size_t head = 0;           // the piece whose chunks are being drained
  std::size_t taken = 0;          // the pieces taken so far
  std::size_t end = work.count;   // the first piece that does not exist, once known
  std::exception_ptr produceFailure;
  bool abandoned = false;  // nothing more is drained: the producers run out
  std::vector<std::string> spare;
  const std::size_t spareLimit = kSpareBuffersPerThread * work.threads;
  std::mutex takeMutex;  // pieces are taken one at a time, in order
  // The next piece for `thread`, taken; false when there is none.
  auto takeNext = [&](unsigned thread, std::size_t& piece) {
    std::lock_guard<std::mutex> taking(takeMutex);
    {
      std::unique_lock<std::mutex> lock(mutex);
      room.wait(lock, [&] {
        return abandoned || taken >= end || work.ahead == OrderedWork::kUnbounded ||
               taken < head + work.ahead;
      });
      if (abandoned || taken >= end) return false;
      piece = taken;
    }
    const bool exists = !work.take || work.take(piece, thread);
    std::lock_guard<std::mutex> lock(mutex);
    if (!exists) {
      end = piece;
      ready.notify_all();
      room.notify_all();
      return false;
    }
    queues.emplace_back();
    taken = piece + 1;
    return true;
  };
  auto produce = [&](unsigned thread) {
    try {
      for (std::size_t i; takeNext(thread, i);) {
        work.produce(i, thread, [&](OutputStream stream, std::string& text) {
          std::unique_lock<std::mutex> lock(mutex);
          room.wait(lock, [&] {
            return abandoned || i == head || queues[i - head].bytes < work.queuedBytes;
          });
          if (abandoned) {
            text.clear();
            return;
          }
          Chunk chunk{stream, {}};
          if (!spare.empty()) {
            chunk.text = std::move(spare.back());
            spare.pop_back();
          }
          std::swap(chunk.text, text);
          // The producer's buffer keeps its room: no regrowing from empty.
          text.reserve(chunk.text.capacity());
          PieceQueue& queue = queues[i - head];
          queue.bytes += chunk.text.size();
          queue.chunks.push_back(std::move(chunk));
          ready.notify_all();
        });
        std::lock_guard<std::mutex> lock(mutex);
        queues[i - head].done = true;
        ready.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!produceFailure) produceFailure = std::current_exception();
      abandoned = true;
      ready.notify_all();
      room.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < work.threads && t < work.count; ++t) threads.emplace_back(produce, t);
  std::exception_ptr drainFailure;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    while (head < end && !produceFailure) {
      if (head == taken || queues.front().chunks.empty()) {
        if (head < taken && queues.front().done) {
          queues.pop_front();
          ++head;
          room.notify_all();
          continue;
        }
        ready.wait_for(lock, work.tickEvery);
        lock.unlock();
        work.tick();
        lock.lock();
        continue;
      }
      PieceQueue& queue = queues.front();
      Chunk chunk = std::move(queue.chunks.front());
      queue.chunks.pop_front();
      queue.bytes -= chunk.text.size();
      room.notify_all();
      lock.unlock();
      work.tick();
      work.drain(chunk.stream, chunk.text);
      chunk.text.clear();
      lock.lock();
      // Drained buffers go back to the producers, their memory kept.
      if (spare.size() < spareLimit) spare.push_back(std::move(chunk.text));
    }
  } catch (...) {
    drainFailure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (drainFailure || produceFailure) abandoned = true;
    room.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (drainFailure) std::rethrow_exception(drainFailure);
  if (produceFailure) std::rethrow_exception(produceFailure);
}

}  // namespace msgtool
