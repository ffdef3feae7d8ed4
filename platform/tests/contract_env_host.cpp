// Contract tests on the emulated platform: the program file with the test
// resources.
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "platform/tests/contract_env.h"
#include "resources/registered_names.h"

namespace contract {

// Registers the running program's path with the emulation as a module file carrying both CONTRACT
// resources and the type library, so tests that load resources or call LoadTypeLib on the program
// find them.
void PrepareBackend() {
  platform::WCHAR name[platform::MAX_PATH];
  const platform::DWORD n = platform::GetModuleFileNameW(nullptr, name, platform::MAX_PATH);
  const std::u16string program(name, n);
  platform::testing::AddModuleFile(
      program, {{u"CONTRACT", u"#7", kResource7}, {u"CONTRACT", u"CONTRACTNAME", kNamedResource}});
  // Value-initialised, so minor version, locale and flags stay 0; only the id, major version and
  // system kind are set.
  platform::TLIBATTR library{};
  library.guid = messages::registered::kAppIdGuid;
  library.wMajorVerNum = 1;
  library.syskind = sizeof(void*) == 8 ? platform::SYS_WIN64 : platform::SYS_WIN32;
  platform::testing::AddTypeLibFile(program, library, kTypeLibraryHelpString);
}

void ReleaseBackend() {
  platform::testing::RemoveModuleFiles();
  platform::testing::RemoveTypeLibFiles();
}

// Always true, since std::thread reports a failed start by throwing, not by returning.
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
    : m_backend(new Backend{std::thread(std::move(work))}) {}
// Joining here keeps a running std::thread from being destroyed while joinable, which would call
// std::terminate.
BackgroundThread::~BackgroundThread() { Join(); }
// The joinable check makes a second Join, or the destructor after Join, do nothing.
void BackgroundThread::Join() {
  if (m_backend->thread.joinable()) m_backend->thread.join();
}

const char* BackendName() { return "host"; }
bool RunningOnWine() { return false; }

}  // namespace contract
