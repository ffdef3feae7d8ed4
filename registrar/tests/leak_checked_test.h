// A test fixture that resets the emulated platform for every test and checks,
// after it, that no key handle, heap block, task-memory block or data-file
// module outlived the test.
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/emulation.h"

namespace messages::testing {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::ResetAll();
    TakeLeakBaseline();
  }
  void TearDown() override {
    namespace pt = platform::testing;
    EXPECT_EQ(pt::OpenKeyHandles(), handles_) << "key handle leaked";
    EXPECT_EQ(pt::LiveHeapBlocks(), heap_) << "heap block leaked";
    EXPECT_EQ(pt::LiveTaskMemBlocks(), taskMem_) << "task memory leaked";
    EXPECT_EQ(pt::LoadedDataModules(), modules_) << "module not freed";
    pt::ResetAll();
  }

  // Counts what lives now as the baseline: for objects that the fixture
  // itself keeps for the whole test.
  void TakeLeakBaseline() {
    namespace pt = platform::testing;
    handles_ = pt::OpenKeyHandles();
    heap_ = pt::LiveHeapBlocks();
    taskMem_ = pt::LiveTaskMemBlocks();
    modules_ = pt::LoadedDataModules();
  }

  int handles_ = 0;
  int heap_ = 0;
  int taskMem_ = 0;
  int modules_ = 0;
};

}  // namespace messages::testing
