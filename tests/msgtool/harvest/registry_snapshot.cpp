// Writes the registry subtrees that the module's registration touches to a
// file, one line per key and one per value (name, type, bytes), keys in the
// dump's order: two snapshots are equal exactly when the subtrees hold the
// same keys and values, byte for byte. Usage: registry_snapshot OUTPUT
#include <cstdio>
#include <string>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/registry_dump.h"

namespace {

using namespace platform;
namespace dump = platform::registry_dump;

struct Subtree {
  HKEY root;
  const char16_t* rootName;
  const char16_t* path;
};

// The parents of everything registration writes: the AppID entries, the
// type library registrations and the event logs.
const Subtree kSubtrees[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"AppID"},
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"TypeLib"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"SYSTEM\\CurrentControlSet\\Services\\Eventlog"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: registry_snapshot OUTPUT\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "registry_snapshot: cannot write %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (const Subtree& subtree : kSubtrees) {
    const std::u16string top = std::u16string(subtree.rootName) + u"\\" + subtree.path;
    const dump::Dump tree = dump::DumpRegistry(subtree.root, subtree.path);
    if (tree.error != 0) {
      std::fprintf(out, "[%s] error %ld\n", common::Utf16ToUtf8(top).c_str(),
                   static_cast<long>(tree.error));
      status = 1;
      continue;
    }
    for (const platform::RegistryKey& key : tree.keys) {
      const std::u16string path = key.path.empty() ? top : top + u"\\" + key.path;
      std::fprintf(out, "[%s]\n", common::Utf16ToUtf8(path).c_str());
      for (const platform::RegistryValue& value : key.values) {
        std::string bytes;
        for (BYTE b : value.data) {
          char hex[4];
          std::snprintf(hex, sizeof hex, " %02x", b);
          bytes += hex;
        }
        std::fprintf(out, "  \"%s\" type %lu:%s\n", common::Utf16ToUtf8(value.name).c_str(),
                     static_cast<unsigned long>(value.type), bytes.c_str());
      }
    }
  }
  if (std::fclose(out) != 0) status = 2;
  return status;
}
