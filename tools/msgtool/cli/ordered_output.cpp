// The ordered producer/consumer of ordered_output.h: one queue of chunks per
// piece, worker threads that take pieces in order of their numbers, and the
// calling thread draining the queue of the piece whose turn it is.
#include "tools/msgtool/cli/ordered_output.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace msgtool {

namespace {

// Drained buffers kept for reuse by the producers.
constexpr std::size_t kSpareBuffers = 64;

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
  for (std::size_t i = 0; i < work.count; ++i) work.produce(i, 0, emit);
}

}  // namespace

void RunInOrder(const OrderedWork& work) {
  if (work.threads <= 1 || work.count <= 1) return RunOnThisThread(work);
  std::vector<PieceQueue> queues(work.count);
  std::mutex mutex;
  std::condition_variable ready, room;
  std::atomic<std::size_t> next{0};
  std::size_t head = 0;  // the piece whose chunks are being drained
  std::exception_ptr produceFailure;
  bool abandoned = false;  // nothing more is drained: the producers run out
  std::vector<std::string> spare;
  auto produce = [&](unsigned thread) {
    try {
      for (std::size_t i; (i = next++) < work.count;) {
        work.produce(i, thread, [&](OutputStream stream, std::string& text) {
          std::unique_lock<std::mutex> lock(mutex);
          room.wait(lock,
                    [&] { return abandoned || i == head || queues[i].bytes < work.queuedBytes; });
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
          queues[i].bytes += chunk.text.size();
          queues[i].chunks.push_back(std::move(chunk));
          ready.notify_all();
        });
        std::lock_guard<std::mutex> lock(mutex);
        queues[i].done = true;
        ready.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!produceFailure) produceFailure = std::current_exception();
      ready.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < work.threads && t < work.count; ++t) threads.emplace_back(produce, t);
  std::exception_ptr drainFailure;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    while (head < queues.size() && !produceFailure) {
      PieceQueue& queue = queues[head];
      if (queue.chunks.empty()) {
        if (queue.done) {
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
      if (spare.size() < kSpareBuffers) spare.push_back(std::move(chunk.text));
    }
  } catch (...) {
    drainFailure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (drainFailure || produceFailure) {
      abandoned = true;
      next = work.count;
    }
    room.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  if (drainFailure) std::rethrow_exception(drainFailure);
  if (produceFailure) std::rethrow_exception(produceFailure);
}

}  // namespace msgtool
