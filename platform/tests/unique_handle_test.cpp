// The owners of platform resources: a handle is released once, by its owner
// only; moves, Reset, Detach and Put keep that so.
#include "platform/unique_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/types.h"

namespace platform {
namespace {

// A handle is the address of its own close counter.
int g_closes[3];
int CloseFake(int* handle) { return ++*handle; }
using FakeHandle = UniqueHandle<int*, CloseFake>;

class UniqueHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int& closes : g_closes) closes = 0;
  }
};

TEST_F(UniqueHandleTest, ClosesWhatItOwnsOnceAndNothingElse) {
  {
    const FakeHandle empty;
    EXPECT_FALSE(empty);
    FakeHandle owner(&g_closes[0]);
    EXPECT_TRUE(owner);
    EXPECT_EQ(owner.Get(), &g_closes[0]);
  }
  EXPECT_EQ(g_closes[0], 1);
}

TEST_F(UniqueHandleTest, MovesHandTheHandleOver) {
  {
    FakeHandle first(&g_closes[0]);
    FakeHandle second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.Get(), &g_closes[0]);
    FakeHandle third(&g_closes[1]);
    third = std::move(second);  // closes what `third` owned
    EXPECT_EQ(g_closes[1], 1);
    EXPECT_EQ(third.Get(), &g_closes[0]);
    FakeHandle& alias = third;
    third = std::move(alias);  // a self-move keeps the handle
    EXPECT_EQ(third.Get(), &g_closes[0]);
    EXPECT_EQ(g_closes[0], 0);
  }
  EXPECT_EQ(g_closes[0], 1);
  EXPECT_EQ(g_closes[1], 1);
}

TEST_F(UniqueHandleTest, ResetDetachAndPut) {
  FakeHandle owner(&g_closes[0]);
  owner.Reset(&g_closes[1]);
  EXPECT_EQ(g_closes[0], 1);
  int* const detached = owner.Detach();
  EXPECT_EQ(detached, &g_closes[1]);
  EXPECT_FALSE(owner);
  owner.Reset();  // empty: nothing to close
  EXPECT_EQ(g_closes[1], 0);

  owner.Reset(&g_closes[2]);
  int** const slot = owner.Put();  // closes the old handle, hands out the empty slot
  EXPECT_EQ(g_closes[2], 1);
  ASSERT_EQ(*slot, nullptr);
  *slot = &g_closes[0];
  EXPECT_EQ(owner.Get(), &g_closes[0]);
  owner.Reset();
  EXPECT_EQ(g_closes[0], 2);
  EXPECT_EQ(g_closes[1], 0);  // the detached handle is the caller's
}

// A COM object that counts its references.
struct CountedObject : IUnknown {
  virtual ~CountedObject() = default;
  ULONG references = 1;
  HRESULT PLATFORM_STDCALL QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG PLATFORM_STDCALL AddRef() override { return ++references; }
  ULONG PLATFORM_STDCALL Release() override { return --references; }
};

TEST(ComPtrTest, ReleasesTheReferenceItOwnsOnce) {
  CountedObject a;
  CountedObject b;
  {
    ComPtr<CountedObject> owner(&a);
    ComPtr<CountedObject> moved(std::move(owner));
    EXPECT_FALSE(owner);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved->references, 1u);
    ComPtr<CountedObject> other(&b);
    other = std::move(moved);  // releases b
    EXPECT_EQ(b.references, 0u);
    EXPECT_EQ(other.Get(), &a);
    EXPECT_EQ(a.references, 1u);
  }
  EXPECT_EQ(a.references, 0u);

  CountedObject c;
  ComPtr<IUnknown> slot;
  *slot.PutVoid() = static_cast<IUnknown*>(&c);
  IUnknown* const detached = slot.Detach();
  slot.Reset();
  EXPECT_EQ(c.references, 1u);  // the detached reference is the caller's
  EXPECT_EQ(detached->Release(), 0u);
}

}  // namespace
}  // namespace platform
