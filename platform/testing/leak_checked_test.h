// The fixture of the emulation's tests that checks for leaks (host test
// programs alone): the emulated platform is reset for every test, and after
// it the code must hold nothing it did not hold before the test, of every
// kind the fault layer follows (key handles, memory blocks, data-file
// modules, locks, ...: Held()).
#pragma once

#include <gtest/gtest.h>

#include "platform/testing/emulation.h"

namespace platform::testing {

class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    m_held.Restart();
  }
  void TearDown() override {
    ClearFaults();
    EXPECT_EQ(m_held.Leaks(), "") << "leaked";
    ResetAll();
  }

  // What is held since the baseline; the baseline moves with
  // m_held.Restart(), for objects the fixture keeps for the whole test.
  HeldSince m_held;
};

}  // namespace platform::testing
