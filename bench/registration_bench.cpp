// Measures the registration of Messages.dll under wine64 (see
// bench/registration_bench.sh and docs/benchmarks.md).
//
//   registration_bench export ADD.reg REMOVE.reg DELETE.txt
//       Writes what the registry holds of the module's registration (read
//       right after a registration): ADD.reg, for the platform's importer,
//       with exactly the same keys and values; REMOVE.reg, which deletes the
//       same keys; DELETE.txt, the same keys one per line for `reg delete`.
//   registration_bench inprocess MODULE REPETITIONS
//       Times DllRegisterServer and DllUnregisterServer in this process, and
//       for comparison the same keys and values written and deleted with the
//       registry API directly. Prints medians and minimums in microseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"
#include "platform/win32/tool_support.h"
#include "resources/registered_names.h"

namespace {

using namespace platform;
namespace dump = platform::registry_dump;
namespace support = platform::tool_support;

using EntryPoint = HRESULT(PLATFORM_STDCALL*)();

// Everything registration creates, as (root, root name, key). The log key
// itself is not removed (the script keeps it); its sources are.
struct Area {
  // The hive handle that the registry is read and written through; rootName is the same hive
  // spelled out for the key headers of the .reg files.
  HKEY root;
  const char16_t* rootName;
  const char16_t* path;
  // When true, the area's own key stays and only its direct subkeys are deleted; when false, the
  // area's key is deleted together with everything below it.
  bool removeSubKeysOnly;
};
// Export and InProcess both walk these areas in this order, so ADD.reg lists keys in this order as
// well.
const Area kAreas[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", messages::registered::kAppIdKey, false},
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"AppID\\Messages.DLL", false},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE",
     u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA", true},
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", messages::registered::kTypeLibKey, false},
};

// An empty path returns the base alone: a dump's own top key has an empty path, so its header is
// the area itself, e.g. Join(u"HKEY_CLASSES_ROOT", u"AppID\\Messages.DLL") gives
// HKEY_CLASSES_ROOT\AppID\Messages.DLL.
std::u16string Join(const std::u16string& base, const std::u16string& path) {
  return path.empty() ? base : base + u"\\" + path;
}

// A .reg string: backslashes and quotes escaped.
std::u16string Quoted(const std::u16string& text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    // A backslash or quote is preceded by one backslash, so C:\bin becomes "C:\\bin" in the file.
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// Fills a fixed number of lowercase digits from the right; bits beyond them are dropped, e.g.
// Hex(0x1A, 4) gives 001a and Hex(0x1A, 1) gives a.
std::u16string Hex(unsigned value, int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string out(static_cast<std::size_t>(digits), u'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[value & 15];
  return out;
}

std::u16string ValueLine(const platform::RegistryValue& value) {
  std::u16string line = value.name.empty() ? u"@" : Quoted(value.name);
  line += u"=";
  // A REG_SZ is printed as a string only when its bytes form whole UTF-16 units ending in a zero
  // unit; otherwise it falls through to the hex form.
  const bool terminated = value.data.size() >= 2 && value.data.size() % 2 == 0 &&
                          value.data[value.data.size() - 1] == 0 &&
                          value.data[value.data.size() - 2] == 0;
  if (value.type == REG_SZ && terminated) {
    // The trailing zero unit is left out: six bytes 61 00 62 00 00 00 give 6 / 2 - 1 = 2 units,
    // "ab".
    line += Quoted(std::u16string(reinterpret_cast<const char16_t*>(value.data.data()),
                                  value.data.size() / 2 - 1));
  } else if (value.type == REG_DWORD && value.data.size() == 4) {
    // Little-endian assembly; the top byte is made unsigned before the shift by 24 so it cannot
    // reach the sign of an int, e.g. bytes 07 00 00 00 give dword:00000007.
    const unsigned number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                            static_cast<unsigned>(value.data[3]) << 24;
    line += u"dword:" + Hex(number, 8);
  } else {
    // Other types are written as comma-separated two-digit bytes, under hex: for REG_BINARY and
    // hex(T): otherwise, with the type as one hex digit.
    line += value.type == REG_BINARY ? u"hex:" : u"hex(" + Hex(value.type, 1) + u"):";
    for (std::size_t i = 0; i < value.data.size(); ++i) {
      if (i != 0) line += u",";
      line += Hex(value.data[i], 2);
    }
  }
  return line;
}

// Writes UTF-16 text with a byte-order mark, lines ended by CR LF.
bool WriteUtf16(const char* file, const std::vector<std::u16string>& lines) {
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) return false;
  // The byte-order mark comes first; the importer reads the version 5.00 format as UTF-16.
  std::u16string text = u"\uFEFF";
  for (const std::u16string& line : lines) text += line + u"\r\n";
  const bool ok = std::fwrite(text.data(), sizeof(char16_t), text.size(), out) == text.size();
  // The file is closed even when the write failed, and either failure makes the result false.
  return std::fclose(out) == 0 && ok;
}

bool WriteUtf8(const char* file, const std::vector<std::u16string>& lines) {
  std::FILE* out = std::fopen(file, "wb");
  if (out == nullptr) return false;
  bool ok = true;
  for (const std::u16string& line : lines) {
    const std::string text = common::Utf16ToUtf8(line) + "\n";
    // After the first failed write the && skips every later fwrite.
    ok = ok && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  }
  return std::fclose(out) == 0 && ok;
}

int Export(const char* addFile, const char* removeFile, const char* deleteFile) {
  // Both .reg files start with the format's header line and a blank line; the delete list has
  // none.
  std::vector<std::u16string> add = {u"Windows Registry Editor Version 5.00", u""};
  std::vector<std::u16string> remove = add;
  std::vector<std::u16string> keys;
  for (const Area& area : kAreas) {
    const dump::Dump tree = dump::DumpRegistry(area.root, area.path);
    // Any area that cannot be read stops the export before a file is written.
    if (tree.error != 0) {
      std::fprintf(stderr, "cannot read %s: %d\n", common::Utf16ToUtf8(area.path).c_str(),
                   static_cast<int>(tree.error));
      return 1;
    }
    const std::u16string base = Join(area.rootName, area.path);
    for (const platform::RegistryKey& key : tree.keys) {
      add.push_back(u"[" + Join(base, key.path) + u"]");
      for (const platform::RegistryValue& value : key.values) add.push_back(ValueLine(value));
      add.push_back(u"");
      // With removeSubKeysOnly only direct children count, e.g. VTRA Source 0 but neither VTRA
      // itself nor VTRA Source 0\x; otherwise only the area's top key counts, because deleting a
      // key deletes its subtree.
      const bool removed = area.removeSubKeysOnly
                               ? !key.path.empty() && key.path.find(u'\\') == std::u16string::npos
                               : key.path.empty();
      if (removed) {
        remove.push_back(u"[-" + Join(base, key.path) + u"]");
        remove.push_back(u"");
        keys.push_back(Join(base, key.path));
      }
    }
  }
  // The files are written only after every area has been read; if one write fails, the files after
  // it are not written.
  if (!WriteUtf16(addFile, add) || !WriteUtf16(removeFile, remove) ||
      !WriteUtf8(deleteFile, keys)) {
    std::fprintf(stderr, "cannot write the files\n");
    return 1;
  }
  return 0;
}

// ---- In-process timing --------------------------------------------------------

struct Timings {
  std::vector<double> microseconds;
  // Sorts in place, which is why it is not const; an even count takes the upper middle, e.g. four
  // samples give index 2, and no samples give 0.
  double Median() {
    std::sort(microseconds.begin(), microseconds.end());
    return microseconds.empty() ? 0 : microseconds[microseconds.size() / 2];
  }
  double Minimum() const {
    return microseconds.empty() ? 0 : *std::min_element(microseconds.begin(), microseconds.end());
  }
};

template <typename Work>
bool Time(Timings& timings, Work&& work) {
  // A sample is recorded whether or not the work succeeded.
  const auto start = std::chrono::steady_clock::now();
  const bool ok = work();
  const auto end = std::chrono::steady_clock::now();
  timings.microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  return ok;
}

// What registration wrote, read back: the keys of every area with their
// values, to be written again through the registry API.
struct WrittenKey {
  HKEY root;
  std::u16string path;
  std::vector<platform::RegistryValue> values;
};

// Opens or creates each key and sets its values; an empty name is passed as null to set the key's
// default value, and the first failure closes the open handle and stops the whole write.
bool WriteDirectly(const std::vector<WrittenKey>& keys) {
  for (const WrittenKey& key : keys) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &handle, nullptr) != 0) {
      return false;
    }
    for (const platform::RegistryValue& value : key.values) {
      if (RegSetValueExW(handle, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                         value.data.data(), static_cast<DWORD>(value.data.size())) != 0) {
        RegCloseKey(handle);
        return false;
      }
    }
    RegCloseKey(handle);
  }
  return true;
}

// DeleteTree is called first in each step, so every tree is attempted even after an earlier one
// failed.
bool DeleteDirectly(const std::vector<std::pair<HKEY, std::u16string>>& trees) {
  bool ok = true;
  for (const auto& tree : trees) ok = dump::DeleteTree(tree.first, tree.second) == 0 && ok;
  return ok;
}

int InProcess(const std::u16string& modulePath, int repetitions) {
  support::Library module(modulePath);
  if (!module.loaded()) {
    std::fprintf(stderr, "cannot load the module: %u\n", static_cast<unsigned>(module.error()));
    return 1;
  }
  const auto registerServer = module.Get<EntryPoint>("DllRegisterServer");
  const auto unregisterServer = module.Get<EntryPoint>("DllUnregisterServer");
  if (registerServer == nullptr || unregisterServer == nullptr) return 1;

  // The keys and values registration writes, and the trees removal deletes.
  if (registerServer() != S_OK) return 1;
  // Filled from one untimed registration, which the untimed unregistration below undoes; paths are
  // relative to the root handle, as the registry API takes them.
  std::vector<WrittenKey> written;
  std::vector<std::pair<HKEY, std::u16string>> removed;
  for (const Area& area : kAreas) {
    const dump::Dump tree = dump::DumpRegistry(area.root, area.path);
    for (const platform::RegistryKey& key : tree.keys) {
      // Keys are chosen for deletion by the same rule as in Export.
      written.push_back({area.root, Join(area.path, key.path), key.values});
      const bool isRemoved = area.removeSubKeysOnly
                                 ? !key.path.empty() && key.path.find(u'\\') == std::u16string::npos
                                 : key.path.empty();
      if (isRemoved) removed.emplace_back(area.root, Join(area.path, key.path));
    }
  }
  if (unregisterServer() != S_OK) return 1;

  // The type library step alone, as the module takes it: load the library
  // from the module's file, register it with its directory, and remove it.
  const std::u16string directory = modulePath.substr(0, modulePath.find_last_of(u'\\') + 1);
  // The directory keeps its trailing backslash; a path with no backslash gives an empty directory,
  // since npos + 1 is 0.
  auto registerTypeLib = [&] {
    ITypeLib* library = nullptr;
    if (LoadTypeLib(modulePath.c_str(), &library) != S_OK) return false;
    const bool registered = RegisterTypeLib(library, modulePath.c_str(), directory.c_str()) == S_OK;
    library->Release();
    return registered;
  };
  // Removal needs the library's identity, so the file is loaded again and its attributes read;
  // they are released before the library itself.
  auto unregisterTypeLib = [&] {
    ITypeLib* library = nullptr;
    if (LoadTypeLib(modulePath.c_str(), &library) != S_OK) return false;
    TLIBATTR* attributes = nullptr;
    bool unregistered = library->GetLibAttr(&attributes) == S_OK;
    if (unregistered) {
      unregistered =
          UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                            attributes->lcid, attributes->syskind) == S_OK;
      library->ReleaseTLibAttr(attributes);
    }
    library->Release();
    return unregistered;
  };

  Timings registering, unregistering, writing, deleting, typeLibIn, typeLibOut;
  bool ok = true;
  // Each repetition pairs every write with its removal, so each starts from the same registry; the
  // first failure ends the loop and skips the remaining steps.
  for (int i = 0; i < repetitions && ok; ++i) {
    ok = Time(registering, [&] { return registerServer() == S_OK; }) &&
         Time(unregistering, [&] { return unregisterServer() == S_OK; }) &&
         Time(writing, [&] { return WriteDirectly(written); }) &&
         Time(deleting, [&] { return DeleteDirectly(removed); }) &&
         Time(typeLibIn, registerTypeLib) && Time(typeLibOut, unregisterTypeLib);
  }
  if (!ok) {
    std::fprintf(stderr, "a timed call failed\n");
    return 1;
  }
  // The key count covers every area, deleted or kept.
  std::printf("in-process, %d repetitions, %zu keys: median (minimum) in microseconds\n",
              repetitions, written.size());
  // Takes the timings by non-const reference because Median sorts them.
  const auto row = [](const char* what, Timings& timings) {
    std::printf("  %-52s %9.0f (%.0f)\n", what, timings.Median(), timings.Minimum());
  };
  row("DllRegisterServer", registering);
  row("  of which the type library (load, register)", typeLibIn);
  row("DllUnregisterServer", unregistering);
  row("  of which the type library (load, remove)", typeLibOut);
  row("registry API, the same writes", writing);
  row("registry API, the same deletions", deleting);
  return 0;
}

// Each byte becomes the UTF-16 unit of the same value, e.g. 'C' becomes u'C'; multi-byte sequences
// are not decoded.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (; *text != 0; ++text) out += static_cast<char16_t>(static_cast<unsigned char>(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Each command needs its exact argument count; atoi gives 0 for a repetitions argument that is
  // not a number, so no timed pass runs and every row prints 0.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "export" && argc == 5) return Export(argv[2], argv[3], argv[4]);
  if (command == "inprocess" && argc == 4) return InProcess(Wide(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: registration_bench export ADD.reg REMOVE.reg DELETE.txt\n"
               "       registration_bench inprocess MODULE REPETITIONS\n");
  // Status 2 marks a usage error, as the other benchmarks use it.
  return 2;
}
