// Reads and removes registry subtrees through the platform calls.
#include "platform/registry_dump.h"

#include "common/utf8.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "common/case_fold.h"
#include "platform/platform.h"

namespace platform::registry_dump {
namespace {

// Room for the longest sub-key name of `key`, with its terminator.
DWORD NameCapacity(HKEY key) {
  DWORD longest = 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr);
  // A floor of 255 characters keeps the buffer usable when the query fails and leaves `longest` at
  // 0: longest 0 or 10 gives 256, longest 300 gives 301.
  return (longest < 255 ? 255 : longest) + 1;
}

// Appends every value of `key` and then sorts the whole vector by name, ignoring case, so the
// caller passes an empty vector. It returns the first failing code, with the values read so far
// left in the vector.
LONG ReadValues(HKEY key, std::vector<RegistryValue>* values) {
  DWORD count = 0, maxName = 0, maxData = 0;
  LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             &maxName, &maxData, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The queried maxima leave out the name's terminator, hence the extra unit. One pair of buffers
  // then serves every value.
  std::vector<WCHAR> name(maxName + 1);
  std::vector<BYTE> data(maxData + 1);
  for (DWORD i = 0; i < count; ++i) {
    // Both lengths are in/out and the previous call shrank them to the last value's size, so they
    // are reset to the full buffers each time.
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD dataLength = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
    if (rc != ERROR_SUCCESS) return rc;
    // `nameLength` comes back without the terminator and `dataLength` in bytes, so exactly the
    // stored name and bytes are copied.
    values->push_back({std::u16string(name.data(), nameLength), type,
                       std::vector<std::uint8_t>(
                           data.begin(), data.begin() + static_cast<std::ptrdiff_t>(dataLength))});
  }
  std::sort(values->begin(), values->end(), [](const RegistryValue& a, const RegistryValue& b) {
    return common::LessNoCase(a.name, b.name);
  });
  return ERROR_SUCCESS;
}

// Walks depth first, appending a key before the keys below it. On failure it returns that code at
// once and leaves what was already read in `dump`.
LONG ReadKey(HKEY key, const std::u16string& path, Dump* dump) {
  RegistryKey entry;
  entry.path = path;
  // A key whose values cannot be read is not appended at all.
  if (LONG rc = ReadValues(key, &entry.values)) return rc;
  dump->keys.push_back(std::move(entry));
  std::vector<WCHAR> name(NameCapacity(key));
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    LONG rc = RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    const std::u16string child(name.data(), length);
    HKEY sub = nullptr;
    rc = RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub);
    if (rc != ERROR_SUCCESS) return rc;
    // Children of the dumped key get their bare name and deeper keys the joined path, e.g. "A"
    // then "A\B".
    rc = ReadKey(sub, path.empty() ? child : path + u"\\" + child, dump);
    // The sub-key is closed before the result is checked, so a failure further down does not leave
    // it open.
    RegCloseKey(sub);
    if (rc != ERROR_SUCCESS) return rc;
  }
}

}  // namespace

bool Dump::operator==(const Dump& other) const {
  // `error` is compared too, so a dump cut short by a failure never equals a complete one, even
  // over the same keys.
  return error == other.error && keys == other.keys;
}

std::vector<std::u16string> Dump::Paths() const {
  std::vector<std::u16string> paths;
  for (const RegistryKey& key : keys) paths.push_back(key.path);
  return paths;
}

const RegistryKey* Dump::Find(const std::u16string& path) const {
  for (const RegistryKey& key : keys) {
    if (common::EqualNoCase(key.path, path)) return &key;
  }
  return nullptr;
}

bool DumpEntry::operator==(const DumpEntry& other) const {
  return path == other.path && value == other.value;
}

bool DumpEntry::operator<(const DumpEntry& other) const {
  if (path != other.path) return path < other.path;
  // A key entry (no value) sorts before any value of the same path; two key entries of one path
  // are equal, so neither is less.
  if (!value || !other.value) return !value && other.value;
  if (value->name != other.value->name) return value->name < other.value->name;
  if (value->type != other.value->type) return value->type < other.value->type;
  return value->data < other.value->data;
}

std::string DumpEntry::Text(KeyPath keyPath) const {
  const std::string key = "[" + common::Utf16ToUtf8(path) + "]";
  if (!value) return key;
  static const char kHex[] = "0123456789abcdef";
  // Indexed by the type's number 0 to 7; other numbers print as "type N".
  static const char* const kTypeNames[] = {"REG_NONE",   "REG_SZ",      "REG_EXPAND_SZ",
                                           "REG_BINARY", "REG_DWORD",   "REG_DWORD_BIG_ENDIAN",
                                           "REG_LINK",   "REG_MULTI_SZ"};
  std::ostringstream out;
  if (keyPath == KeyPath::kIncluded) out << key;
  out << "  "
      << (value->name.empty() ? std::string("@") : "\"" + common::Utf16ToUtf8(value->name) + "\"")
      << " " << (value->type < 8 ? kTypeNames[value->type] : "type " + std::to_string(value->type))
      << " [";
  for (std::size_t i = 0; i < value->data.size(); ++i) {
    if (i) out << ' ';
    // Each byte is two lowercase hex digits, high nibble first, e.g. 0x0a gives "0a".
    out << kHex[value->data[i] >> 4] << kHex[value->data[i] & 15];
  }
  out << "]";
  return out.str();
}

std::vector<DumpEntry> Dump::Entries(const std::u16string& prefix) const {
  std::vector<DumpEntry> entries;
  for (const RegistryKey& key : keys) {
    // An empty prefix leaves paths as they are; the dumped key's own empty path becomes the prefix
    // itself; any other key becomes e.g. "Root\A" for prefix "Root" and path "A".
    const std::u16string path = prefix.empty()     ? key.path
                                : key.path.empty() ? prefix
                                                   : prefix + u"\\" + key.path;
    entries.push_back({path, std::nullopt});
    for (const RegistryValue& value : key.values) entries.push_back({path, value});
  }
  return entries;
}

std::string Dump::Describe() const {
  std::string out;
  if (error != 0) out += "(error " + std::to_string(error) + ")\n";
  for (const DumpEntry& entry : Entries()) {
    out += entry.Text(DumpEntry::KeyPath::kOmitted) + "\n";
  }
  return out;
}

Dump DumpRegistry(HKEY root, const std::u16string& path) {
  Dump dump;
  HKEY key = nullptr;
  // An empty path opens `root` itself, which then has path "".
  dump.error = RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key);
  if (dump.error != ERROR_SUCCESS) return dump;
  dump.error = ReadKey(key, u"", &dump);
  RegCloseKey(key);
  // Sorting starts after the first key so the dumped key stays first. It replaces ReadKey's
  // depth-first order with a case-insensitive order by path.
  if (dump.keys.size() > 1) {
    std::sort(dump.keys.begin() + 1, dump.keys.end(),
              [](const RegistryKey& a, const RegistryKey& b) {
                return common::LessNoCase(a.path, b.path);
              });
  }
  return dump;
}

LONG DeleteTree(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<WCHAR> name(NameCapacity(key));
  for (;;) {
    DWORD length = static_cast<DWORD>(name.size());
    // Index 0 every time: deleting a child moves the next one into index 0. Any result other than
    // success, including ERROR_NO_MORE_ITEMS, ends the loop.
    rc = RegEnumKeyExW(key, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    rc = DeleteTree(key, std::u16string(name.data(), length));
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(key);
      return rc;
    }
  }
  RegCloseKey(key);
  // Only when every child is gone is the key itself deleted, after its handle was closed; other
  // enumeration failures are returned as they are.
  if (rc != ERROR_NO_MORE_ITEMS) return rc;
  return RegDeleteKeyW(root, path.c_str());
}

bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  // Any failure to open counts as absent, access denied included.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace platform::registry_dump
