// Fault injection, call counting and the call log of the emulated platform.
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/host/host_state.h"
#include "platform/host/testing.h"

namespace platform::host {
namespace {

struct CallInfo {
  const char* name;
  bool logged;
};

constexpr CallInfo kCalls[] = {
#define PLATFORM_HOST_CALL_INFO(id, name, logged) {name, logged},
    PLATFORM_HOST_CALLS(PLATFORM_HOST_CALL_INFO)
#undef PLATFORM_HOST_CALL_INFO
};
constexpr int kCallCount = static_cast<int>(Call::kCount);
static_assert(sizeof(kCalls) / sizeof(kCalls[0]) == kCallCount);

// The log keeps at most this many entries so that long fuzzing or benchmark
// runs do not grow it without bound; the counts go on.
constexpr std::size_t kMaxLogEntries = 1u << 20;

struct Fault {
  int skip;    // calls still to let through before the first failure
  int times;   // failures still to give; -1 = every call from then on
  std::int32_t code;
};

struct FaultState {
  std::mutex mutex;
  std::vector<Fault> faults[kCallCount];
  std::atomic<int> pending{0};  // faults in all lists, to keep the common path cheap
  std::atomic<int> counts[kCallCount] = {};
  std::vector<std::uint16_t> log;
  std::vector<std::string> logNames;  // CallLog()'s view, rebuilt on demand
};

FaultState& State() {
  static FaultState* state = new FaultState;  // never destroyed: used by static destructors
  return *state;
}

int CallIndex(const std::string& name) {
  for (int i = 0; i < kCallCount; ++i) {
    if (name == kCalls[i].name) return i;
  }
  throw std::invalid_argument("platform::testing: no emulated call named \"" + name + "\"");
}

}  // namespace

Counters& Live() {
  static Counters* counters = new Counters;
  return *counters;
}

bool Trip(Call call, std::int32_t* code) {
  const int index = static_cast<int>(call);
  FaultState& state = State();
  state.counts[index].fetch_add(1, std::memory_order_relaxed);
  // The text helpers and locks run in inner loops: without pending faults
  // they only count.
  if (!kCalls[index].logged && state.pending.load(std::memory_order_acquire) == 0) return false;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (kCalls[index].logged && state.log.size() < kMaxLogEntries) {
    state.log.push_back(static_cast<std::uint16_t>(index));
  }
  if (state.pending == 0) return false;
  bool failed = false;
  auto& faults = state.faults[index];
  for (Fault& fault : faults) {
    if (fault.skip > 0) {
      --fault.skip;
    } else if (fault.times != 0) {
      if (!failed) *code = fault.code;
      failed = true;
      if (fault.times > 0) --fault.times;
    }
  }
  const std::size_t before = faults.size();
  std::vector<Fault> kept;
  for (const Fault& fault : faults) {
    if (fault.times != 0) kept.push_back(fault);
  }
  faults.swap(kept);
  state.pending -= static_cast<int>(before - faults.size());
  return failed;
}

}  // namespace platform::host

namespace platform::testing {

using host::State;

void FailCall(const std::string& call, int nth, std::int32_t code, int times) {
  const int index = host::CallIndex(call);
  if (nth < 1 || times == 0 || times < -1) {
    throw std::invalid_argument("platform::testing::FailCall: nth must be >= 1, times >= 1 or -1");
  }
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.faults[index].push_back({nth - 1, times, code});
  ++state.pending;
}

void ClearFaults() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto& faults : state.faults) faults.clear();
  state.pending = 0;
}

int CallCount(const std::string& call) {
  const int index = host::CallIndex(call);
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.counts[index];
}

const std::vector<std::string>& CallLog() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.logNames.clear();
  state.logNames.reserve(state.log.size());
  for (std::uint16_t index : state.log) state.logNames.emplace_back(host::kCalls[index].name);
  return state.logNames;
}

void ResetCallLog() {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.log.clear();
  state.logNames.clear();
  for (auto& count : state.counts) count = 0;
}

int OpenKeyHandles() { return host::Live().openKeyHandles; }
int LiveTaskMemBlocks() { return host::Live().taskMemBlocks; }
int LiveHeapBlocks() { return host::Live().heapBlocks; }
int LiveBstrs() { return host::Live().bstrs; }
int LiveCriticalSections() { return host::Live().criticalSections; }
int OpenMutexHandles() { return host::Live().mutexHandles; }
int LoadedDataModules() { return host::Live().dataModules; }
int LiveTypeLibs() { return host::Live().typeLibs; }
int LiveCatRegisters() { return host::Live().catRegisters; }

}  // namespace platform::testing
