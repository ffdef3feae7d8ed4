// A test fixture that resets the emulated platform for every test and checks,
// after it, that the code holds nothing it did not hold before the test (key
// handles, memory blocks, data-file modules, ...: the fault layer's Held()).
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/emulation.h"

namespace messages::testing {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::testing::ResetAll();
    m_held.Restart();
  }
  void TearDown() override {
    EXPECT_EQ(m_held.Leaks(), "") << "leaked";
    platform::testing::ResetAll();
  }

  // What is held since the baseline; the baseline moves with
  // m_held.Restart(), for objects the fixture keeps for the whole test.
  platform::testing::HeldSince m_held;
};

}  // namespace messages::testing
