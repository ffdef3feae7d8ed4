// Test controls of the emulated platform (emulation.h).
#include "platform/testing/emulation.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/testing/fault_layer.h"
#include "platform/testing/registry_values.h"
#include "platform/type_library_key.h"

namespace platform::testing {

void DenyAccess(HKEY root, const std::u16string& path, REGSAM deniedAccess) {
  host::DenyAccess(root, path, deniedAccess);
}

std::vector<TypeLibRegistration> TypeLibRegistrations() {
  const registry_dump::Dump registry = machine::ReadRegistry();
  const std::u16string root = u"HKEY_CLASSES_ROOT\\";
  const std::u16string typeLibs = root + kTypeLibKey + u"\\";
  std::vector<TypeLibRegistration> registrations;
  for (const RegistryKey& key : registry.keys) {
    if (!common::EqualNoCase(key.path.substr(0, typeLibs.size()), typeLibs)) continue;
    // {id}\<major>.<minor>\<locale>\<system kind>
    std::vector<std::u16string> names;
    // Splits the rest of the path at each '\'. `<=` also keeps a final name that has no '\' after
    // it, e.g. "{id}\1.0\0\win32" gives four names.
    for (std::size_t begin = typeLibs.size(); begin <= key.path.size();) {
      const std::size_t end = std::min(key.path.find(u'\\', begin), key.path.size());
      names.push_back(key.path.substr(begin, end - begin));
      begin = end + 1;
    }
    bool systemKind = false;
    // Tries every kind until SystemKindName returns null. A key qualifies only with exactly four
    // names whose last matches some kind's name, ignoring case.
    for (int kind = 0; SystemKindName(static_cast<SYSKIND>(kind)) != nullptr; ++kind) {
      systemKind =
          systemKind || (names.size() == 4 &&
                         common::EqualNoCase(names[3], SystemKindName(static_cast<SYSKIND>(kind))));
    }
    // Only file keys whose default value SzText reads are taken. Each such key gives its own
    // registration, so one version registered for two kinds appears twice.
    const std::optional<std::u16string> file = SzText(key, u"");
    if (!systemKind || !file) continue;
    const std::u16string version = kTypeLibKey + (u"\\" + names[0]) + u"\\" + names[1];
    // The HELPDIR key is looked up by its full path, ignoring case; without the key or its value
    // the directory is "".
    const RegistryKey* helpKey = registry.Find(root + version + u"\\" + kTypeLibHelpDirectoryKey);
    const std::optional<std::u16string> help =
        helpKey != nullptr ? SzText(*helpKey, u"") : std::nullopt;
    registrations.push_back({version, *file, help.value_or(u"")});
  }
  return registrations;
}

void ResetTypeLibRegistrations() {
  for (const TypeLibRegistration& registration : TypeLibRegistrations()) {
    host::DeleteKeyPath(HKEY_CLASSES_ROOT, registration.versionKey,
                        host::KeyDeletion::kWithSubKeys);
    // With no sub-keys option this removes the library's {id} key, which the header describes as
    // happening only when no other version is left below it.
    host::DeleteKeyPath(HKEY_CLASSES_ROOT,
                        registration.versionKey.substr(0, registration.versionKey.rfind(u'\\')));
  }
}

void ResetAll() {
  ClearFaults();
  ResetCallLog();
  machine::Reset();
}

}  // namespace platform::testing

namespace platform::faults {

// The emulated machine lives in the process: it ends with it.
void EndProcess(std::uint32_t exitCode) { std::_Exit(static_cast<int>(exitCode)); }

}  // namespace platform::faults
