// The fault layer: the calls of platform.h for test programs. Each one counts
// the call (and logs it), fails it when a test asked for that, and else
// forwards it to the backend beneath (platform::backend, backend.h), noting
// the resources it hands out and takes back. The type libraries and category
// managers it hands out are wrapped so that their methods are fault points
// too. The wrappers are generated from the one list of calls (calls.h).
#include "platform/testing/fault_layer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/testing/faults.h"

#if !defined(PLATFORM_UNDER_FAULT_LAYER)
#error "the fault layer is built over a backend in platform::backend"
#endif

namespace platform::faults {
namespace {

struct PointInfo {
  const char* name;
  Logging logging;
};

constexpr PointInfo kPoints[] = {
#define PLATFORM_CALL_INFO(result, name, failure, logging, parameters, arguments) \
  {#name, Logging::logging},
    PLATFORM_CALLS(PLATFORM_CALL_INFO)
#undef PLATFORM_CALL_INFO
#define PLATFORM_METHOD_INFO(id, name) {name, Logging::kLogged},
        PLATFORM_METHOD_FAULT_POINTS(PLATFORM_METHOD_INFO)
#undef PLATFORM_METHOD_INFO
};
constexpr int kPointCount = static_cast<int>(Call::kCount);
static_assert(sizeof(kPoints) / sizeof(kPoints[0]) == kPointCount);

// The log keeps at most this many entries so that long fuzzing or benchmark
// runs do not grow it without bound; the counts go on.
constexpr std::size_t kMaxLogEntries = 1u << 20;

// A lock of the layer's own: the layer sits beneath the platform's locks and
// serves both thread models. It is held only for a few instructions.
class SpinLock {
 public:
  void lock() {
    while (m_flag.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { m_flag.clear(std::memory_order_release); }

 private:
  std::atomic_flag m_flag = ATOMIC_FLAG_INIT;
};

class Locked {
 public:
  explicit Locked(SpinLock& lock) : m_lock(lock) { m_lock.lock(); }
  ~Locked() { m_lock.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  SpinLock& m_lock;
};

struct Fault {
  int skip;   // calls still to let through before the first failure
  int times;  // failures still to give; -1 = every call from then on
  std::int32_t code;
};

// The kinds of resource the layer follows (faults.h).
enum class HeldKind {
#define PLATFORM_HELD_KIND(member, kind, name) kind,
  PLATFORM_HELD_KINDS(PLATFORM_HELD_KIND)
#undef PLATFORM_HELD_KIND
      kCount
};
constexpr int kHeldKindCount = static_cast<int>(HeldKind::kCount);

struct State {
  SpinLock lock;
  std::vector<Fault> faults[kPointCount];
  std::atomic<int> pending{0};  // faults in all lists, to keep the common path cheap
  std::atomic<int> counts[kPointCount] = {};
  std::vector<std::uint16_t> log;
  std::vector<std::string> logNames;  // CallLog()'s view, rebuilt on demand
  std::vector<const void*> held[kHeldKindCount];
  int endAt = 0;  // logged calls until the one that ends the process; 0: none
};

State& TheState() {
  static State* state = new State;  // never destroyed: used by static destructors
  return *state;
}

int PointIndex(const std::string& name) {
  for (int i = 0; i < kPointCount; ++i) {
    if (name == kPoints[i].name) return i;
  }
  throw std::invalid_argument("platform::testing: no platform call named \"" + name + "\"");
}

// ---- Resources handed out and taken back ----------------------------------

// The layer's bookkeeping leaves the caller's last error as the call set it.
class KeepLastError {
 public:
  KeepLastError() : m_error(backend::GetLastError()) {}
  ~KeepLastError() { backend::SetLastError(m_error); }
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  DWORD m_error;
};

void Hold(HeldKind kind, const void* resource) {
  if (resource == nullptr) return;
  const KeepLastError keep;
  State& state = TheState();
  const Locked locked(state.lock);
  state.held[static_cast<int>(kind)].push_back(resource);
}

// Whether `resource` was held (and is no more).
bool Release(HeldKind kind, const void* resource) {
  if (resource == nullptr) return false;
  State& state = TheState();
  const Locked locked(state.lock);
  auto& held = state.held[static_cast<int>(kind)];
  const auto found = std::find(held.begin(), held.end(), resource);
  if (found == held.end()) return false;
  held.erase(found);
  return true;
}

bool IsHeld(HeldKind kind, const void* resource) {
  State& state = TheState();
  const Locked locked(state.lock);
  const auto& held = state.held[static_cast<int>(kind)];
  return std::find(held.begin(), held.end(), resource) != held.end();
}

// ---- Objects whose methods are fault points -------------------------------

// The platform's interfaces have no virtual destructor: objects delete
// themselves on their last Release.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// A method that is a fault point: counts, maybe fails, else forwards.
template <typename Forward>
HRESULT Through(Call point, Forward forward) {
  std::int32_t code = 0;
  if (Trip(point, &code)) return code;
  return forward();
}

// A wrapper of a backend's object: holds one reference to it while it lives,
// hands itself out where the object would hand out itself, and is held (as
// `kind`) until its last reference goes.
template <typename Self, typename Interface, HeldKind kind>
class AtTheSeam : public Interface {
 public:
  explicit AtTheSeam(Interface* inner) : m_inner(inner) { Hold(kind, this); }
  Interface* inner() const { return m_inner; }

  HRESULT PLATFORM_STDCALL QueryInterface(REFIID iid, void** out) override {
    const HRESULT hr = m_inner->QueryInterface(iid, out);
    if (SUCCEEDED(hr) && out != nullptr && *out == m_inner) {
      AddRef();
      *out = static_cast<Interface*>(this);
      m_inner->Release();
    }
    return hr;
  }
  ULONG PLATFORM_STDCALL AddRef() override { return ++m_refs; }
  ULONG PLATFORM_STDCALL Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      m_inner->Release();
      faults::Release(kind, this);
      delete static_cast<Self*>(this);
    }
    return left;
  }

 protected:
  ~AtTheSeam() = default;
  Interface* m_inner;

 private:
  std::atomic<ULONG> m_refs{1};
};

class TypeLibAtTheSeam final : public AtTheSeam<TypeLibAtTheSeam, ITypeLib, HeldKind::kTypeLib> {
 public:
  using AtTheSeam::AtTheSeam;
  UINT PLATFORM_STDCALL GetTypeInfoCount() override { return m_inner->GetTypeInfoCount(); }
  HRESULT PLATFORM_STDCALL GetTypeInfo(UINT index, void** info) override {
    return m_inner->GetTypeInfo(index, info);
  }
  HRESULT PLATFORM_STDCALL GetTypeInfoType(UINT index, std::int32_t* kind) override {
    return m_inner->GetTypeInfoType(index, kind);
  }
  HRESULT PLATFORM_STDCALL GetTypeInfoOfGuid(REFGUID guid, void** info) override {
    return m_inner->GetTypeInfoOfGuid(guid, info);
  }
  HRESULT PLATFORM_STDCALL GetLibAttr(TLIBATTR** attr) override {
    return Through(Call::GetLibAttr, [&] {
      const HRESULT hr = m_inner->GetLibAttr(attr);
      if (SUCCEEDED(hr) && attr != nullptr) Hold(HeldKind::kLibAttr, *attr);
      return hr;
    });
  }
  HRESULT PLATFORM_STDCALL GetTypeComp(void** comp) override { return m_inner->GetTypeComp(comp); }
  HRESULT PLATFORM_STDCALL GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext,
                                            BSTR* helpFile) override {
    return m_inner->GetDocumentation(index, name, doc, helpContext, helpFile);
  }
  HRESULT PLATFORM_STDCALL IsName(WCHAR* name, ULONG hash, BOOL* found) override {
    return m_inner->IsName(name, hash, found);
  }
  HRESULT PLATFORM_STDCALL FindName(WCHAR* name, ULONG hash, void** infos, std::int32_t* ids,
                                    USHORT* found) override {
    return m_inner->FindName(name, hash, infos, ids, found);
  }
  void PLATFORM_STDCALL ReleaseTLibAttr(TLIBATTR* attr) override {
    faults::Release(HeldKind::kLibAttr, attr);
    m_inner->ReleaseTLibAttr(attr);
  }

 private:
  friend class AtTheSeam;
  ~TypeLibAtTheSeam() = default;
};

class CatRegisterAtTheSeam final
    : public AtTheSeam<CatRegisterAtTheSeam, ICatRegister, HeldKind::kCatRegister> {
 public:
  using AtTheSeam::AtTheSeam;
  HRESULT PLATFORM_STDCALL RegisterCategories(ULONG count, void* infos) override {
    return m_inner->RegisterCategories(count, infos);
  }
  HRESULT PLATFORM_STDCALL UnRegisterCategories(ULONG count, CATID* ids) override {
    return m_inner->UnRegisterCategories(count, ids);
  }
  HRESULT PLATFORM_STDCALL RegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                       CATID* ids) override {
    return Through(Call::RegisterClassImplCategories,
                   [&] { return m_inner->RegisterClassImplCategories(clsid, count, ids); });
  }
  HRESULT PLATFORM_STDCALL UnRegisterClassImplCategories(REFCLSID clsid, ULONG count,
                                                         CATID* ids) override {
    return Through(Call::UnRegisterClassImplCategories,
                   [&] { return m_inner->UnRegisterClassImplCategories(clsid, count, ids); });
  }
  HRESULT PLATFORM_STDCALL RegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                      CATID* ids) override {
    return Through(Call::RegisterClassReqCategories,
                   [&] { return m_inner->RegisterClassReqCategories(clsid, count, ids); });
  }
  HRESULT PLATFORM_STDCALL UnRegisterClassReqCategories(REFCLSID clsid, ULONG count,
                                                        CATID* ids) override {
    return Through(Call::UnRegisterClassReqCategories,
                   [&] { return m_inner->UnRegisterClassReqCategories(clsid, count, ids); });
  }

 private:
  friend class AtTheSeam;
  ~CatRegisterAtTheSeam() = default;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// ---- One call: count, maybe fail, else forward ------------------------------

// Whether an injected fault is due; a call that cannot fail is only counted.
template <FailsBy failure>
bool Due(Call call, std::int32_t* code) {
  const bool due = Trip(call, code);
  return failure != FailsBy::kNever && due;
}

// The call's own way of failing with `code`.
template <typename Result, FailsBy failure>
Result Failed(std::int32_t code) {
  if constexpr (failure == FailsBy::kLastError || failure == FailsBy::kWaitFailed) {
    backend::SetLastError(static_cast<DWORD>(code));
  }
  if constexpr (std::is_void_v<Result>) {
    return;
  } else if constexpr (failure == FailsBy::kCode) {
    return static_cast<Result>(code);
  } else if constexpr (failure == FailsBy::kWaitFailed) {
    return WAIT_FAILED;
  } else {
    return Result{};
  }
}

// What the backend receives: the backend's own object in place of a wrapper.
template <Call call, typename Argument>
Argument Inward(Argument argument) {
  if constexpr (call == Call::RegisterTypeLib && std::is_same_v<Argument, ITypeLib*>) {
    if (argument != nullptr && IsHeld(HeldKind::kTypeLib, argument)) {
      return static_cast<TypeLibAtTheSeam*>(argument)->inner();
    }
  }
  return argument;
}

// Before the backend runs: what the call gives back stops being held (before,
// so that the address can be handed out again at once).
template <Call call, typename... Arguments>
void Before(Arguments... arguments) {
  const auto a = std::tie(arguments...);
  if constexpr (call == Call::free) Release(HeldKind::kHeap, std::get<0>(a));
  if constexpr (call == Call::CoTaskMemFree) Release(HeldKind::kTaskMem, std::get<0>(a));
  if constexpr (call == Call::SysFreeString) Release(HeldKind::kBstr, std::get<0>(a));
  if constexpr (call == Call::DeleteCriticalSection) Release(HeldKind::kLock, std::get<0>(a));
}

// After the backend ran: what the call handed out or took back.
template <Call call, typename Result, typename... Arguments>
void After(Result& result, Arguments... arguments) {
  const auto a = std::tie(arguments...);
  if constexpr (call == Call::RegOpenKeyExW) {
    if (result == 0) Hold(HeldKind::kKey, *std::get<4>(a));
  } else if constexpr (call == Call::RegCreateKeyExW) {
    if (result == 0) Hold(HeldKind::kKey, *std::get<7>(a));
  } else if constexpr (call == Call::RegCloseKey) {
    if (result == 0) Release(HeldKind::kKey, std::get<0>(a));
  } else if constexpr (call == Call::LoadLibraryExW) {
    Hold(HeldKind::kDataModule, result);
  } else if constexpr (call == Call::FreeLibrary) {
    if (result != FALSE) Release(HeldKind::kDataModule, std::get<0>(a));
  } else if constexpr (call == Call::CreateMutexW) {
    Hold(HeldKind::kMutex, result);
  } else if constexpr (call == Call::CloseHandle) {
    if (result != FALSE) Release(HeldKind::kMutex, std::get<0>(a));
  } else if constexpr (call == Call::malloc || call == Call::calloc) {
    Hold(HeldKind::kHeap, result);
  } else if constexpr (call == Call::CoTaskMemAlloc) {
    Hold(HeldKind::kTaskMem, result);
  } else if constexpr (call == Call::CoTaskMemRealloc) {
    // A new block replaces the old one; size 0 frees the old one.
    if (result != nullptr || std::get<1>(a) == 0) Release(HeldKind::kTaskMem, std::get<0>(a));
    Hold(HeldKind::kTaskMem, result);
  } else if constexpr (call == Call::SysAllocString) {
    Hold(HeldKind::kBstr, result);
  } else if constexpr (call == Call::InitializeCriticalSectionAndSpinCount) {
    if (result != FALSE) Hold(HeldKind::kLock, std::get<0>(a));
  } else if constexpr (call == Call::LoadTypeLib) {
    ITypeLib** library = std::get<1>(a);
    if (SUCCEEDED(result) && library != nullptr && *library != nullptr) {
      const KeepLastError keep;
      *library = new TypeLibAtTheSeam(*library);
    }
  } else if constexpr (call == Call::CoCreateInstance) {
    void** out = std::get<4>(a);
    if (SUCCEEDED(result) && out != nullptr && *out != nullptr &&
        std::get<3>(a) == IID_ICatRegister) {
      const KeepLastError keep;
      *out = static_cast<ICatRegister*>(new CatRegisterAtTheSeam(static_cast<ICatRegister*>(*out)));
    }
  }
}

template <Call call, typename Result, typename... Arguments>
struct Forwarder {
  Result (*function)(Arguments...);
  Result operator()(Arguments... arguments) const {
    Before<call>(arguments...);
    if constexpr (std::is_void_v<Result>) {
      function(Inward<call>(arguments)...);
    } else {
      Result result = function(Inward<call>(arguments)...);
      After<call>(result, arguments...);
      return result;
    }
  }
};

template <Call call, typename Result, typename... Arguments>
Forwarder<call, Result, Arguments...> Forward(Result (*function)(Arguments...)) {
  return {function};
}

}  // namespace

bool Trip(Call call, std::int32_t* code) {
  const int index = static_cast<int>(call);
  State& state = TheState();
  state.counts[index].fetch_add(1, std::memory_order_relaxed);
  const bool logged = kPoints[index].logging == Logging::kLogged;
  // The text helpers and locks run in inner loops: without pending faults
  // they only count.
  if (!logged && state.pending.load(std::memory_order_acquire) == 0) return false;
  const Locked locked(state.lock);
  if (logged && state.log.size() < kMaxLogEntries) {
    state.log.push_back(static_cast<std::uint16_t>(index));
  }
  if (logged && state.endAt > 0 && --state.endAt == 0) {
    EndProcess(testing::kEndedAtCallExitCode);
  }
  if (state.pending == 0) return false;
  bool failed = false;
  int exhausted = 0;
  auto& faults = state.faults[index];
  for (Fault& fault : faults) {
    if (fault.skip > 0) {
      --fault.skip;
    } else if (fault.times != 0) {
      if (!failed) *code = fault.code;
      failed = true;
      if (fault.times > 0 && --fault.times == 0) ++exhausted;
    }
  }
  if (exhausted != 0) {
    faults.erase(std::remove_if(faults.begin(), faults.end(),
                                [](const Fault& fault) { return fault.times == 0; }),
                 faults.end());
    state.pending -= exhausted;
  }
  return failed;
}

}  // namespace platform::faults

// ---- The calls of platform.h
// --------------------------------------------------

namespace platform {

#define PLATFORM_FAULT_WRAPPER(result, name, failure, logging, parameters, arguments) \
  result name parameters {                                                            \
    std::int32_t injected = 0;                                                        \
    if (faults::Due<faults::FailsBy::failure>(faults::Call::name, &injected)) {       \
      return faults::Failed<result, faults::FailsBy::failure>(injected);              \
    }                                                                                 \
    return faults::Forward<faults::Call::name>(&backend::name) arguments;             \
  }
PLATFORM_CALLS(PLATFORM_FAULT_WRAPPER)
#undef PLATFORM_FAULT_WRAPPER

}  // namespace platform

// ---- Test controls
// ------------------------------------------------------------

namespace platform::testing {

using faults::TheState;

void FailCall(const std::string& call, int nth, std::int32_t code, int times) {
  const int index = faults::PointIndex(call);
  if (nth < 1 || times == 0 || times < -1) {
    throw std::invalid_argument("platform::testing::FailCall: nth must be >= 1, times >= 1 or -1");
  }
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  state.faults[index].push_back({nth - 1, times, code});
  ++state.pending;
}

void ClearFaults() {
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  for (auto& faults : state.faults) faults.clear();
  state.pending = 0;
  state.endAt = 0;
}

void EndProcessAtCall(int k) {
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  state.endAt = k > 0 ? k : 0;
}

int CallCount(const std::string& call) {
  const int index = faults::PointIndex(call);
  return TheState().counts[index];
}

const std::vector<std::string>& CallLog() {
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  state.logNames.clear();
  state.logNames.reserve(state.log.size());
  for (std::uint16_t index : state.log) state.logNames.emplace_back(faults::kPoints[index].name);
  return state.logNames;
}

void ResetCallLog() {
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  state.log.clear();
  state.logNames.clear();
  for (auto& count : state.counts) count = 0;
}

HeldResources Held() {
  auto& state = TheState();
  const faults::Locked locked(state.lock);
  auto count = [&state](faults::HeldKind kind) {
    return static_cast<int>(state.held[static_cast<int>(kind)].size());
  };
  using faults::HeldKind;
  HeldResources held;
#define PLATFORM_HELD_COUNT(member, kind, name) held.member = count(HeldKind::kind);
  PLATFORM_HELD_KINDS(PLATFORM_HELD_COUNT)
#undef PLATFORM_HELD_COUNT
  return held;
}

namespace {
// Each kind with its name, for comparisons and messages.
struct HeldKind {
  const char* name;
  int HeldResources::*count;
};
constexpr HeldKind kHeldKinds[] = {
#define PLATFORM_HELD_ENTRY(member, kind, name) {name, &HeldResources::member},
    PLATFORM_HELD_KINDS(PLATFORM_HELD_ENTRY)
#undef PLATFORM_HELD_ENTRY
};
}  // namespace

bool HeldResources::operator==(const HeldResources& other) const {
  return Difference(other).empty();
}

std::string HeldResources::Difference(const HeldResources& before) const {
  std::string out;
  for (const HeldKind& kind : kHeldKinds) {
    const int change = this->*kind.count - before.*kind.count;
    if (change != 0) out += std::string(kind.name) + " " + std::to_string(change) + "; ";
  }
  return out;
}

}  // namespace platform::testing
