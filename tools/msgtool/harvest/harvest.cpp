// Harvest: the module's registration sequence on the emulated platform.
#include "tools/msgtool/harvest/harvest.h"

#include <algorithm>
#include <cstdio>

#include "platform/case_fold.h"
#include "platform/testing/emulation.h"
#include "platform/platform.h"
#include "registrar/key_holder.h"
#include "server/entry_guard.h"
#include "server/module.h"
#include "server/typelib.h"
#include "pe/type_library_header.h"

namespace msgtool::harvest {

namespace {

namespace testing = platform::testing;
using pe::ReadTypeLibraryHeader;
using pe::TypeLibraryHeader;
using messages::CKeyHolder;
using messages::ScriptDirection;

// The locale that the module's registration switches the thread to stands
// for the system's default locale; its ANSI code page reads the 8-bit texts.
constexpr platform::LCID kSystemLocale = 0x0409;
// The module serves no COM classes.
constexpr messages::ClassTable kNoClasses = {nullptr, nullptr};

// The file entry of a type library registration names the system kind.
constexpr const char16_t* kSystemKindNames[] = {u"win16", u"win32", u"mac", u"win64"};

std::u16string Ascii(const std::string& text) { return {text.begin(), text.end()}; }

std::u16string Hex(std::uint32_t number) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%x", number);
  return Ascii(digits);
}

std::string StatusText(platform::HRESULT status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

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
bool TreeOrder(const Key& a, const Key& b) {
  const auto x = Components(a.path);
  const auto y = Components(b.path);
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), platform::LessNoCase);
}

std::u16string Parent(const std::u16string& path) {
  const std::size_t separator = path.rfind(u'\\');
  return separator == std::u16string::npos ? std::u16string() : path.substr(0, separator);
}

// The registry below the roots, in tree order.
std::vector<Key> ReadRegistry() {
  std::vector<Key> keys;
  for (const testing::RegistryKey& key : testing::SnapshotRegistry().keys) {
    if (key.path.find(u'\\') == std::u16string::npos) continue;  // a root
    Key out{key.path, {}};
    for (const testing::RegistryValue& value : key.values) {
      out.values.push_back({value.name, value.type, value.data});
    }
    keys.push_back(std::move(out));
  }
  std::sort(keys.begin(), keys.end(), TreeOrder);
  return keys;
}

const Key* Find(const std::vector<Key>& keys, const std::u16string& path) {
  for (const Key& key : keys) {
    if (platform::EqualNoCase(key.path, path)) return &key;
  }
  return nullptr;
}

// What removal took away: the topmost keys that are gone, and the values
// gone from keys that stay.
Removal Difference(const std::vector<Key>& registered, const std::vector<Key>& removed) {
  Removal removal;
  for (const Key& key : registered) {
    const Key* kept = Find(removed, key.path);
    if (kept == nullptr) {
      // Keys below a deleted key go with it.
      const std::u16string parent = Parent(key.path);
      const bool parentIsRoot = parent.find(u'\\') == std::u16string::npos;
      if (parentIsRoot || Find(removed, parent) != nullptr) removal.keys.push_back(key.path);
      continue;
    }
    for (const Value& value : key.values) {
      const bool stays = std::any_of(kept->values.begin(), kept->values.end(), [&](const Value& v) {
        return platform::EqualNoCase(v.name, value.name);
      });
      if (!stays) removal.values.push_back({key.path, value.name});
    }
  }
  return removal;
}

std::u16string Decode(const std::string& bytes, platform::UINT codePage, const char* what) {
  if (bytes.empty()) return {};
  std::u16string text(bytes.size(), u'\0');
  const int units =
      platform::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    text.data(), static_cast<int>(text.size()));
  if (units == 0) {
    throw HarvestError(std::string(what) + " is not text in code page " + std::to_string(codePage));
  }
  text.resize(static_cast<std::size_t>(units));
  return text;
}

void Check(platform::LONG code, const std::u16string& key) {
  if (code != 0) {
    throw HarvestError("the emulated registry refuses key " + std::string(key.begin(), key.end()) +
                       " (" + std::to_string(code) + ")");
  }
}

// The key of a registration below HKEY_CLASSES_ROOT: TypeLib\{id}.
std::u16string TypeLibKey(const platform::GUID& id) {
  char16_t text[64];
  platform::StringFromGUID2(id, text, 64);
  return std::u16string(u"TypeLib\\") + text;
}

std::u16string VersionKey(const platform::TLIBATTR& attributes) {
  return TypeLibKey(attributes.guid) + u"\\" + Hex(attributes.wMajorVerNum) + u"." +
         Hex(attributes.wMinorVerNum);
}

void WriteDefault(const std::u16string& path, const std::u16string* text) {
  CKeyHolder key;
  Check(key.CreateKey(platform::HKEY_CLASSES_ROOT, path.c_str()), path);
  if (text != nullptr) Check(key.WriteString(nullptr, text->c_str(), platform::REG_SZ), path);
}

// The entries the platform's RegisterTypeLib writes for a library without
// type descriptions: TypeLib\{id}\<major>.<minor> (versions and locale in
// hexadecimal) holding the help string, its FLAGS, the file under
// <locale>\<system kind> and the help directory under HELPDIR.
//
// FLAGS holds the library's own flags, as the platform documents the entry.
// Wine writes its loader's view instead, which adds LIBFLAG_FHASDISKIMAGE (8)
// to every library read from a file.
void WriteTypeLibRegistration(const testing::TypeLibRegistration& registration,
                              const std::optional<std::u16string>& helpString) {
  const platform::TLIBATTR& attributes = registration.attributes;
  const std::u16string version = VersionKey(attributes);
  WriteDefault(version, helpString ? &*helpString : nullptr);
  const std::u16string flags = Ascii(std::to_string(attributes.wLibFlags));
  WriteDefault(version + u"\\FLAGS", &flags);
  WriteDefault(
      version + u"\\" + Hex(attributes.lcid) + u"\\" + kSystemKindNames[attributes.syskind],
      &registration.path);
  WriteDefault(version + u"\\HELPDIR", &registration.helpDirectory);
}

// UnRegisterTypeLib's entries: the version's key with everything below it,
// then the library's key when no other version is left.
void RemoveTypeLibRegistration(const testing::TypeLibRegistration& registration) {
  const platform::TLIBATTR& attributes = registration.attributes;
  CKeyHolder library;
  const std::u16string libraryKey = TypeLibKey(attributes.guid);
  if (library.OpenKey(platform::HKEY_CLASSES_ROOT, libraryKey.c_str(),
                      platform::KEY_READ | platform::KEY_WRITE) != 0) {
    return;
  }
  const std::u16string version = VersionKey(attributes);
  // A version key that is already gone is nothing to remove.
  static_cast<void>(library.DeleteSubtree(version.substr(libraryKey.size() + 1).c_str()));
  platform::DWORD subKeys = 0;
  const platform::LONG query =
      platform::RegQueryInfoKeyW(library.Handle(), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  static_cast<void>(library.CloseKey());  // the key is deleted by name
  if (query == 0 && subKeys == 0)
    platform::RegDeleteKeyW(platform::HKEY_CLASSES_ROOT, libraryKey.c_str());
}

bool Same(const testing::TypeLibRegistration& a, const testing::TypeLibRegistration& b) {
  return a.attributes.guid == b.attributes.guid &&
         a.attributes.wMajorVerNum == b.attributes.wMajorVerNum &&
         a.attributes.wMinorVerNum == b.attributes.wMinorVerNum &&
         a.attributes.lcid == b.attributes.lcid && a.attributes.syskind == b.attributes.syskind;
}

// One call of DllRegisterServer or DllUnregisterServer: the module's statics
// live for the call, as they do for regsvr32's load of the module.
void RunModule(ScriptDirection direction) {
  bool initFailed = false;
  messages::CModuleStatics statics(platform::ThisModuleInstance(), kNoClasses, initFailed, nullptr);
  if (initFailed) throw HarvestError("the module's statics cannot be initialised");
  const platform::HRESULT status = messages::GuardedStatus([&] {
    return direction == ScriptDirection::kRegister
               ? statics.module.RegisterModule(messages::TypeLibraryStep::kInclude)
               : statics.module.UnregisterModule(messages::TypeLibraryStep::kInclude);
  });
  if (platform::SUCCEEDED(status)) return;
  const char* what = direction == ScriptDirection::kRegister ? "registration" : "removal";
  if (status == platform::DISP_E_EXCEPTION) {
    throw HarvestError(std::string("the script engine refuses the registration script in ") + what +
                       " (" + StatusText(status) + ")");
  }
  throw HarvestError(std::string("the module's ") + what + " fails with " + StatusText(status));
}

}  // namespace

bool Value::operator==(const Value& other) const {
  return name == other.name && type == other.type && data == other.data;
}
std::uint32_t NumberData(const Value& value) {
  std::uint32_t number = 0;
  for (std::size_t i = 4; i-- > 0;) number = number << 8 | value.data.at(i);
  return number;
}

bool Key::operator==(const Key& other) const {
  return path == other.path && values == other.values;
}
bool ValueRef::operator==(const ValueRef& other) const {
  return key == other.key && name == other.name;
}

Harvest HarvestRegistration(const ModuleResources& resources, const Options& options) {
  const std::u16string& path = options.installPath;
  if (path.empty()) throw HarvestError("the install path is empty");
  if (path.size() >= platform::MAX_PATH) {
    throw HarvestError("the install path has " + std::to_string(path.size()) +
                       " units; the module refuses paths of " + std::to_string(platform::MAX_PATH) +
                       " units or more");
  }
  if (std::find(std::begin(kCodePages), std::end(kCodePages), options.codePage) ==
      std::end(kCodePages)) {
    throw HarvestError("code page " + std::to_string(options.codePage) +
                       " is not one harvest reads (1252, 65001, 20127)");
  }
  if (resources.script.empty()) throw HarvestError("the registration script is empty");
  if (!resources.typeLibrary) {
    throw HarvestError(
        "no type library (TYPELIB 1) in the module; registration would look for a .tlb file "
        "beside it");
  }
  const TypeLibraryHeader header = ReadTypeLibraryHeader(*resources.typeLibrary);

  testing::ResetAll();
  testing::SetAnsiCodePage(kSystemLocale, options.codePage);
  std::optional<std::u16string> helpString;
  if (header.helpString) {
    helpString = Decode(*header.helpString, options.codePage, "the type library's help string");
  }
  testing::SetModuleFileName(platform::ThisModuleInstance(), path);
  testing::AddModuleFile(path, {{u"REGISTRY", u"#101", resources.script}});
  platform::TLIBATTR attributes{};
  attributes.guid = header.id;
  attributes.lcid = header.locale;
  attributes.syskind = header.systemKind;
  attributes.wMajorVerNum = header.majorVersion;
  attributes.wMinorVerNum = header.minorVersion;
  attributes.wLibFlags = header.flags;
  testing::AddTypeLibFile(path, attributes);

  RunModule(ScriptDirection::kRegister);
  const std::vector<testing::TypeLibRegistration> typeLibs = testing::TypeLibRegistrations();
  for (const testing::TypeLibRegistration& registration : typeLibs) {
    WriteTypeLibRegistration(registration, helpString);
  }
  Harvest harvest;
  harvest.keys = ReadRegistry();

  RunModule(ScriptDirection::kRemove);
  const std::vector<testing::TypeLibRegistration> left = testing::TypeLibRegistrations();
  for (const testing::TypeLibRegistration& registration : typeLibs) {
    const bool removed = std::none_of(left.begin(), left.end(),
                                      [&](const auto& other) { return Same(registration, other); });
    if (removed) RemoveTypeLibRegistration(registration);
  }
  harvest.removal = Difference(harvest.keys, ReadRegistry());
  harvest.modulePath = path;
  harvest.moduleDirectory =
      path.substr(0, static_cast<std::size_t>(messages::DirectoryPartLength(path.c_str())));
  testing::ResetAll();
  return harvest;
}

}  // namespace msgtool::harvest
