// Shows Messages.dll as its users see it, from the registry of the running
// (wine) system:
//   messages_demo registered   what registration wrote: the event log with
//                              its sources and their message file, the AppID
//                              entries, the type library
//   messages_demo events       a few catalog messages of each severity with
//                              sample insertion strings, taken from the
//                              message file a source names, as an event
//                              viewer renders them
//   messages_demo left         what is left after removal
// Exit code 0 when what it reads is as expected.
#include <algorithm>
#include <cstdio>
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

using messages::registered::kAppId;
using messages::registered::kAppIdKey;
using messages::registered::kLogKey;
using messages::registered::kModuleAppIdKey;
using messages::registered::kTypeLibKey;

constexpr const auto& kSources = messages::registered::kEventSources;

// Writes the bytes with fwrite rather than a formatted print, so the UTF-8 text reaches standard
// output exactly as built.
void Print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }
void Line(const std::string& line = "") { Print(line + "\n"); }

std::string Pad(std::string text, std::size_t width) {
  // Only ever widens: a text already at or past the width comes back whole, so a long name pushes
  // the columns after it right instead of being cut.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The text of a REG_SZ value, or null when the key has no such value.
const platform::RegistryValue* Value(const platform::RegistryKey& key, const std::u16string& name) {
  // Linear search by exact name; the empty name u"" finds the key's default value.
  for (const platform::RegistryValue& value : key.values) {
    if (value.name == name) return &value;
  }
  return nullptr;
}
std::string ValueText(const platform::RegistryValue* value) {
  // "(none)" means the key is there but lacks the value; DefaultOf says "(missing)" when the key
  // itself is absent.
  if (value == nullptr) return "(none)";
  if (value->type == REG_DWORD && value->data.size() == 4) {
    // Little-endian assembly of the four bytes, e.g. 07 00 00 00 gives 7; byte 3 is widened to
    // DWORD before the 24-bit shift so a high byte of 0x80 or more does not shift into an int's
    // sign bit.
    const DWORD number = value->data[0] | value->data[1] << 8 | value->data[2] << 16 |
                         static_cast<DWORD>(value->data[3]) << 24;
    return std::to_string(number);
  }
  if ((value->type == REG_SZ || value->type == REG_EXPAND_SZ) && value->data.size() >= 2) {
    // The stored data ends in a UTF-16 terminator, so size / 2 - 1 characters are kept: "ab"
    // stored as 6 bytes gives 2.
    return common::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(value->data.data()),
                                              value->data.size() / 2 - 1));
  }
  // Any other type, or a string too short for its terminator, is shown by its type number.
  return "(type " + std::to_string(value->type) + ")";
}

std::string EventTypes(const platform::RegistryValue* value) {
  const std::string text = ValueText(value);
  // Only the exact text "7" gets the spelled-out names; any other value is printed as read.
  return text == "7" ? "7 (error, warning, information)" : text;
}

std::string DefaultOf(const dump::Dump& tree, const std::u16string& path) {
  // The path is relative to the key the tree was dumped from; u"" is that key itself.
  const platform::RegistryKey* key = tree.Find(path);
  return key == nullptr ? "(missing)" : ValueText(Value(*key, u""));
}

// The direct sub-keys of the dumped key: the script's sources first, in the
// script's order, then any other.
std::vector<const platform::RegistryKey*> Children(const dump::Dump& tree) {
  std::vector<const platform::RegistryKey*> children;
  // Find is relative to the log key, so each name in kSources is looked up as a direct sub-key;
  // names with no key are simply left out.
  for (const char16_t* source : kSources) {
    if (const platform::RegistryKey* key = tree.Find(source)) children.push_back(key);
  }
  for (const platform::RegistryKey& key : tree.keys) {
    // Skips the log key itself (empty path) and deeper keys (a backslash in the path), leaving
    // only direct sub-keys.
    if (key.path.empty() || key.path.find(u'\\') != std::u16string::npos) continue;
    // Keeps a source already listed from kSources from appearing twice.
    if (std::find(children.begin(), children.end(), &key) == children.end()) {
      children.push_back(&key);
    }
  }
  return children;
}

int Registered() {
  bool ok = true;
  const dump::Dump log = dump::DumpRegistry(HKEY_LOCAL_MACHINE, kLogKey);
  const auto sources = Children(log);
  Line("Event log \"VTRA\"  (HKEY_LOCAL_MACHINE\\" + common::Utf16ToUtf8(kLogKey) + ")");
  Line("  " + std::to_string(sources.size()) + " event sources, each with its message file:");
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const platform::RegistryKey& source = *sources[i];
    Line("  " + Pad(std::to_string(i + 1) + ".", 4) + Pad(common::Utf16ToUtf8(source.path), 17) +
         ValueText(Value(source, u"EventMessageFile")));
  }
  if (!sources.empty()) {
    // Only the first source's TypesSupported is read and shown as that of all of them.
    Line("  TypesSupported of every source: " + EventTypes(Value(*sources[0], u"TypesSupported")));
  }
  // The check passes only with exactly twenty sources under the log key, whatever their names.
  ok = ok && sources.size() == 20;

  Line();
  Line("AppID entries  (HKEY_CLASSES_ROOT\\AppID)");
  const dump::Dump appId = dump::DumpRegistry(HKEY_CLASSES_ROOT, kAppIdKey);
  const dump::Dump moduleAppId = dump::DumpRegistry(HKEY_CLASSES_ROOT, kModuleAppIdKey);
  Line("  " + Pad(common::Utf16ToUtf8(kAppId), 40) + "(default) = " + DefaultOf(appId, u""));
  // The module's own AppID key is the root of its dump, hence the empty path.
  const platform::RegistryKey* module = moduleAppId.Find(u"");
  Line("  " + Pad("Messages.DLL", 40) +
       "AppID     = " + (module ? ValueText(Value(*module, u"AppID")) : "(missing)"));
  // A non-zero error means the key could not be read, e.g. because it does not exist.
  ok = ok && appId.error == 0 && moduleAppId.error == 0;

  Line();
  const dump::Dump typeLib = dump::DumpRegistry(HKEY_CLASSES_ROOT, kTypeLibKey);
  Line("Type library  (HKEY_CLASSES_ROOT\\" + common::Utf16ToUtf8(kTypeLibKey) + ")");
  Line("  version 1.0     " + DefaultOf(typeLib, u"1.0"));
  // The file entry names the platform of the module: win32 or win64.
  for (const std::u16string& path : typeLib.Paths()) {
    const std::u16string entry = u"1.0\\0\\";
    // Picks the entries below "1.0\0\" and deeper, e.g. "1.0\0\win64" prints as "file (win64)";
    // the "1.0\0" key itself is shorter than the prefix with its trailing backslash and is passed
    // over.
    if (path.size() > entry.size() && path.compare(0, entry.size(), entry) == 0) {
      Line("  file (" + common::Utf16ToUtf8(path.substr(entry.size())) + ")    " +
           DefaultOf(typeLib, path));
    }
  }
  Line("  help directory  " + DefaultOf(typeLib, u"1.0\\HELPDIR"));
  ok = ok && typeLib.error == 0;
  return ok ? 0 : 1;
}

// ---- Events, as an event viewer shows them ------------------------------------

struct SampleEvent {
  const char16_t* source;
  DWORD id;
  std::vector<std::u16string> inserts;  // %1, %2, ...
};

const char* SeverityName(DWORD id) {
  static const char* const kNames[] = {"Success", "Information", "Warning", "Error"};
  // The top two bits of a message identifier are its severity, 0 to 3, so the shift always lands
  // in the table: 0xC0000FA1 gives 3, "Error"; 0x80000BBB gives 2, "Warning"; 0x000003F2 gives 0,
  // "Success".
  return kNames[id >> 30];
}

int Events() {
  // The inserts fill %1, %2 and so on in order; every sample passes the process and agent lines as
  // its first two.
  const std::u16string process = u"Process: w3wp.exe (PID 4312), AppDomain: /LM/W3SVC/1/ROOT/Shop";
  const std::u16string agent = u"VTRA Agent 3.0.33.0";
  const std::vector<SampleEvent> samples = {
      {u"VTRA Kestrel", 0x000003F2, {process, agent}},
      {u"VTRA Wren", 0x000003E8, {process, agent, u"Configuration reloaded from agent.config"}},
      {u"VTRA Heron", 0x400003F4, {process, agent}},
      {u"VTRA Plover", 0x40001032, {process, agent, u"Shop.Cart.AddItem", u"3"}},
      {u"VTRA Lark", 0x80000BBB, {process, agent, u"Shop.Checkout.Pay", u"2", u"0x5A17C3E9"}},
      {u"VTRA Egret", 0x80000BC0, {process, agent, u"/LM/W3SVC/1/ROOT/Legacy"}},
      {u"Shrike", 0xC0000FA1, {process, agent, u"Access is denied.", u"0x80070005"}},
      {u"Jackdaw",
       0xC0000FA0,
       {process, agent, u"Object reference not set to an instance of an object.", u"0x80004003",
        u"System.NullReferenceException", u"12:04:31.250", u"17", u"Shop.Cart.Total",
        u"Shop.Web.CartPage.OnLoad"}},
  };
  bool ok = true;
  for (const SampleEvent& event : samples) {
    // The event viewer takes the text from the message file the source names.
    const dump::Dump source =
        dump::DumpRegistry(HKEY_LOCAL_MACHINE, std::u16string(kLogKey) + u"\\" + event.source);
    // The source key is the root of its own dump; without it the file lookup is skipped and the
    // event is reported as not registered.
    const platform::RegistryKey* key = source.Find(u"");
    const platform::RegistryValue* file = key ? Value(*key, u"EventMessageFile") : nullptr;
    Line(Pad(SeverityName(event.id), 13) + Pad("Source: " + common::Utf16ToUtf8(event.source), 24) +
         "Event ID: " + std::to_string(event.id & 0xFFFF));
    if (file == nullptr) {
      Line("    (the source is not registered)");
      ok = false;
      continue;
    }
    // The value's bytes are read as UTF-16 without their terminator, as ValueText does, and passed
    // unexpanded as the module path.
    const std::u16string path(reinterpret_cast<const char16_t*>(file->data.data()),
                              file->data.size() / 2 - 1);
    const support::FormattedMessage message =
        support::FormatModuleMessage(path, event.id, event.inserts);
    // Each failed event sets the exit code to 1, but the loop goes on to the rest.
    if (!message.ok) {
      Line("    (no text: error " + std::to_string(message.error) + ")");
      ok = false;
      continue;
    }
    // One indented line per line of the text; CR LF and lone LF both end a
    // line, and trailing blanks are dropped.
    std::vector<std::string> lines(1);
    // Starting from one empty line, a text with no line break yields one line and each LF opens a
    // new one.
    for (char c : common::Utf16ToUtf8(message.text)) {
      // Dropping every CR makes CR LF end a line just as a lone LF does.
      if (c == '\r') continue;
      if (c == '\n') {
        lines.emplace_back();
      } else {
        lines.back() += c;
      }
    }
    for (std::string& line : lines) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // Empty lines inside the text print as blank lines without the indent.
    for (const std::string& line : lines) Line(line.empty() ? "" : "    " + line);
    Line();
  }
  return ok ? 0 : 1;
}

int Left() {
  const dump::Dump log = dump::DumpRegistry(HKEY_LOCAL_MACHINE, kLogKey);
  const auto sources = Children(log);
  // The log key's own values are counted apart from its sub-keys, which Children gives.
  const platform::RegistryKey* logKey = log.Find(u"");
  const bool appIdRoot = dump::KeyExists(HKEY_CLASSES_ROOT, u"AppID");
  const bool appId = dump::KeyExists(HKEY_CLASSES_ROOT, kAppIdKey);
  const bool module = dump::KeyExists(HKEY_CLASSES_ROOT, kModuleAppIdKey);
  const bool typeLib = dump::KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey);
  // The log key is expected to survive removal; only its sub-keys count toward the exit code.
  Line(Pad("Event log \"VTRA\"", 44) +
       (log.error == 0 ? "kept (NoRemove): " + std::to_string(sources.size()) + " event sources, " +
                             std::to_string(logKey ? logKey->values.size() : 0) + " values"
                       : std::string("missing")));
  Line(Pad("HKEY_CLASSES_ROOT\\AppID", 44) + (appIdRoot ? "kept (NoRemove)" : "missing"));
  Line(Pad("  " + common::Utf16ToUtf8(kAppId), 44) + (appId ? "still there" : "removed"));
  Line(Pad("  Messages.DLL", 44) + (module ? "still there" : "removed"));
  Line(Pad("Type library registration", 44) + (typeLib ? "still there" : "removed"));
  // Exit code 0 needs no source left and the AppID, module and type library keys all gone; whether
  // the log key or the AppID root remain does not matter.
  return sources.empty() && !appId && !module && !typeLib ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the command is empty and matches none, so it falls through to the usage line
  // and exit code 2.
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "registered") return Registered();
  if (command == "events") return Events();
  if (command == "left") return Left();
  std::fprintf(stderr, "usage: messages_demo registered|events|left\n");
  return 2;
}
