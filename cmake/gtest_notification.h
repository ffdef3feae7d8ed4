// GoogleTest's Notification for the Windows thread model of the MinGW-w64
// cross compilers, whose C++ library (GCC 12) has no std::mutex or
// std::condition_variable. Forced into every translation unit that uses
// GoogleTest (MessagesTesting.cmake), with GTEST_HAS_NOTIFICATION_ set so that
// gtest-port.h takes this one. GoogleTest uses it only to start threads of
// its own tests; waiting spins.
#pragma once

#include <atomic>

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true, std::memory_order_release); }
  void WaitForNotification() {
    while (!notified_.load(std::memory_order_acquire)) {
    }
  }

 private:
  std::atomic<bool> notified_{false};
};

}  // namespace internal
}  // namespace testing
