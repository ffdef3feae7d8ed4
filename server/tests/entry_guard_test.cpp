// The guards of the exported entry points: no exception escapes, and each
// kind that could comes back as its status.
#include "server/entry_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace messages {
namespace {

using platform::HRESULT;

struct GuardCase {
  const char* name;
  std::function<HRESULT()> work;
  HRESULT status;
  platform::BOOL answer;  // of the same work under GuardedBool
};

TEST(EntryGuard, TurnsEveryExceptionIntoAnAnswer) {
  const GuardCase cases[] = {
      {"returns", [] { return platform::S_FALSE; }, platform::S_FALSE, platform::S_FALSE},
      {"bad_alloc", []() -> HRESULT { throw std::bad_alloc(); }, platform::E_OUTOFMEMORY,
       platform::FALSE},
      {"status exception", []() -> HRESULT { throw CStatusException(platform::E_ACCESSDENIED); },
       platform::E_ACCESSDENIED, platform::FALSE},
      {"standard exception", []() -> HRESULT { throw std::runtime_error("x"); },
       platform::E_UNEXPECTED, platform::FALSE},
      {"anything", []() -> HRESULT { throw 42; }, platform::E_UNEXPECTED, platform::FALSE},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GuardedStatus(c.work), c.status);
    EXPECT_EQ(GuardedBool([&] { return static_cast<platform::BOOL>(c.work()); }), c.answer);
  }
}

}  // namespace
}  // namespace messages
