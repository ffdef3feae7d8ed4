// The emulated heap, task memory, automation strings and locks, and what
// the fault layer sees the code hold of them.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing/emulation.h"

namespace platform {
namespace {

// Plain TESTs have no leak fixture, so counts are compared with those read at the start.
TEST(HostMemory, LiveBlocksAreCountedByKind) {
  const int heap = testing::Held().heapBlocks;
  const int task = testing::Held().taskMemBlocks;
  const int strings = testing::Held().bstrs;
  void* a = platform::malloc(4);
  // calloc blocks count as heap blocks, just like malloc blocks.
  void* b = platform::calloc(2, 2);
  void* t = CoTaskMemAlloc(4);
  BSTR s = SysAllocString(u"s");
  EXPECT_EQ(testing::Held().heapBlocks, heap + 2);
  EXPECT_EQ(testing::Held().taskMemBlocks, task + 1);
  EXPECT_EQ(testing::Held().bstrs, strings + 1);
  t = CoTaskMemRealloc(t, 1 << 20);  // moving a block keeps one live block
  EXPECT_EQ(testing::Held().taskMemBlocks, task + 1);
  // Reallocating to size 0 returns null and frees the block, so t is not freed again.
  EXPECT_EQ(CoTaskMemRealloc(t, 0), nullptr);  // shrinking to nothing frees it
  platform::free(a);
  platform::free(b);
  SysFreeString(s);
  EXPECT_EQ(testing::Held().heapBlocks, heap);
  EXPECT_EQ(testing::Held().taskMemBlocks, task);
  EXPECT_EQ(testing::Held().bstrs, strings);
}

TEST(HostMemory, AFailedReallocKeepsTheBlock) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(4));
  block[0] = 'k';
  // A failed realloc returns null and leaves the old block valid and intact, so the caller still
  // owns it and frees it.
  testing::FailCall("CoTaskMemRealloc", 1, 0);
  EXPECT_EQ(CoTaskMemRealloc(block, 64), nullptr);
  EXPECT_EQ(block[0], 'k');
  CoTaskMemFree(block);
}

TEST(HostMemory, CallocRefusesAnOverflowingSize) {
  // SIZE_MAX / 2 times 4 does not fit in size_t, so calloc must return null rather than a block
  // sized from a wrapped product.
  EXPECT_EQ(platform::calloc(SIZE_MAX / 2, 4), nullptr);
}

TEST(HostMemoryDeathTest, FreeingThroughTheWrongCallStopsTheProgram) {
  // Each death block runs in a child process, and its message must match the given pattern.
  EXPECT_DEATH(
      {
        void* block = CoTaskMemAlloc(4);
        platform::free(block);
      },
      "free");
  EXPECT_DEATH(
      {
        void* block = platform::malloc(4);
        platform::free(block);
        platform::free(block);
      },
      "freed twice");
}

TEST(HostMemory, CriticalSectionsAreCountedUntilDeleted) {
  const int before = testing::Held().locks;
  CRITICAL_SECTION section;
  ASSERT_EQ(InitializeCriticalSectionAndSpinCount(&section, 4000), TRUE);
  EXPECT_EQ(testing::Held().locks, before + 1);
  DeleteCriticalSection(&section);
  EXPECT_EQ(testing::Held().locks, before);
}

}  // namespace
}  // namespace platform
