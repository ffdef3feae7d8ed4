// Scratch buffers: inline up to exactly their inline size, C heap beyond,
// E_INVALIDARG for a byte count that does not fit in 32 bits, E_OUTOFMEMORY
// when the heap refuses.
#include "registrar/scratch_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/testing/leak_checked_test.h"

namespace messages {
namespace {

namespace testing = platform::testing;

// Every test below runs once for each of the three buffer types, on the leak-checked base fixture.
template <typename Buffer>
class ScratchBufferTest : public testing::LeakCheckedTest {};

using Buffers = ::testing::Types<CScriptTextBuffer, CMultiStringBuffer, CBinaryBuffer>;
TYPED_TEST_SUITE(ScratchBufferTest, Buffers);

// The element type is taken from the pointer that Data() returns, so counts in these tests are in
// elements, not bytes.
template <typename Buffer>
using ElementOf = std::remove_pointer_t<decltype(std::declval<Buffer&>().Data())>;

template <typename Buffer>
constexpr std::size_t InlineElements() {
  // Integer division. For instance, 512 inline bytes of a two-byte element give 256 elements.
  return Buffer::kInlineBytes / sizeof(ElementOf<Buffer>);
}

TYPED_TEST(ScratchBufferTest, InlineUpToTheInlineSizeHeapBeyond) {
  constexpr std::size_t kInline = InlineElements<TypeParam>();
  struct Case {
    std::size_t count;
    bool heap;
  };
  // Zero, one and exactly the inline count stay inline. One past it, and four times it, must go to
  // the heap.
  const Case cases[] = {
      {0, false}, {1, false}, {kInline, false}, {kInline + 1, true}, {4 * kInline, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // Heap blocks are counted relative to what is already held, so other live blocks do not
    // disturb the check.
    const int before = testing::Held().heapBlocks;
    {
      TypeParam buffer;
      EXPECT_EQ(buffer.Data(), nullptr);
      auto* data = buffer.Allocate(c.count);
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(buffer.Data(), data);
      EXPECT_EQ(buffer.UsesHeap(), c.heap);
      EXPECT_EQ(testing::Held().heapBlocks, before + (c.heap ? 1 : 0));
      // Writing the last requested element shows that the whole request is backed by storage.
      if (c.count != 0) data[c.count - 1] = 1;  // the whole request is usable
    }
    // Leaving the scope must release any heap block the buffer took.
    EXPECT_EQ(testing::Held().heapBlocks, before);
  }
}

// A second heap allocation replaces the first instead of adding to it. Shrinking back to the
// inline size frees the heap block.
TYPED_TEST(ScratchBufferTest, AnotherAllocationReleasesTheFirst) {
  constexpr std::size_t kInline = InlineElements<TypeParam>();
  const int before = testing::Held().heapBlocks;
  TypeParam buffer;
  buffer.Allocate(kInline + 1);
  buffer.Allocate(2 * kInline);
  EXPECT_EQ(testing::Held().heapBlocks, before + 1);
  buffer.Allocate(kInline);
  EXPECT_FALSE(buffer.UsesHeap());
  EXPECT_EQ(testing::Held().heapBlocks, before);
}

TYPED_TEST(ScratchBufferTest, HeapFailureRaisesOutOfMemory) {
  TypeParam buffer;
  // Makes the first malloc fail with code 0, so only the heap path can fail here.
  testing::FailCall("malloc", 1, 0);
  try {
    buffer.Allocate(InlineElements<TypeParam>() + 1);
    ADD_FAILURE() << "no exception";
  } catch (const CStatusException& e) {
    EXPECT_EQ(e.Status(), platform::E_OUTOFMEMORY);
  }
  // A failed allocation leaves the buffer with no data.
  EXPECT_EQ(buffer.Data(), nullptr);
}

TYPED_TEST(ScratchBufferTest, ByteCountBeyond32BitsIsInvalid) {
  constexpr std::size_t kSize = sizeof(ElementOf<TypeParam>);
  constexpr std::size_t kMax = static_cast<std::size_t>(-1);
  // The first count reaches exactly 2^32 bytes. The second is the largest size_t.
  std::vector<std::size_t> counts = {(std::size_t{1} << 32) / kSize, kMax};
  // With a 64-bit size_t and two-byte elements, this count is 2^63. Times two, it wraps to 0, so
  // the limit must hold before the multiplication.
  if (kSize > 1) counts.push_back(kMax / kSize + 1);  // the product wraps around
  testing::ResetCallLog();
  for (std::size_t count : counts) {
    SCOPED_TRACE(count);
    TypeParam buffer;
    try {
      buffer.Allocate(count);
      ADD_FAILURE() << "no exception";
    } catch (const CStatusException& e) {
      EXPECT_EQ(e.Status(), platform::E_INVALIDARG);
    }
    EXPECT_EQ(buffer.Data(), nullptr);
  }
  // Each rejection happens before any heap call.
  EXPECT_EQ(testing::CallCount("malloc"), 0);
}

}  // namespace
}  // namespace messages
