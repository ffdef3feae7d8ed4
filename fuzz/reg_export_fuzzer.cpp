// libFuzzer target over the reader of registry exports (.reg files, which
// `msgtool evtx --registry` takes from other machines) and what is made of
// them: the event sources, their file lists and the environment expansion.
// Every input must end in keys or one RegExportError: no crash, hang,
// out-of-bounds access, undefined behaviour or other exception; and every
// value the reader gives holds whole UTF-16 units where it holds text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/msgtool/core/event_text.h"
#include "tools/msgtool/core/reg_export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace msgtool;
  std::vector<platform::RegistryKey> keys;
  try {
    keys = ReadRegExport(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const RegExportError&) {
    return 0;
  }
  for (const platform::RegistryKey& key : keys) {
    if (key.path.empty()) std::abort();
    for (const platform::RegistryValue& value : key.values) {
      if (std::optional<std::u16string> text = platform::RegistryText(value)) {
        if (text->size() * 2 > value.data.size()) std::abort();
      }
    }
  }
  for (const EventSource& source : EventSourcesOf(keys, SourceOrigin::kRegistry)) {
    if (source.name.empty()) std::abort();
    for (const MessageFileName& file : source.messageFiles) {
      if (file.windowsPath.empty()) std::abort();
    }
  }
  return 0;
}
