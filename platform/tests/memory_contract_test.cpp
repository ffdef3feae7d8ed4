// Task memory, automation strings, the C heap and the locks on both backends.
#include <cstring>

#include "platform/tests/contract_util.h"

namespace contract {
namespace {

TEST(MemoryContract, AutomationStringsCarryTheirLength) {
  BSTR text = SysAllocString(u"h\u00e9llo");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(std::u16string(text), u"h\u00e9llo");
  std::uint32_t prefix = 0;
  // The four bytes just before the first unit hold the length in bytes: 5 units × 2 = 10.
  std::memcpy(&prefix, reinterpret_cast<const unsigned char*>(text) - 4, 4);
  EXPECT_EQ(prefix, 10u);  // the length in bytes, before the first unit
  SysFreeString(text);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  // An empty string is still allocated and holds a terminator.
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  // Null in gives null, the length of null is 0, and freeing null does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(MemoryContract, TaskMemoryGrowsKeepingItsContent) {
  auto* block = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "0123456789abcdef", 16);
  // The block may move, so only grown is used and freed afterwards; its first 16 bytes must match.
  auto* grown = static_cast<char*>(CoTaskMemRealloc(block, 1 << 16));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789abcdef", 16), 0);
  CoTaskMemFree(grown);

  // Reallocating null acts as a fresh allocation.
  void* fresh = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  CoTaskMemFree(fresh);
  CoTaskMemFree(nullptr);
}

TEST(MemoryContract, TheCHeapGivesZeroedBlocksFromCalloc) {
  // 8 × 4 = 32 bytes, each checked to be zero.
  auto* zeroed = static_cast<unsigned char*>(platform::calloc(8, 4));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0);
  platform::free(zeroed);
  void* block = platform::malloc(100);
  EXPECT_NE(block, nullptr);
  platform::free(block);
  platform::free(nullptr);
}

TEST(MemoryContract, ACriticalSectionIsReentrantForItsOwner) {
  CRITICAL_SECTION section;
  ASSERT_EQ(InitializeCriticalSectionAndSpinCount(&section, 0), TRUE);
  // The owner may enter again without blocking, and must leave as many times as it entered.
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);

  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      EnterCriticalSection(&section);
      ++counter;
      LeaveCriticalSection(&section);
    }
  };
  // Each run of work adds 1000 under the lock, so two runs reach 2000 only if no increment is
  // lost.
  ASSERT_TRUE(RunOnThreads(work, 2));
  EXPECT_EQ(counter, 2000);
  DeleteCriticalSection(&section);
}

TEST(MemoryContract, InterlockedCountersReturnTheNewValue) {
  // Each call returns the value after the change, which may go below zero.
  LONG volatile count = 0;
  EXPECT_EQ(InterlockedIncrement(&count), 1);
  EXPECT_EQ(InterlockedIncrement(&count), 2);
  EXPECT_EQ(InterlockedDecrement(&count), 1);
  EXPECT_EQ(InterlockedDecrement(&count), 0);
  EXPECT_EQ(InterlockedDecrement(&count), -1);
}

}  // namespace
}  // namespace contract
