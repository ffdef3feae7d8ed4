// The registry that the module's registration touches, for the test programs
// that register this program as the module (the entry points and the
// module's resources linked in): the four places, a snapshot of them, and
// putting a snapshot back.
#pragma once

#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "resources/registered_names.h"

namespace module_registry {

struct Place {
  platform::HKEY root;
  const char16_t* path;
};
inline const Place kPlaces[] = {
    {platform::HKEY_CLASSES_ROOT, messages::registered::kAppIdKey},
    {platform::HKEY_CLASSES_ROOT, messages::registered::kModuleAppIdKey},
    {platform::HKEY_CLASSES_ROOT, messages::registered::kTypeLibKey},
    {platform::HKEY_LOCAL_MACHINE, messages::registered::kLogKey}};

// The place of the type library's registration in kPlaces.
inline constexpr std::size_t kTypeLibPlace = 2;

using State = std::vector<platform::registry_dump::Dump>;  // one per place

inline State Snapshot() {
  State state;
  for (const Place& place : kPlaces) {
    state.push_back(platform::registry_dump::DumpRegistry(place.root, place.path));
  }
  return state;
}

inline std::string Describe(const State& state) {
  std::string out;
  for (std::size_t i = 0; i < state.size(); ++i) {
    out += common::Utf16ToUtf8(kPlaces[i].path) + ":\n" + state[i].Describe();
  }
  return out;
}

// Nothing of the module's registration left.
inline void Clear() {
  for (const Place& place : kPlaces) platform::registry_dump::DeleteTree(place.root, place.path);
}

// The places hold exactly `state` again; false when a key or value cannot be
// written.
inline bool Restore(const State& state) {
  Clear();
  bool written = true;
  for (std::size_t i = 0; i < state.size(); ++i) {
    for (const platform::RegistryKey& key : state[i].keys) {
      const std::u16string path =
          key.path.empty() ? kPlaces[i].path : kPlaces[i].path + (u"\\" + key.path);
      platform::HKEY handle = nullptr;
      if (platform::RegCreateKeyExW(kPlaces[i].root, path.c_str(), 0, nullptr, 0,
                                    platform::KEY_WRITE, nullptr, &handle, nullptr) != 0) {
        written = false;
        continue;
      }
      for (const platform::RegistryValue& value : key.values) {
        written &= platform::RegSetValueExW(
                       handle, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                       value.data.data(), static_cast<platform::DWORD>(value.data.size())) == 0;
      }
      platform::RegCloseKey(handle);
    }
  }
  return written;
}

}  // namespace module_registry
