// Contract tests on the emulated platform: the program file with the test
// resources.
#include <thread>
#include <vector>

#include "platform/testing/emulation.h"
#include "platform/platform.h"
#include "platform/tests/contract_env.h"

namespace contract {

void PrepareBackend() {
  platform::WCHAR name[platform::MAX_PATH];
  const platform::DWORD n = platform::GetModuleFileNameW(nullptr, name, platform::MAX_PATH);
  platform::testing::AddModuleFile(std::u16string(name, n),
                                   {{u"CONTRACT", u"#7", kResource7},
                                    {u"CONTRACT", u"CONTRACTNAME", kNamedResource}});
}

void ReleaseBackend() { platform::testing::RemoveModuleFiles(); }

bool RunOnThreads(const std::function<void()>& work, int count) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  return true;
}

struct BackgroundThread::Backend {
  std::thread thread;
};
BackgroundThread::BackgroundThread(std::function<void()> work)
    : backend_(new Backend{std::thread(std::move(work))}) {}
BackgroundThread::~BackgroundThread() { Join(); }
void BackgroundThread::Join() {
  if (backend_->thread.joinable()) backend_->thread.join();
}

const char* BackendName() { return "host"; }
bool RunningOnWine() { return false; }

}  // namespace contract
