// Test controls of the fault layer, which stands between the code and either
// backend in the test programs of every build (not in msgtool, the demo or
// the benchmarks): each platform call is counted, fails when a test asked for that,
// and is forwarded to the backend otherwise. Tests name a call by its
// published name ("RegOpenKeyExW", "CoTaskMemAlloc", "malloc",
// "InitializeCriticalSectionAndSpinCount", ...) and have its n-th next call
// fail with a chosen code. What "fail with code" means follows the call's
// own way of failing (the failure column of platform/calls.h):
//   - registry calls (LONG result): return the code, out-parameters untouched;
//   - HRESULT calls (LoadTypeLib, RegisterTypeLib, UnRegisterTypeLib,
//     CoCreateInstance, VarUI4FromStr): return the code as an HRESULT;
//   - allocators (malloc, calloc, CoTaskMemAlloc, CoTaskMemRealloc,
//     SysAllocString): return null, the code is ignored;
//   - kernel32 calls that report through the last error (GetModuleFileNameW,
//     LoadLibraryExW, FindResourceW, LoadResource, MultiByteToWideChar,
//     InitializeCriticalSectionAndSpinCount, StringFromGUID2, SetThreadLocale,
//     CreateMutexW, WaitForSingleObject, ReleaseMutex, CloseHandle): return
//     their failure value (0, null, FALSE or WAIT_FAILED) and set the last
//     error to the code.
// A failed call does not reach the backend: it changes no state and leaks
// nothing. The methods of the objects that LoadTypeLib and CoCreateInstance
// hand out are fault points too, named "ITypeLib::GetLibAttr" and
// "ICatRegister::<method>" (the four class category methods); they fail by
// returning the code. A name that is not a fault point makes FailCall and
// CallCount throw std::invalid_argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

// ---- Fault injection and call counting -------------------------------------

// Fail the nth (1-based) next call of `call` with `code`; `times` following
// calls fail from there (-1: every call from the nth on).
void FailCall(const std::string& call, int nth, std::int32_t code, int times = 1);
// Remove every pending fault, and the end of the process (EndProcessAtCall).
void ClearFaults();
// Number of calls of `call` made since the last ResetCallLog().
int CallCount(const std::string& call);
// Names of the platform calls made since the last ResetCallLog(), in order.
// Calls of the text helpers (CharNextW, lstrlenW, lstrcmpiW), of the locks
// and interlocked counters, of GetLastError/SetLastError and of free-type
// calls (CloseHandle among them) are counted but not logged, so that the log
// lists the calls worth failing. The log keeps the first 2^20 calls after a
// reset.
const std::vector<std::string>& CallLog();
void ResetCallLog();
// The position of the occurrence-th (1-based) call of `call` in a call log,
// or the log's size when it holds fewer: a step of a sequence found by name.
inline std::size_t FindCall(const std::vector<std::string>& log, const std::string& call,
                            int occurrence = 1) {
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i] == call && --occurrence == 0) return i;
  }
  return log.size();
}

// ---- A process killed at a call ---------------------------------------------

// The exit code of a process that the layer ended (below).
inline constexpr std::uint32_t kEndedAtCallExitCode = 0xA7;
// The k-th (1-based) next logged call (one that CallLog() lists) ends the
// process before it reaches the backend, abruptly, as a process killed from
// outside at that point ends: no call returns, nothing is unwound, no
// destructor or DLL detach runs, handles and locks are abandoned to the
// platform, and the exit code is kEndedAtCallExitCode. 0 disarms it, and so
// does ClearFaults().
void EndProcessAtCall(int k);

// ---- What the code holds ----------------------------------------------------

// The kinds of platform resource that the layer follows, the one list of
// them: HeldResources' members, the layer's bookkeeping and the names in
// messages are made from it.
//
// PLATFORM_HELD_KINDS(X) calls X(member, kind, "name in messages") for each.
// clang-format off
#define PLATFORM_HELD_KINDS(X)                                                                     \
  /* RegOpenKeyExW/RegCreateKeyExW handles not closed */                                          \
  X(keys, kKey, "key handles")                                                                     \
  /* malloc/calloc blocks not freed */                                                             \
  X(heapBlocks, kHeap, "heap blocks")                                                              \
  /* CoTaskMemAlloc/Realloc blocks not freed */                                                    \
  X(taskMemBlocks, kTaskMem, "task memory blocks")                                                 \
  /* SysAllocString strings not freed */                                                           \
  X(bstrs, kBstr, "BSTRs")                                                                         \
  /* LoadLibraryExW results not freed */                                                           \
  X(dataModules, kDataModule, "data modules")                                                      \
  /* CreateMutexW handles not closed */                                                            \
  X(mutexes, kMutex, "mutex handles")                                                              \
  /* critical sections initialised and not deleted */                                              \
  X(locks, kLock, "critical sections")                                                             \
  /* LoadTypeLib results with references outstanding */                                           \
  X(typeLibs, kTypeLib, "type libraries")                                                          \
  /* ICatRegister objects with references outstanding */                                           \
  X(catRegisters, kCatRegister, "category managers")                                               \
  /* ITypeLib::GetLibAttr results not given back */                                                \
  X(libAttrs, kLibAttr, "type library attributes")
// clang-format on

// The platform resources that calls through the layer handed out and that
// were not yet released through it, by kind: seen at the seam, so the same
// on either backend.
struct HeldResources {
#define PLATFORM_HELD_MEMBER(member, kind, name) int member = 0;
  PLATFORM_HELD_KINDS(PLATFORM_HELD_MEMBER)
#undef PLATFORM_HELD_MEMBER
  bool operator==(const HeldResources& other) const;
  bool operator!=(const HeldResources& other) const { return !(*this == other); }
  // The kinds that differ from `before`, with the difference ("" when none).
  std::string Difference(const HeldResources& before) const;
};
HeldResources Held();

// The leak check of every test: what the code took through the layer since
// the check began (or restarted) and has not given back.
class HeldSince {
 public:
  HeldSince() : m_start(Held()) {}
  // The kinds that changed, with the change ("" when none).
  std::string Leaks() const { return Held().Difference(m_start); }
  // What is held now becomes the start: for what a test keeps on purpose.
  void Restart() { m_start = Held(); }
  // `count` more of a kind stay held on purpose from now on (a key handle
  // whose close the platform refused, which nobody can close).
  void Keep(int HeldResources::*kind, int count) { m_start.*kind += count; }
  const HeldResources& Start() const { return m_start; }

 private:
  HeldResources m_start;
};

}  // namespace platform::testing
