// The registry the module's registration leaves, and what its removal takes
// away from it.
#include <algorithm>
#include <string_view>

#include "common/case_fold.h"
#include "platform/host/machine.h"
#include "tools/msgtool/harvest/harvest_steps.h"

namespace msgtool::harvest {

namespace {

std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(u'\\', start);
    parts.push_back(path.substr(start, end == std::u16string_view::npos ? end : end - start));
    if (end == std::u16string_view::npos) return parts;
    start = end + 1;
  }
}

// Tree order: a key before the keys below it, siblings by name ignoring case.
bool TreeOrder(const platform::RegistryKey& a, const platform::RegistryKey& b) {
  const auto x = Components(a.path);
  const auto y = Components(b.path);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), common::LessNoCase);
}

std::u16string Parent(const std::u16string& path) {
  const std::size_t separator = path.rfind(u'\\');
  return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

const platform::RegistryKey* Find(const std::vector<platform::RegistryKey>& keys,
                                  const std::u16string& path) {
  for (const platform::RegistryKey& key : keys) {
    if (common::EqualNoCase(key.path, path)) return &key;
  }
  return nullptr;
}

}  // namespace

std::vector<platform::RegistryKey> ReadKeys() {
  std::vector<platform::RegistryKey> keys;
  for (platform::RegistryKey& key : platform::machine::ReadRegistry().keys) {
    if (key.path.find(u'\\') == std::u16string::npos) continue;  // a root
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end(), TreeOrder);
  return keys;
}

// The topmost keys that are gone, and the values gone from keys that stay.
Removal Difference(const std::vector<platform::RegistryKey>& registered,
                   const std::vector<platform::RegistryKey>& removed) {
  Removal removal;
  for (const platform::RegistryKey& key : registered) {
    const platform::RegistryKey* kept = Find(removed, key.path);
    if (kept == nullptr) {
      // Keys below a deleted key go with it.
      const std::u16string parent = Parent(key.path);
      const bool parentIsRoot = parent.find(u'\\') == std::u16string::npos;
      if (parentIsRoot || Find(removed, parent) != nullptr) removal.keys.push_back(key.path);
      continue;
    }
    for (const platform::RegistryValue& value : key.values) {
      const bool stays = std::any_of(kept->values.begin(), kept->values.end(),
                                     [&](const platform::RegistryValue& v) {
                                       return common::EqualNoCase(v.name, value.name);
                                     });
      if (!stays) removal.values.push_back({key.path, value.name});
    }
  }
  return removal;
}

}  // namespace msgtool::harvest
