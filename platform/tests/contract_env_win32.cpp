// Contract tests on the real platform: COM on the test thread; the program
// carries its resources (contract_resources.rc).
#include "platform/tests/contract_env.h"
#include "platform/win32/testing/test_support.h"

namespace contract {

void PrepareBackend() { platform::test_support::InitializeCom(); }
void ReleaseBackend() { platform::test_support::UninitializeCom(); }
bool RunOnThreads(const std::function<void()>& work, int count) {
  return platform::test_support::RunOnThreads(work, count);
}
struct BackgroundThread::Backend {
  platform::test_support::Thread thread;
};
BackgroundThread::BackgroundThread(std::function<void()> work)
    : m_backend(new Backend{platform::test_support::Thread(std::move(work))}) {}
BackgroundThread::~BackgroundThread() { Join(); }
void BackgroundThread::Join() { m_backend->thread.Join(); }

const char* BackendName() { return "win32"; }
bool RunningOnWine() { return true; }

}  // namespace contract
