// The emulated registry: the predefined root keys, a tree of keys whose names
// compare ignoring case and keep the case they were created with, values with
// their type and exact bytes, and handles that carry the access they were
// opened with. One mutex guards the whole tree.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/backend.h"
#include "platform/host/host_state.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace platform {
namespace {

using host::CompareNoCase;
using host::EqualNoCase;

// Longest key name component and value name the registry accepts, in units.
constexpr std::size_t kMaxKeyNameLength = 255;
// Only RegSetValueExW checks value names against this; a longer name is refused with
// ERROR_INVALID_PARAMETER before the lock is taken.
constexpr std::size_t kMaxValueNameLength = 16383;
// Every predefined root's access includes this right (see Resolve), and RegDeleteKeyW tests deny
// rules with it added to KEY_WRITE.
constexpr REGSAM kDelete = 0x00010000;
// RegSetValueExW returns this when it gets null data with a nonzero size.
constexpr LONG kErrorNoAccess = 998;
// SplitPath returns this for a path that starts with a separator where none is allowed.
constexpr LONG kErrorBadPathname = 161;
// The time every key reports as its last write: keeps results deterministic.
constexpr FILETIME kLastWriteTime = {0xD53E8000u, 0x01D0A4BFu};

// A value keeps the type and bytes it was set with; the only change is a string terminator that
// RegSetValueExW may add.
struct Value {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<std::uint8_t> data;
};

// Transparent, so FindChild can look up a u16string_view without building a string; names that
// differ only in case are equal keys of the map.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    return CompareNoCase(a, b) < 0;
  }
};

// Declared ahead because ChildMap holds pointers to Key and Key holds a ChildMap.
struct Key;
// Sub-keys by name, ignoring case: logarithmic look-up, insertion and removal,
// so that trees with many siblings cost the same per key as narrow ones.
using ChildMap = std::map<std::u16string, std::shared_ptr<Key>, NoCaseLess>;

// A key is kept alive by its parent's children map and by every handle open on it, so a deleted
// key lives on until its last handle closes.
struct Key {
  std::u16string name;
  // Walked upward by RelativePath and used by the deletions to reach the map that holds this key.
  Key* parent = nullptr;  // null for a root key
  // Copied from the parent by AddChild, so every key in a tree carries its root's index; deny
  // rules match on it.
  int root = 0;           // index into kRoots
  // Set on a whole subtree by MarkDeleted; from then on Resolve fails handles to any of these keys
  // with ERROR_KEY_DELETED.
  bool deleted = false;
  ChildMap children;
  std::vector<Value> values;  // sorted by name, ignoring case
  // Enumeration by index walks the map from the last position asked for, so
  // that enumerating 0, 1, 2, ... (or always 0) is constant time per call.
  // Any change of `children` resets it.
  ChildMap::const_iterator cursor;
  // kNoCursor means `cursor` must not be used; AddChild and RemoveChild set it so that ChildAt
  // starts again from the first child.
  std::size_t cursorIndex = kNoCursor;
  static constexpr std::size_t kNoCursor = static_cast<std::size_t>(-1);
};

// The predefined roots are separate trees. (On the platform HKEY_CLASSES_ROOT
// is a view of the classes under HKEY_LOCAL_MACHINE\Software\Classes and, on
// Windows, of the user's classes; tests here see only what they write to it.)
struct RootInfo {
  // Passed to PredefinedKey to get the HKEY that RootIndex compares against.
  std::int32_t handle;
  const char16_t* name;
};

// The position in this table is the root index stored in each Key and each DenyRule.
constexpr RootInfo kRoots[] = {
    {kHkeyClassesRootValue, u"HKEY_CLASSES_ROOT"},
    {kHkeyCurrentUserValue, u"HKEY_CURRENT_USER"},
    {kHkeyLocalMachineValue, u"HKEY_LOCAL_MACHINE"},
    {kHkeyUsersValue, u"HKEY_USERS"},
    {kHkeyPerformanceDataValue, u"HKEY_PERFORMANCE_DATA"},
    {kHkeyCurrentConfigValue, u"HKEY_CURRENT_CONFIG"},
    {kHkeyDynDataValue, u"HKEY_DYN_DATA"},
};
// Seven roots, the size of Registry::roots.
constexpr int kRootCount = static_cast<int>(sizeof(kRoots) / sizeof(kRoots[0]));

// One open handle. The shared pointer keeps the key alive after deletion. The access is the REGSAM
// it was opened with, and each call checks the rights it needs against it.
struct Handle {
  std::shared_ptr<Key> key;
  REGSAM access;
};

// Matches a key when the root index is equal and `path` equals the key's RelativePath, ignoring
// case. `path` is stored with separators already normalized.
struct DenyRule {
  int root;
  std::u16string path;
  REGSAM denied;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<Key> roots[kRootCount];
  // Handles of opened and created keys by value; predefined roots are never entered here.
  std::unordered_map<std::uintptr_t, Handle> handles;
  // Starts at 0x1000 and grows by 4 for each handle and is never reused, so a closed handle's
  // value is not handed out again.
  std::uintptr_t nextHandle = 0x1000;
  std::vector<DenyRule> denyRules;

  Registry() { MakeRoots(); }
  // Replaces the roots with empty keys. ResetRegistry calls it again; the old trees live on only
  // through handles that are still open.
  void MakeRoots() {
    for (int i = 0; i < kRootCount; ++i) {
      roots[i] = std::make_shared<Key>();
      roots[i]->name = kRoots[i].name;
      roots[i]->root = i;
    }
  }
};

// Allocated once and never destroyed, so registry calls still work from static destructors.
Registry& Reg() {
  static Registry* registry = new Registry;  // never destroyed: used by static destructors
  return *registry;
}

// A linear scan over the seven roots; any other HKEY, including every handle from NewHandle, gives
// -1.
int RootIndex(HKEY key) {
  for (int i = 0; i < kRootCount; ++i) {
    if (key == PredefinedKey(kRoots[i].handle)) return i;
  }
  return -1;
}

// Resolves a handle to its key and access. Predefined roots have full access.
LONG Resolve(Registry& reg, HKEY key, Handle* out) {
  // A root needs no table entry; its access includes KEY_CREATE_SUB_KEY, so RegCreateKeyExW may
  // create keys below it.
  const int root = RootIndex(key);
  if (root >= 0) {
    *out = {reg.roots[root], KEY_ALL_ACCESS | kDelete};
    return ERROR_SUCCESS;
  }
  auto it = reg.handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == reg.handles.end()) return ERROR_INVALID_HANDLE;
  // A handle whose key was deleted, or whose tree was reset, still exists in the table but can no
  // longer be used.
  if (it->second.key->deleted) return ERROR_KEY_DELETED;
  *out = it->second;
  return ERROR_SUCCESS;
}

// Splits a sub-key path into its names. Repeated and trailing separators are
// skipped; a leading one is refused, except one below HKEY_CLASSES_ROOT, as
// the platform does.
LONG SplitPath(HKEY key, const WCHAR* subKey, std::vector<std::u16string_view>* names) {
  // A null sub-key gives no names, which every caller treats as the key itself.
  if (subKey == nullptr) return ERROR_SUCCESS;
  std::u16string_view path(subKey);
  std::size_t i = 0;
  // Example: below HKEY_CLASSES_ROOT, "\CLSID" gives the single name "CLSID", but "\\CLSID" fails
  // the next test. Below any other root, "\CLSID" fails.
  if (key == HKEY_CLASSES_ROOT && !path.empty() && path[0] == u'\\') ++i;
  if (i < path.size() && path[i] == u'\\') return kErrorBadPathname;
  // Example: "A\\B\" (a double and a trailing separator) gives the names "A" and "B"; a path of
  // separators only gives no names.
  while (i < path.size()) {
    while (i < path.size() && path[i] == u'\\') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != u'\\') ++i;
    if (i > start) {
      // A component longer than 255 units fails the whole path, even though earlier names were
      // already collected.
      if (i - start > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
      // The names are views into `subKey`, so the caller's string must outlive them; each caller
      // uses them under the same lock and within the same call.
      names->push_back(path.substr(start, i - start));
    }
  }
  return ERROR_SUCCESS;
}

// A case-insensitive look-up through NoCaseLess; null when there is no such child.
std::shared_ptr<Key> FindChild(const Key& key, std::u16string_view name) {
  auto it = key.children.find(name);
  return it != key.children.end() ? it->second : nullptr;
}

// Erases by name, ignoring case. The cursor is reset because it may point at the erased entry.
void RemoveChild(Key& parent, const Key& child) {
  parent.children.erase(child.name);
  parent.cursorIndex = Key::kNoCursor;
}

// The sub-key at `index` in name order, or null past the end.
const Key* ChildAt(Key& key, std::size_t index) {
  // Past the end gives null, and RegEnumKeyExW then reports ERROR_NO_MORE_ITEMS.
  if (index >= key.children.size()) return nullptr;
  // The cursor only moves forward. Example: with the cursor at 5, index 6 advances one step, while
  // index 3 starts again at the first child and advances three.
  if (key.cursorIndex == Key::kNoCursor || index < key.cursorIndex) {
    key.cursor = key.children.begin();
    key.cursorIndex = 0;
  }
  key.cursor = std::next(key.cursor, static_cast<std::ptrdiff_t>(index - key.cursorIndex));
  key.cursorIndex = index;
  // The pointer is valid only while the registry lock is held.
  return key.cursor->second.get();
}

// Callers use this only after FindChild has found no child of that name; emplace would leave an
// existing entry of equal name, ignoring case, untouched.
std::shared_ptr<Key> AddChild(const std::shared_ptr<Key>& key, std::u16string_view name) {
  auto child = std::make_shared<Key>();
  child->name = std::u16string(name);
  child->parent = key.get();
  child->root = key->root;
  key->children.emplace(child->name, child);
  key->cursorIndex = Key::kNoCursor;
  return child;
}

// A binary search, which depends on `values` staying sorted by name, ignoring case. StoreValue
// keeps that order, and erasing a value in RegDeleteValueW does not break it.
Value* FindValue(Key& key, std::u16string_view name) {
  auto it = std::lower_bound(
      key.values.begin(), key.values.end(), name,
      [](const Value& v, std::u16string_view n) { return CompareNoCase(v.name, n) < 0; });
  if (it != key.values.end() && EqualNoCase(it->name, name)) return &*it;
  return nullptr;
}

// The path below the root, without the root's name. Example: key C under A\B gives "A\B\C"; a root
// gives "".
std::u16string RelativePath(const Key& key) {
  std::vector<const Key*> chain;
  for (const Key* k = &key; k->parent != nullptr; k = k->parent) chain.push_back(k);
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += u'\\';
    path += (*it)->name;
  }
  return path;
}

// A rule compares every right but READ_CONTROL, which KEY_READ and
// KEY_WRITE share.
bool DeniedBy(REGSAM denied, REGSAM access) {
  // Example: a rule denying KEY_WRITE does not refuse an open for KEY_READ. READ_CONTROL, the one
  // right they share, is masked out, so nothing else overlaps.
  constexpr REGSAM kReadControl = 0x00020000;
  return (denied & access & ~kReadControl) != 0;
}

// Without rules this returns at once; otherwise it builds the key's path on each call.
bool Denied(const Registry& reg, const Key& key, REGSAM access) {
  if (reg.denyRules.empty()) return false;
  const std::u16string path = RelativePath(key);
  for (const DenyRule& rule : reg.denyRules) {
    if (rule.root == key.root && DeniedBy(rule.denied, access) && EqualNoCase(rule.path, path)) {
      return true;
    }
  }
  return false;
}

// Never fails; the handle stays in the table until RegCloseKey removes it.
HKEY NewHandle(Registry& reg, const std::shared_ptr<Key>& key, REGSAM access) {
  const std::uintptr_t value = reg.nextHandle;
  reg.nextHandle += 4;
  reg.handles.emplace(value, Handle{key, access});
  return reinterpret_cast<HKEY>(value);
}

// Recurses through the whole subtree, so handles to descendants fail too, not only the handle to
// the key itself.
void MarkDeleted(Key& key) {
  key.deleted = true;
  for (auto& [name, child] : key.children) MarkDeleted(*child);
}

// Sets value `name` of `key` (created in its sorted place when missing).
void StoreValue(Key& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size) {
  // Sets the type and replaces all bytes of an existing value, whatever it held before.
  Value* value = FindValue(key, name);
  if (value == nullptr) {
    auto it = std::lower_bound(
        key.values.begin(), key.values.end(), name,
        [](const Value& v, std::u16string_view n) { return CompareNoCase(v.name, n) < 0; });
    // Inserting at the lower bound keeps the vector sorted for FindValue.
    value = &*key.values.insert(it, Value{std::u16string(name), type, {}});
  }
  value->type = type;
  value->data.assign(data, data + size);
}

// REG_MULTI_SZ counts here for terminator handling, while ReadKeyPath reads a default text only
// from REG_SZ and REG_EXPAND_SZ.
bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Opens the key at `names` below `start` for the given access.
LONG OpenPath(Registry& reg, const std::shared_ptr<Key>& start,
              const std::vector<std::u16string_view>& names, REGSAM access, HKEY* result) {
  // The intermediate keys are neither access-checked nor tested against deny rules; only the final
  // key is.
  std::shared_ptr<Key> key = start;
  for (auto name : names) {
    key = FindChild(*key, name);
    if (!key) return ERROR_FILE_NOT_FOUND;
  }
  if (Denied(reg, *key, access)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(reg, key, access);
  return ERROR_SUCCESS;
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

// `*result` is nulled first, so every failure leaves a null handle.
LONG RegOpenKeyExW(HKEY key, const WCHAR* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle parent;
  // The handle is resolved before the path is split, so a bad handle wins over a bad path.
  if (LONG rc = Resolve(reg, key, &parent)) return rc;
  std::vector<std::u16string_view> names;
  if (LONG rc = SplitPath(key, subKey, &names)) return rc;
  // A predefined root opened without a name gives back the root itself.
  if (names.empty() && RootIndex(key) >= 0) {
    // A deny rule on a root's own path (the empty string) refuses this open as well.
    if (Denied(reg, *parent.key, access)) return ERROR_ACCESS_DENIED;
    *result = key;
    return ERROR_SUCCESS;
  }
  // Returns ERROR_FILE_NOT_FOUND when any name along the path is missing.
  return OpenPath(reg, parent.key, names, access, result);
}

// Walks the existing part of the path, then opens the last key that exists or creates every
// missing one below it.
LONG RegCreateKeyExW(HKEY key, const WCHAR* subKey, DWORD /*reserved*/, WCHAR* /*keyClass*/,
                     DWORD /*options*/, REGSAM access, void* /*securityAttributes*/, HKEY* result,
                     DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle parent;
  if (LONG rc = Resolve(reg, key, &parent)) return rc;
  std::vector<std::u16string_view> names;
  if (LONG rc = SplitPath(key, subKey, &names)) return rc;
  // Find how much of the path exists already.
  std::shared_ptr<Key> current = parent.key;
  std::size_t existing = 0;
  while (existing < names.size()) {
    auto child = FindChild(*current, names[existing]);
    if (!child) break;
    current = child;
    ++existing;
  }
  // As with RegOpenKeyExW, a root with no names gives back the root handle itself and counts as
  // opened.
  if (names.empty() && RootIndex(key) >= 0) {
    if (Denied(reg, *parent.key, access)) return ERROR_ACCESS_DENIED;
    *result = key;
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // When the whole path exists, only the deny rules are checked; the parent handle needs no
  // KEY_CREATE_SUB_KEY.
  if (existing == names.size()) {
    if (Denied(reg, *current, access)) return ERROR_ACCESS_DENIED;
    *result = NewHandle(reg, current, access);
    if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  }
  // Creation checks KEY_CREATE_SUB_KEY only on the handle passed in, and deny rules are not
  // applied to the keys created.
  if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  // Example: for "A\B\C" where only A exists, `existing` is 1, so B and then C are created.
  for (std::size_t i = existing; i < names.size(); ++i) current = AddChild(current, names[i]);
  *result = NewHandle(reg, current, access);
  if (disposition) *disposition = REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

// Roots need no lock and always succeed. A handle to a deleted key closes normally because it does
// not go through Resolve.
LONG RegCloseKey(HKEY key) {
  if (RootIndex(key) >= 0) return ERROR_SUCCESS;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.handles.find(reinterpret_cast<std::uintptr_t>(key));
  if (it == reg.handles.end()) return ERROR_INVALID_HANDLE;
  reg.handles.erase(it);
  return ERROR_SUCCESS;
}

// The caller's handle needs no particular access; only deny rules and the key's shape can refuse.
// An empty sub-key targets the handle's own key.
LONG RegDeleteKeyW(HKEY key, const WCHAR* subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle parent;
  if (LONG rc = Resolve(reg, key, &parent)) return rc;
  std::vector<std::u16string_view> names;
  if (LONG rc = SplitPath(key, subKey, &names)) return rc;
  std::shared_ptr<Key> target = parent.key;
  for (auto name : names) {
    target = FindChild(*target, name);
    if (!target) return ERROR_FILE_NOT_FOUND;
  }
  // The platform opens the key for deletion; a denied key cannot be deleted.
  if (Denied(reg, *target, kDelete | KEY_WRITE)) return ERROR_ACCESS_DENIED;
  // A root key cannot be deleted, nor a key that still has sub-keys.
  if (target->parent == nullptr || !target->children.empty()) return ERROR_ACCESS_DENIED;
  // Removing the key from its parent first makes it unreachable by path; marking it then makes its
  // open handles fail.
  RemoveChild(*target->parent, *target);
  MarkDeleted(*target);
  return ERROR_SUCCESS;
}

// A null name means the default value, whose name is "". The search is linear, and erasing keeps
// the sorted order.
LONG RegDeleteValueW(HKEY key, const WCHAR* valueName) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const std::u16string_view name = valueName ? valueName : u"";
  auto& values = handle.key->values;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (EqualNoCase(it->name, name)) {
      values.erase(it);
      return ERROR_SUCCESS;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// Keys are enumerated in name order, ignoring case, since ChildAt walks the sorted map.
LONG RegEnumKeyExW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* /*reserved*/,
                   WCHAR* keyClass, DWORD* classLength, FILETIME* lastWriteTime) {
  if (name == nullptr || nameLength == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  const Key* child = ChildAt(*handle.key, index);
  if (child == nullptr) return ERROR_NO_MORE_ITEMS;
  const std::u16string& childName = child->name;
  // The length counts units including the terminator: a 5-unit name needs a `*nameLength` of at
  // least 6. On failure `*nameLength` is left unchanged.
  if (childName.size() >= *nameLength) return ERROR_MORE_DATA;
  // Keys have no class; a class buffer of zero units cannot hold even the empty string's
  // terminator.
  if (keyClass != nullptr && classLength != nullptr && *classLength == 0) return ERROR_MORE_DATA;
  std::memcpy(name, childName.c_str(), (childName.size() + 1) * sizeof(WCHAR));
  *nameLength = static_cast<DWORD>(childName.size());
  if (keyClass != nullptr && classLength != nullptr) keyClass[0] = 0;
  if (classLength != nullptr) *classLength = 0;
  // The same fixed time for every key, so results are deterministic.
  if (lastWriteTime != nullptr) *lastWriteTime = kLastWriteTime;
  return ERROR_SUCCESS;
}

// Needs KEY_QUERY_VALUE on the handle. Name lengths are counted in units without a terminator, and
// data lengths in bytes.
LONG RegQueryInfoKeyW(HKEY key, WCHAR* keyClass, DWORD* classLength, DWORD* /*reserved*/,
                      DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values,
                      DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptorLength, FILETIME* lastWriteTime) {
  if (keyClass != nullptr && classLength == nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const Key& k = *handle.key;
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  // Uses the map's key string; it compares equal to the child's stored name ignoring case.
  for (const auto& [name, child] : k.children)
    maxSub = std::max(maxSub, static_cast<DWORD>(name.size()));
  for (const auto& value : k.values) {
    maxName = std::max(maxName, static_cast<DWORD>(value.name.size()));
    maxData = std::max(maxData, static_cast<DWORD>(value.data.size()));
  }
  // The empty class is written only when the buffer has room for its terminator.
  if (keyClass != nullptr && *classLength > 0) keyClass[0] = 0;
  if (classLength != nullptr) *classLength = 0;
  if (subKeys != nullptr) *subKeys = static_cast<DWORD>(k.children.size());
  if (maxSubKeyLength != nullptr) *maxSubKeyLength = maxSub;
  if (maxClassLength != nullptr) *maxClassLength = 0;
  if (values != nullptr) *values = static_cast<DWORD>(k.values.size());
  if (maxValueNameLength != nullptr) *maxValueNameLength = maxName;
  if (maxValueLength != nullptr) *maxValueLength = maxData;
  if (securityDescriptorLength != nullptr) *securityDescriptorLength = 0;
  if (lastWriteTime != nullptr) *lastWriteTime = kLastWriteTime;
  return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, const WCHAR* valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD size) {
  // Checked before the handle, so null data with a nonzero size fails even on a bad handle.
  if (data == nullptr && size != 0) return kErrorNoAccess;
  const std::u16string_view name = valueName ? valueName : u"";
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  // A string whose size leaves out its terminator, where the terminator
  // follows in memory, is stored with it, as the platform does.
  if (IsStringType(type) && size >= sizeof(WCHAR)) {
    // Example: "ab" given with size 4, two units and no terminator, with a zero unit next in
    // memory, is stored with size 6.
    const WCHAR* text = reinterpret_cast<const WCHAR*>(data);
    const DWORD units = size / sizeof(WCHAR);
    if (text[units - 1] != 0 && text[units] == 0) size += sizeof(WCHAR);
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  // Created in its sorted place, or replaced in place when a value of that name exists, ignoring
  // case.
  StoreValue(*handle.key, name, type, data, size);
  return ERROR_SUCCESS;
}

namespace {

// Copies a value's data as RegQueryValueExW and RegEnumValueW do: a string
// without a terminator gets one when the buffer has room for it.
void CopyData(const Value& value, BYTE* data) {
  // Copies exactly the stored bytes. An empty value copies nothing, since its data() may be null.
  if (!value.data.empty()) std::memcpy(data, value.data.data(), value.data.size());
}
// Example: a stored "ab" of 4 bytes without terminator, read into a 6-byte buffer, gets a zero at
// bytes 4–5; the size reported stays 4.
void TerminateString(const Value& value, BYTE* data, DWORD capacity) {
  const std::size_t size = value.data.size();
  if (IsStringType(value.type) && size + sizeof(WCHAR) <= capacity && size >= sizeof(WCHAR)) {
    WCHAR last;
    std::memcpy(&last, data + (size / sizeof(WCHAR) - 1) * sizeof(WCHAR), sizeof(WCHAR));
    if (last != 0) std::memset(data + (size / sizeof(WCHAR)) * sizeof(WCHAR), 0, sizeof(WCHAR));
  }
}

}  // namespace

// With null `data`, only the type and the size needed are reported, so a caller can ask for the
// size first and then read.
LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
  if ((data != nullptr && size == nullptr) || reserved != nullptr) return ERROR_INVALID_PARAMETER;
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const Value* value = FindValue(*handle.key, valueName ? valueName : u"");
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  const DWORD needed = static_cast<DWORD>(value->data.size());
  if (type != nullptr) *type = value->type;
  if (data != nullptr) {
    // `*type` has already been written, so a too-small buffer still reports the type along with
    // the size needed.
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    CopyData(*value, data);
    // Uses the caller's capacity before `*size` is overwritten with the stored size below.
    TerminateString(*value, data, *size);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

// Values are enumerated in name order, ignoring case, as the vector is kept sorted.
LONG RegEnumValueW(HKEY key, DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataLength) {
  if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
      (data != nullptr && dataLength == nullptr)) {
    return ERROR_INVALID_PARAMETER;
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, key, &handle)) return rc;
  if ((handle.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  const auto& values = handle.key->values;
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = values[index];
  const DWORD needed = static_cast<DWORD>(value.data.size());
  // Either buffer too small fails the call. `*dataLength` receives the size needed, but
  // `*nameLength` is left unchanged.
  if (value.name.size() >= *nameLength || (data != nullptr && *dataLength < needed)) {
    if (type != nullptr) *type = value.type;
    if (dataLength != nullptr) *dataLength = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, value.name.c_str(), (value.name.size() + 1) * sizeof(WCHAR));
  *nameLength = static_cast<DWORD>(value.name.size());
  if (type != nullptr) *type = value.type;
  if (data != nullptr) {
    CopyData(value, data);
    TerminateString(value, data, *dataLength);
  }
  if (dataLength != nullptr) *dataLength = needed;
  return ERROR_SUCCESS;
}

}  // namespace PLATFORM_BACKEND

namespace platform::host {

// Creates the missing keys with no handle, no access check and no deny rule. Example: a default
// text "abc" is stored as REG_SZ of 8 bytes, terminator included.
LONG CreateKeyPath(HKEY root, const std::u16string& path, const std::u16string* defaultText) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, root, &handle)) return rc;
  std::vector<std::u16string_view> names;
  if (LONG rc = SplitPath(root, path.c_str(), &names)) return rc;
  std::shared_ptr<Key> key = handle.key;
  for (auto name : names) {
    auto child = FindChild(*key, name);
    key = child ? child : AddChild(key, name);
  }
  if (defaultText != nullptr) {
    StoreValue(*key, u"", REG_SZ, reinterpret_cast<const BYTE*>(defaultText->c_str()),
               static_cast<DWORD>((defaultText->size() + 1) * sizeof(char16_t)));
  }
  return ERROR_SUCCESS;
}

// kWithSubKeys removes the whole subtree at once; MarkDeleted makes open handles to any key in it
// fail. Deny rules are not consulted.
LONG DeleteKeyPath(HKEY root, const std::u16string& path, KeyDeletion deletion) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (LONG rc = Resolve(reg, root, &handle)) return rc;
  std::vector<std::u16string_view> names;
  if (LONG rc = SplitPath(root, path.c_str(), &names)) return rc;
  std::shared_ptr<Key> key = handle.key;
  for (auto name : names) {
    key = FindChild(*key, name);
    if (!key) return ERROR_FILE_NOT_FOUND;
  }
  if (key->parent == nullptr) return ERROR_ACCESS_DENIED;
  if (!key->children.empty() && deletion == KeyDeletion::kWithoutSubKeys) {
    return ERROR_ACCESS_DENIED;
  }
  RemoveChild(*key->parent, *key);
  MarkDeleted(*key);
  return ERROR_SUCCESS;
}

// True for a root itself when `path` names no key, since ReadKeyPath then reads the root.
bool KeyExists(HKEY root, const std::u16string& path) {
  return ReadKeyPath(root, path).has_value();
}

// Returns nullopt for a bad root, a refused path or a missing key; sub-keys come in name order,
// ignoring case.
std::optional<KeyContents> ReadKeyPath(HKEY root, const std::u16string& path) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  Handle handle;
  if (Resolve(reg, root, &handle) != ERROR_SUCCESS) return std::nullopt;
  std::vector<std::u16string_view> names;
  if (SplitPath(root, path.c_str(), &names) != ERROR_SUCCESS) return std::nullopt;
  std::shared_ptr<Key> key = handle.key;
  for (auto name : names) {
    key = FindChild(*key, name);
    if (!key) return std::nullopt;
  }
  KeyContents contents;
  for (const auto& [name, child] : key->children) contents.subKeys.push_back(child->name);
  for (const Value& value : key->values) {
    // Only the unnamed value of type REG_SZ or REG_EXPAND_SZ counts as default text.
    if (!value.name.empty() || (value.type != REG_SZ && value.type != REG_EXPAND_SZ)) continue;
    // An odd trailing byte is dropped and the text ends at the first zero unit. Example: the bytes
    // of "ab" with its terminator give "ab".
    std::u16string text(value.data.size() / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), value.data.data(), text.size() * sizeof(char16_t));
    contents.defaultText = text.substr(0, text.find(u'\0'));
  }
  return contents;
}

}  // namespace platform::host

// ---- The machine's registry ------------------------------------------------------

namespace platform::machine {

namespace {

// Adds the key before its children (children in name order), each path built from the root's name
// down with '\' between names.
void ReadKey(const Key& key, const std::u16string& path, registry_dump::Dump* dump) {
  RegistryKey entry;
  entry.path = path;
  for (const Value& value : key.values)
    entry.values.push_back({value.name, value.type, value.data});
  dump->keys.push_back(std::move(entry));
  for (const auto& [name, child] : key.children) ReadKey(*child, path + u"\\" + name, dump);
}

}  // namespace

// The roots are walked in kRoots order; the stable sort then orders all keys by full path,
// ignoring case, rather than by tree order.
registry_dump::Dump ReadRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  registry_dump::Dump dump;
  for (const auto& root : reg.roots) ReadKey(*root, root->name, &dump);
  std::stable_sort(
      dump.keys.begin(), dump.keys.end(),
      [](const RegistryKey& a, const RegistryKey& b) { return CompareNoCase(a.path, b.path) < 0; });
  return dump;
}

// The old trees are marked deleted, so handles still open report ERROR_KEY_DELETED. Their entries
// stay in the handle table, and every deny rule is dropped.
void ResetRegistry() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (auto& root : reg.roots) MarkDeleted(*root);
  reg.MakeRoots();
  reg.denyRules.clear();
}

}  // namespace platform::machine

namespace platform::host {

// Only a predefined root takes a rule; any other HKEY, or a path that SplitPath refuses, is
// ignored.
void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess) {
  const int index = RootIndex(root);
  if (index < 0) return;
  std::vector<std::u16string_view> names;
  if (SplitPath(root, path.c_str(), &names) != ERROR_SUCCESS) return;
  // Joined the way RelativePath builds paths, so "A\\B\" becomes "A\B" and then matches key B
  // under A.
  std::u16string normalized;
  for (auto name : names) {
    if (!normalized.empty()) normalized += u'\\';
    normalized += name;
  }
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // Rules only accumulate; ResetRegistry is the only thing that clears them.
  reg.denyRules.push_back({index, normalized, deniedAccess});
}

}  // namespace platform::host
