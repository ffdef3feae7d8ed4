// C heap, task memory and automation strings of the emulated platform. Every
// block is tracked, so that a block freed through the wrong call, or twice,
// stops the program at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/backend.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"

namespace platform {
namespace {

// Which allocator a live block came from, and so which call must free it.
enum class Allocator { kHeap, kTaskMem, kBstr };

struct Blocks {
  std::mutex mutex;
  std::unordered_map<void*, Allocator> live;
};

Blocks& Tracked() {
  static Blocks* blocks = new Blocks;  // never destroyed: used by static destructors
  return *blocks;
}

const char* NameOf(Allocator allocator) {
  static const char* const kNames[] = {"C heap", "task memory", "automation string"};
  return kNames[static_cast<int>(allocator)];
}

void Track(void* block, Allocator allocator) {
  Blocks& blocks = Tracked();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  blocks.live.emplace(block, allocator);
}

[[noreturn]] void BadFree(const char* call, void* block, const char* why) {
  std::fprintf(stderr, "platform::%s(%p): %s\n", call, block, why);
  std::abort();
}

void Untrack(void* block, Allocator allocator, const char* call) {
  Blocks& blocks = Tracked();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.live.find(block);
  if (it == blocks.live.end()) BadFree(call, block, "not a live block (freed twice?)");
  if (it->second != allocator) BadFree(call, block, NameOf(it->second));
  blocks.live.erase(it);
}

void* Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

// An automation string: a 4-byte length prefix (in bytes), the units and a
// terminating zero; the string points at the first unit.
constexpr std::size_t kBstrPrefix = sizeof(std::uint32_t);

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

void* malloc(SIZE_T size) {
  void* block = Allocate(size);
  if (block != nullptr) Track(block, Allocator::kHeap);
  return block;
}

void* calloc(SIZE_T count, SIZE_T size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = std::calloc(count == 0 || size == 0 ? 1 : count, size == 0 ? 1 : size);
  if (block != nullptr) Track(block, Allocator::kHeap);
  return block;
}

void free(void* block) {
  if (block == nullptr) return;
  Untrack(block, Allocator::kHeap, "free");
  std::free(block);
}

void* CoTaskMemAlloc(SIZE_T size) {
  void* block = Allocate(size);
  if (block != nullptr) Track(block, Allocator::kTaskMem);
  return block;
}

void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (block == nullptr) {
    void* fresh = Allocate(size);
    if (fresh != nullptr) Track(fresh, Allocator::kTaskMem);
    return fresh;
  }
  if (size == 0) {
    Untrack(block, Allocator::kTaskMem, "CoTaskMemRealloc");
    std::free(block);
    return nullptr;
  }
  {
    Blocks& blocks = Tracked();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    auto it = blocks.live.find(block);
    if (it == blocks.live.end() || it->second != Allocator::kTaskMem) {
      BadFree("CoTaskMemRealloc", block, "not a live task-memory block");
    }
  }
  void* grown = std::realloc(block, size);
  if (grown == nullptr) return nullptr;  // the old block stays valid and tracked
  if (grown != block) {
    Untrack(block, Allocator::kTaskMem, "CoTaskMemRealloc");
    Track(grown, Allocator::kTaskMem);
  }
  return grown;
}

void CoTaskMemFree(void* block) {
  if (block == nullptr) return;
  Untrack(block, Allocator::kTaskMem, "CoTaskMemFree");
  std::free(block);
}

BSTR SysAllocString(const WCHAR* text) {
  if (text == nullptr) return nullptr;
  std::size_t units = 0;
  while (text[units] != 0) ++units;
  const std::uint32_t bytes = static_cast<std::uint32_t>(units * sizeof(WCHAR));
  auto* block = static_cast<unsigned char*>(std::malloc(kBstrPrefix + bytes + sizeof(WCHAR)));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &bytes, kBstrPrefix);
  std::memcpy(block + kBstrPrefix, text, bytes + sizeof(WCHAR));
  BSTR string = reinterpret_cast<BSTR>(block + kBstrPrefix);
  Track(string, Allocator::kBstr);
  return string;
}

void SysFreeString(BSTR text) {
  if (text == nullptr) return;
  Untrack(text, Allocator::kBstr, "SysFreeString");
  std::free(reinterpret_cast<unsigned char*>(text) - kBstrPrefix);
}

UINT SysStringLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - kBstrPrefix, kBstrPrefix);
  return bytes / sizeof(WCHAR);
}

}  // namespace PLATFORM_BACKEND
