// libFuzzer target: any text through RunScript, in both modes, against the
// emulated registry. Every input must end in a status, with no crash, hang,
// out-of-bounds access, undefined behaviour or leak: the key handles, task
// memory blocks and heap blocks live after an input must be those live
// before it.
//
// Input: the first byte chooses how the rest is read.
//   bit 0  1: register the script;  0: register it, then remove it
//   bit 1  0: the rest is UTF-8 (a byte that is not part of a valid sequence
//             stands for the unit of the same value), for readable seeds;
//          1: the rest is UTF-16LE, any units at all
// The script ends at the first zero unit, as a zero-terminated text does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/testing/emulation.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "resources/registered_names.h"

namespace {

namespace pt = platform::testing;
using messages::CRegObject;
using messages::CScriptParser;
using messages::ScriptDirection;

std::u16string FromUtf8(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size;) {
    // Lone surrogates written in UTF-8 pass too.
    const common::Utf8Sequence sequence =
        common::DecodeUtf8At(bytes, i, common::Utf8Surrogates::kDecoded);
    if (sequence.wellFormed) {
      common::AppendUtf16(text, sequence.codePoint);
      i += sequence.length;
    } else {
      text += static_cast<char16_t>(data[i]);  // a stray byte as a unit
      ++i;
    }
  }
  return text;
}

std::u16string FromUtf16(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  }
  return text;
}

// The registrar of every input, with the variables registration supplies and
// a few that make expansion interesting.
CRegObject& Registrar() {
  static CRegObject* registrar = [] {
    auto* object = new CRegObject;  // lives for the whole run
    if (object->InitializeLock() != platform::S_OK) std::abort();
    const std::u16string longValue(3000, u'L');
    const char16_t* const variables[][2] = {
        {u"APPID", messages::registered::kAppId},
        {u"Module", u"C:\\Program Files\\Vantrell''s Agent\\Messages.dll"},
        {u"Module_Raw", u"C:\\Program Files\\Vantrell's Agent\\Messages.dll"},
        {u"Long", longValue.c_str()},
        {u"Percent", u"50%X% and %%"},
        {u"X", u"expanded twice"},
        {u"Brace", u"{ }"},
    };
    for (const auto& variable : variables) {
      if (object->AddVariable(variable[0], variable[1]) != platform::S_OK) std::abort();
    }
    return object;
  }();
  return *registrar;
}

// A little of what a machine holds before registration: keys the script may
// name, with foreign content below them.
void PrepareRegistry() {
  pt::ResetRegistry();
  struct Entry {
    platform::HKEY root;
    const char16_t* path;
  };
  const Entry keys[] = {
      {platform::HKEY_CLASSES_ROOT, u"AppID\\Other"},
      {platform::HKEY_LOCAL_MACHINE,
       u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\VTRA\\VTRA Heron\\Foreign"},
      {platform::HKEY_CURRENT_USER, u"Software\\Foreign\\Deep"},
  };
  for (const Entry& entry : keys) {
    platform::HKEY key = nullptr;
    if (platform::RegCreateKeyExW(entry.root, entry.path, 0, nullptr, 0,
                                  platform::KEY_READ | platform::KEY_WRITE, nullptr, &key,
                                  nullptr) == platform::ERROR_SUCCESS) {
      const char16_t value[] = u"x";
      platform::RegSetValueExW(key, u"Foreign", 0, platform::REG_SZ,
                               reinterpret_cast<const platform::BYTE*>(value), sizeof(value));
      platform::RegCloseKey(key);
    }
  }
}

void CheckNoLeak(const pt::HeldSince& before, const char* after) {
  const std::string leaks = before.Leaks();
  if (!leaks.empty()) {
    std::fprintf(stderr, "leak after %s: %s\n", after, leaks.c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CRegObject& registrar = Registrar();
  const bool registerOnly = (data[0] & 1) != 0;
  const bool utf16 = (data[0] & 2) != 0;
  const std::u16string script =
      utf16 ? FromUtf16(data + 1, size - 1) : FromUtf8(data + 1, size - 1);

  PrepareRegistry();
  pt::ResetCallLog();
  const pt::HeldSince before;
  {
    CScriptParser parser(&registrar);
    static_cast<void>(parser.RunScript(script.c_str(), ScriptDirection::kRegister));
  }
  CheckNoLeak(before, "registration");
  if (!registerOnly) {
    CScriptParser parser(&registrar);
    static_cast<void>(parser.RunScript(script.c_str(), ScriptDirection::kRemove));
    CheckNoLeak(before, "removal");
  }
  return 0;
}
