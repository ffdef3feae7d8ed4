// What changed between two versions of a catalog, and whether it breaks
// callers: an identifier removed, its severity or facility changed (the
// same code now under another identifier), or its insert signature changed
// (the highest insert number, or a typed format) break them; a message
// added or a text reworded does not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/msgtool/core/catalog.h"

namespace msgtool {

struct Change {
  // What differs between the two catalogs for the message.
  enum class Difference { kAdded, kRemoved, kText, kInserts, kSeverity, kFacility };
  Difference difference;
  const Message* before = nullptr;  // null for kAdded
  const Message* after = nullptr;   // null for kRemoved
  bool Breaking() const {
    return difference != Difference::kAdded && difference != Difference::kText;
  }
};
const char* DifferenceName(Change::Difference difference);  // "added", "removed", "text", ...

struct CatalogDiff {
  std::vector<Change> changes;  // by identifier, then language
  bool Breaking() const;
};

// The catalogs must outlive the result: changes point into them.
CatalogDiff DiffCatalogs(const Catalog& before, const Catalog& after);

// One line per change and a summary line; or a JSON document.
std::string DiffText(const CatalogDiff& diff);
std::string DiffJson(const CatalogDiff& diff);

}  // namespace msgtool
