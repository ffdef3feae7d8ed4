// The record filter's time window on a record without its own time (no
// TimeCreated), which the test-log writer cannot make: left out of any
// window, kept when there is none. The filter's other cases run on the
// command line (tests/msgtool/cli/evtx_cli_test.py).
#include <gtest/gtest.h>

#include "tools/msgtool/evtx/record_filter.h"

namespace msgtool::evtx {
namespace {

TEST(RecordFilter, LeavesARecordWithoutItsOwnTimeOutOfAnyWindow) {
  Event timeless;
  timeless.written = 1;  // the header's time does not stand in for it
  Event timed = timeless;
  timed.created = 5;
  RecordFilter none, since, until;
  since.since = 0;
  until.until = 10;
  EXPECT_TRUE(none.Selects(timeless));
  for (const RecordFilter* window : {&since, &until}) {
    EXPECT_FALSE(window->Selects(timeless));
    EXPECT_TRUE(window->Selects(timed));
  }
}

}  // namespace
}  // namespace msgtool::evtx
