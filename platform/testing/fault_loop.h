// The fault loop of every test that fails a run's platform calls in turn (the
// script engine's, registration's on the emulation, registration's on the
// real platform): a clean run's call log names the calls, and each run of the
// loop fails one of them, the k-th call of its name, with a code of its row
// of the fault table. What a caller can observe then is judged, never the
// path the code took:
//   - the status: S_OK (the failure was absorbed), the failed call's own
//     failure as the caller sees it (a Win32 code as HRESULT_FROM_WIN32, an
//     HRESULT as it is, E_OUTOFMEMORY for an allocator), or one of the
//     documented consequences of kConsequences;
//   - the registry, as entries (one per key and per value, registry_dump.h):
//     after a registration, nothing that neither the start nor a clean run
//     holds, and nothing of the start lost that the script never deletes: what the
//     script does not write itself (a ForceRemove key may be gone when the
//     run fails between deleting and creating it), that the clean run keeps,
//     and that a clean removal keeps from the start and from the clean run's
//     end (a failed registration removes what it wrote); after a successful
//     one, all of the clean run's entries. After a removal, nothing
//     that the start did not hold and nothing removed that a clean removal
//     keeps;
//   - what the code holds (Held()): nothing more than before the run, but the
//     key handle whose close the platform refused, which nobody can close;
//   - the thread locale, which the tests check themselves (the call that
//     restores it may be the one that fails: LastCall()).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry_dump.h"
#include "platform/testing/faults.h"
#include "platform/types.h"

namespace platform::testing {

// How a caller sees the failure of a call.
enum class Reports {
  kWin32,       // the code, as HRESULT_FROM_WIN32
  kHresult,     // the code as it is
  kAllocation,  // E_OUTOFMEMORY; the code is ignored (the call returns null)
};

// The fault table: the codes each call fails with in a loop. A loop injects
// either every code of a row or only the first.
struct FaultRow {
  std::vector<std::string> calls;
  Reports reports;
  std::vector<std::int32_t> codes;
};
inline const std::vector<FaultRow>& FaultTable() {
  static const std::vector<FaultRow> table = {
      {{"malloc", "calloc", "CoTaskMemAlloc", "CoTaskMemRealloc", "SysAllocString"},
       Reports::kAllocation,
       {0}},
      {{"LoadTypeLib", "RegisterTypeLib", "UnRegisterTypeLib", "CoCreateInstance",
        "ITypeLib::GetLibAttr", "ICatRegister::RegisterClassImplCategories",
        "ICatRegister::RegisterClassReqCategories", "ICatRegister::UnRegisterClassImplCategories",
        "ICatRegister::UnRegisterClassReqCategories"},
       Reports::kHresult,
       {E_ACCESSDENIED, E_OUTOFMEMORY}},
      // The number conversion's own failures.
      {{"VarUI4FromStr"}, Reports::kHresult, {DISP_E_TYPEMISMATCH, E_OUTOFMEMORY}},
      // ERROR_FILE_NOT_FOUND too where the code tells it apart from other
      // failures (a missing key or value).
      {{"RegOpenKeyExW", "RegDeleteValueW", "RegDeleteKeyW"},
       Reports::kWin32,
       {ERROR_ACCESS_DENIED, ERROR_OUTOFMEMORY, ERROR_FILE_NOT_FOUND}},
      // Every other call: registry calls and calls that set the last error.
      {{}, Reports::kWin32, {ERROR_ACCESS_DENIED, ERROR_OUTOFMEMORY}},
  };
  return table;
}
inline const FaultRow& FaultRowOf(const std::string& call) {
  const std::vector<FaultRow>& table = FaultTable();
  for (const FaultRow& row : table) {
    if (std::find(row.calls.begin(), row.calls.end(), call) != row.calls.end()) return row;
  }
  return table.back();
}

// Statuses that a failed call leads to by way of what the code does next,
// as documented where the call is made.
struct Consequence {
  const char* call;
  HRESULT status;
  const char* why;
};
inline constexpr Consequence kConsequences[] = {
    {"malloc", E_FAIL, "no memory for a binary value's buffer is reported as E_FAIL"},
    {"RegOpenKeyExW", E_ACCESSDENIED,
     "registration opens a key for reading when it cannot open it for writing, and the key "
     "then refuses the writes"},
    {"RegCloseKey", E_ACCESSDENIED,
     "a key holder that opens a key reports its failed close of the key held before as the "
     "open's failure, and registration then opens the key for reading, which refuses the "
     "writes"},
    {"RegQueryInfoKeyW", E_ACCESSDENIED,
     "removal counts a key whose sub-keys cannot be counted as empty, and the platform refuses "
     "to delete a key with sub-keys"},
    {"LoadTypeLib", TYPE_E_CANTLOADLIBRARY,
     "a type library that cannot be loaded from the module is loaded from the \".tlb\" file "
     "beside it, which fails with its own status"},
    {"SizeofResource", E_INVALIDARG,
     "a script whose size cannot be read reads as zero bytes, whose conversion fails with "
     "ERROR_INVALID_PARAMETER"},
};

enum class Codes { kFirst, kEvery };

// One run's fault: the nth call named `call` (the index-th call of the clean
// run's log) fails with `code`.
struct Fault {
  std::size_t index = 0;
  std::string call;
  int nth = 1;
  std::int32_t code = 0;

  std::string Label() const {
    std::ostringstream out;
    out << "call " << index << ": " << call << " #" << nth << " fails with 0x" << std::hex
        << static_cast<std::uint32_t>(code);
    return out.str();
  }
  // How the caller sees this failure when it is passed on unchanged.
  HRESULT OwnStatus() const {
    switch (FaultRowOf(call).reports) {
      case Reports::kWin32:
        return HRESULT_FROM_WIN32(code);
      case Reports::kHresult:
        return code;
      case Reports::kAllocation:
        break;
    }
    return E_OUTOFMEMORY;
  }
  // "" when a caller may see `status` after this fault, else what is wrong.
  std::string JudgeStatus(HRESULT status) const {
    if (status == S_OK || status == OwnStatus()) return "";
    for (const Consequence& consequence : kConsequences) {
      if (call == consequence.call && status == consequence.status) return "";
    }
    std::ostringstream out;
    out << "status 0x" << std::hex << static_cast<std::uint32_t>(status)
        << " is neither S_OK nor the failure's own 0x" << static_cast<std::uint32_t>(OwnStatus())
        << " nor a documented consequence";
    return out.str();
  }
  // "" when the code holds nothing more than at `before`, but the key handle
  // whose close the platform refused.
  std::string JudgeHeld(const HeldSince& before) const {
    HeldResources now = Held();
    if (call == "RegCloseKey" && now.keys > before.Start().keys) --now.keys;
    return now.Difference(before.Start());
  }
};

// The faults of a clean run's log: each call in turn, with the first or
// every code of its row.
inline std::vector<Fault> FaultsOf(const std::vector<std::string>& log, Codes codes) {
  std::vector<Fault> faults;
  std::vector<std::pair<std::string, int>> seen;
  for (std::size_t index = 0; index < log.size(); ++index) {
    const std::string& call = log[index];
    auto it =
        std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == call; });
    if (it == seen.end()) it = seen.insert(seen.end(), {call, 0});
    const int nth = ++it->second;
    for (std::int32_t code : FaultRowOf(call).codes) {
      faults.push_back({index, call, nth, code});
      if (codes == Codes::kFirst) break;
    }
  }
  return faults;
}

// The position of the last call named `call` in a log (the log's size when
// there is none).
inline std::size_t LastCall(const std::vector<std::string>& log, const std::string& call) {
  for (std::size_t i = log.size(); i > 0; --i) {
    if (log[i - 1] == call) return i - 1;
  }
  return log.size();
}

// ---- The registry -------------------------------------------------------------

// A registry state as sorted entries, one per key and one per value with its
// key's path (Dump::Entries()).
using RegistryEntries = std::vector<registry_dump::DumpEntry>;
inline RegistryEntries EntriesOf(RegistryEntries entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}
inline RegistryEntries EntriesOf(const registry_dump::Dump& dump) {
  return EntriesOf(dump.Entries());
}

enum class Direction { kRegistration, kRemoval };

// The states that judge a run's registry.
struct RegistryStates {
  RegistryEntries start;  // before the run
  RegistryEntries clean;  // after a clean run from the start
  // Registration: after a clean run on an empty registry, what the script
  // writes itself. Removal: unused.
  RegistryEntries written;
  // Registration: after a clean removal from the start and from the clean
  // run's end, which a failed registration does as it undoes itself (as far
  // as it got). Removal: unused.
  std::vector<RegistryEntries> undone;

  // "" when `after` is a state the run may leave, else what is wrong.
  std::string Judge(Direction direction, bool succeeded, const RegistryEntries& after) const {
    std::vector<std::string> problems;
    auto expect = [&](const RegistryEntries& entries, const RegistryEntries& within,
                      const char* what) {
      RegistryEntries outside;
      std::set_difference(entries.begin(), entries.end(), within.begin(), within.end(),
                          std::back_inserter(outside));
      for (const auto& entry : outside) problems.push_back(std::string(what) + entry.Text());
    };
    if (direction == Direction::kRegistration) {
      RegistryEntries allowed;
      std::set_union(start.begin(), start.end(), clean.begin(), clean.end(),
                     std::back_inserter(allowed));
      expect(after, allowed, "neither at the start nor after a clean run: ");
      RegistryEntries kept;
      std::set_intersection(start.begin(), start.end(), clean.begin(), clean.end(),
                            std::back_inserter(kept));
      for (const RegistryEntries& removal : undone) {
        RegistryEntries alsoKept;
        std::set_intersection(kept.begin(), kept.end(), removal.begin(), removal.end(),
                              std::back_inserter(alsoKept));
        kept = alsoKept;
      }
      RegistryEntries foreign;
      std::set_difference(kept.begin(), kept.end(), written.begin(), written.end(),
                          std::back_inserter(foreign));
      expect(foreign, after, "lost, though the script never deletes it: ");
      if (succeeded) expect(clean, after, "missing after a successful run: ");
    } else {
      expect(after, start, "not there at the start: ");
      expect(clean, after, "removed, though a clean removal keeps it: ");
    }
    std::string out;
    for (const std::string& problem : problems) out += problem + "\n";
    return out;
  }
};

}  // namespace platform::testing
