// What the contract tests need from the backend they run on. The same test
// sources run against the emulation (host) and the real platform (wine64);
// only the preparation differs, never the expectations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace contract {

// The resources that the test program carries: type "CONTRACT", integer id 7
// and the name "CONTRACTNAME" (contract_resources.rc). On the host the
// emulated program file is given the same resources.
extern const std::vector<std::uint8_t> kResource7;
extern const std::vector<std::uint8_t> kNamedResource;

// The type library that the test program carries as TYPELIB 1 (the module's
// library, contract_resources.rc): version 1.0, locale 0, the system kind of
// the build, no flags of its own, this help string. On the host the emulated
// program file is given the same library.
extern const char16_t kTypeLibraryHelpString[];

// Prepares the backend: COM on the test thread (real platform) or the
// emulated program file (host). Called once before the tests.
void PrepareBackend();
void ReleaseBackend();

// Runs `work` on `count` threads at once and waits for them; false when a
// thread could not be started.
bool RunOnThreads(const std::function<void()>& work, int count);

// A thread that runs `work` from construction until Join() or destruction.
class BackgroundThread {
 public:
  explicit BackgroundThread(std::function<void()> work);
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;
  void Join();

 private:
  struct Backend;
  std::unique_ptr<Backend> m_backend;
};

// "host" or "win32", for messages only.
const char* BackendName();
// True on the real platform, which these tests meet as wine64. Tests use it
// only to state a known difference between wine and the emulation, by name.
bool RunningOnWine();

}  // namespace contract
