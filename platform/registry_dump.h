// Reads a registry subtree through the platform calls (platform.h) into a
// comparable structure, on either backend, so that a test can compare what
// the real platform and the emulation hold after the same operations.
// A dump also reads as entries, one per key and one per value with its
// key's path: what the printer writes line by line and what tests compare as
// sets (what one state holds that another does not). Also removes a subtree,
// for tests that set up and clean up scratch keys.
// Product-side support: tests, the demo and the benchmarks link it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry_key.h"
#include "platform/types.h"

namespace platform::registry_dump {

// One key of a dump, or one value of it: ordered by path, the key before its
// values, then by value; compared exactly (case included).
struct DumpEntry {
  std::u16string path;                 // the key's, as in RegistryKey
  std::optional<RegistryValue> value;  // none: the key itself
  bool operator==(const DumpEntry& other) const;
  bool operator!=(const DumpEntry& other) const { return !(*this == other); }
  bool operator<(const DumpEntry& other) const;
  // The entry as Describe() prints it: "[path]" for a key, and for a value
  // `  "name" REG_SZ [76 00 00 00]` ("@" for the default value), with its
  // key's "[path]" before it unless omitted.
  enum class KeyPath { kOmitted, kIncluded };
  std::string Text(KeyPath keyPath = KeyPath::kIncluded) const;
};

struct Dump {
  LONG error = 0;  // first failing platform code while reading; 0 when complete
  // The dumped key first, then sorted by path, ignoring case; a key's path is
  // relative to the dumped key, names joined by '\\' (empty for it), its
  // values sorted by name, ignoring case.
  std::vector<RegistryKey> keys;
  bool operator==(const Dump& other) const;
  bool operator!=(const Dump& other) const { return !(*this == other); }
  // Each key followed by its values, in the dump's order. `prefix` is put
  // before every path, joined by '\' (the dumped key's own path when the
  // entries of several dumps are put together).
  std::vector<DumpEntry> Entries(const std::u16string& prefix = u"") const;
  // One line per entry, the values indented below their key, after
  // "(error N)" when reading failed; for failure messages.
  std::string Describe() const;
  // The keys' paths alone.
  std::vector<std::u16string> Paths() const;
  // The key with this path (compared ignoring case), or null.
  const RegistryKey* Find(const std::u16string& path) const;
};

// Reads `path` under `root` (an open key or a predefined root) and every key
// below it. A missing key gives error ERROR_FILE_NOT_FOUND and no keys.
Dump DumpRegistry(HKEY root, const std::u16string& path);

// Deletes `path` under `root` with everything below it. Returns 0, the
// platform code of the first failure, or ERROR_FILE_NOT_FOUND when missing.
LONG DeleteTree(HKEY root, const std::u16string& path);

// Whether `path` under `root` can be opened.
bool KeyExists(HKEY root, const std::u16string& path);

}  // namespace platform::registry_dump
