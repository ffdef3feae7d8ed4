// Fault loops over RunScript: every platform call of a run fails in turn, in
// both modes, and the status, the leak counters and the registry state are
// checked against a reference model.
//
// The model performs the same script, described as a tree rather than as
// text, on a registry of its own: it makes the platform calls the run must
// make, with the emulated platform's answers, and follows the failure tables
// when the call chosen to fail (the k-th call of its name) does. A clean run
// must make as many calls of each name as the model and leave exactly the
// model's registry; then each call of that run fails in turn. The order of
// the calls is checked in one table, where the order is the behaviour.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/case_fold.h"
#include "platform/testing/emulation.h"
#include "platform/platform.h"
#include "registrar/reg_object.h"
#include "registrar/scratch_buffer.h"
#include "registrar/script_parser.h"
#include "registrar/tests/script_fixture.h"
#include "resources/registered_names.h"

namespace messages::testing {
namespace {

using platform::DWORD;
using platform::HKEY;
using platform::HRESULT;
using platform::LONG;
using platform::REGSAM;
using platform::S_OK;

// ---- The script as a tree ---------------------------------------------------

enum class Marking { kNone, kForceRemove, kDelete };

struct Assignment {
  char16_t letter;      // s, m, d or b
  std::u16string text;  // as the engine reads it: quotes undone, variables expanded
};

struct Entry {
  bool isValue = false;
  Marking marking = Marking::kNone;
  bool noRemove = false;
  std::u16string name;
  std::optional<Assignment> assignment;
  bool hasBlock = false;
  std::vector<Entry> children;
};

struct RootBlock {
  const char16_t* rootName;
  HKEY root;
  std::vector<Entry> entries;
};

Entry Key(std::u16string name, std::vector<Entry> children = {}, bool block = true) {
  Entry entry;
  entry.name = std::move(name);
  entry.hasBlock = block;
  entry.children = std::move(children);
  return entry;
}
Entry Leaf(std::u16string name) { return Key(std::move(name), {}, false); }
Entry Value(std::u16string name, char16_t letter, std::u16string text) {
  Entry entry;
  entry.isValue = true;
  entry.name = std::move(name);
  entry.assignment = Assignment{letter, std::move(text)};
  return entry;
}
Entry NoRemove(Entry entry) {
  entry.noRemove = true;
  return entry;
}
Entry Marked(Marking marking, Entry entry) {
  entry.marking = marking;
  return entry;
}
Entry WithDefault(Entry entry, char16_t letter, std::u16string text) {
  entry.assignment = Assignment{letter, std::move(text)};
  return entry;
}

// Script text of a tree, quoting every name and text.
std::u16string Quote(const std::u16string& text) {
  std::u16string out = u"'";
  for (char16_t unit : text) {
    out += unit;
    if (unit == u'\'') out += u'\'';
  }
  return out + u"'";
}

void Emit(const std::vector<Entry>& entries, const std::u16string& indent, std::u16string* out) {
  for (const Entry& entry : entries) {
    *out += indent;
    if (entry.marking == Marking::kForceRemove) *out += u"ForceRemove ";
    if (entry.marking == Marking::kDelete) *out += u"Delete ";
    if (entry.noRemove) *out += u"NoRemove ";
    if (entry.isValue) *out += u"val ";
    *out += Quote(entry.name);
    if (entry.assignment) {
      *out += u" = ";
      *out += entry.assignment->letter;
      *out += u" " + Quote(entry.assignment->text);
    }
    *out += u"\r\n";
    if (entry.hasBlock) {
      *out += indent + u"{\r\n";
      Emit(entry.children, indent + u"\t", out);
      *out += indent + u"}\r\n";
    }
  }
}

std::u16string ScriptText(const std::vector<RootBlock>& roots) {
  std::u16string out;
  for (const RootBlock& root : roots) {
    out += std::u16string(root.rootName) + u"\r\n{\r\n";
    Emit(root.entries, u"\t", &out);
    out += u"}\r\n";
  }
  return out;
}

// ---- The model registry -----------------------------------------------------

// The access of a predefined root key: all access and the DELETE right.
constexpr REGSAM kFullAccess = platform::KEY_ALL_ACCESS | 0x10000;

std::u16string Fold(const std::u16string& text) {
  std::u16string folded(text);
  for (char16_t& unit : folded) {
    unit = platform::FoldCase(unit);
  }
  return folded;
}

struct ModelValue {
  std::u16string name;
  DWORD type;
  std::vector<std::uint8_t> data;
};

struct ModelKey {
  std::u16string name;
  ModelKey* parent = nullptr;
  std::map<std::u16string, std::unique_ptr<ModelKey>> children;  // by folded name
  std::map<std::u16string, ModelValue> values;                   // by folded name

  std::unique_ptr<ModelKey> Clone(ModelKey* newParent) const {
    auto copy = std::make_unique<ModelKey>();
    copy->name = name;
    copy->parent = newParent;
    copy->values = values;
    for (const auto& [folded, child] : children) copy->children[folded] = child->Clone(copy.get());
    return copy;
  }
};

struct RootInfo {
  HKEY handle;
  const char16_t* fullName;
};
const RootInfo kRoots[] = {
    {platform::HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
    {platform::HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
    {platform::HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
};

struct ModelRegistry {
  std::map<HKEY, std::unique_ptr<ModelKey>> roots;

  ModelRegistry() {
    for (const RootInfo& root : kRoots) {
      roots[root.handle] = std::make_unique<ModelKey>();
      roots[root.handle]->name = root.fullName;
    }
  }
  ModelRegistry(const ModelRegistry& other) {
    for (const auto& [handle, key] : other.roots) roots[handle] = key->Clone(nullptr);
  }
  ModelRegistry& operator=(const ModelRegistry&) = delete;

  ModelKey* Create(HKEY root, const std::vector<std::u16string>& path) {
    ModelKey* key = roots.at(root).get();
    for (const std::u16string& name : path) {
      auto& slot = key->children[Fold(name)];
      if (!slot) {
        slot = std::make_unique<ModelKey>();
        slot->name = name;
        slot->parent = key;
      }
      key = slot.get();
    }
    return key;
  }
};

std::vector<std::uint8_t> StringBytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

void SetModelValue(ModelKey* key, const std::u16string& name, DWORD type,
                   std::vector<std::uint8_t> data) {
  key->values[Fold(name)] = ModelValue{name, type, std::move(data)};
}

void CollectLines(const ModelKey& key, const std::string& path, bool isRoot,
                  std::vector<std::string>* lines) {
  if (!isRoot) lines->push_back(path);
  for (const auto& [folded, value] : key.values) {
    pt::RegistryValue shown;
    shown.name = value.name;
    shown.type = value.type;
    shown.data = value.data;
    lines->push_back(path + " [" + Utf16ToUtf8(value.name) + "] = " + ValueText(shown));
  }
  for (const auto& [folded, child] : key.children) {
    CollectLines(*child, path + "\\" + Utf16ToUtf8(child->name), false, lines);
  }
}

std::vector<std::string> ModelLines(const ModelRegistry& registry) {
  std::vector<std::string> lines;
  for (const auto& [handle, key] : registry.roots) {
    CollectLines(*key, ShortPath(key->name), true, &lines);
  }
  return Sorted(std::move(lines));
}

// Puts the model's contents into the emulated registry (which is empty).
void ApplyModelKey(HKEY handle, const ModelKey& key) {
  for (const auto& [folded, value] : key.values) {
    platform::RegSetValueExW(handle, value.name.empty() ? nullptr : value.name.c_str(), 0,
                             value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
  }
  for (const auto& [folded, child] : key.children) {
    HKEY childHandle = nullptr;
    ASSERT_EQ(platform::RegCreateKeyExW(handle, child->name.c_str(), 0, nullptr, 0,
                                        platform::KEY_READ | platform::KEY_WRITE, nullptr,
                                        &childHandle, nullptr),
              0);
    ApplyModelKey(childHandle, *child);
    platform::RegCloseKey(childHandle);
  }
}

void ApplyModel(const ModelRegistry& registry) {
  pt::ResetRegistry();
  for (const auto& [handle, key] : registry.roots) ApplyModelKey(handle, *key);
}

// ---- The model run ----------------------------------------------------------

struct Fault {
  std::string call;  // empty: none
  int nth = 0;       // the nth call of that name in the run
  std::int32_t code = 0;
};

using CallCounts = std::map<std::string, int>;

CallCounts CountCalls(const std::vector<std::string>& log) {
  CallCounts counts;
  for (const std::string& call : log) ++counts[call];
  return counts;
}

struct ModelHandle {
  ModelKey* key = nullptr;
  REGSAM access = 0;
};

class ModelRun {
 public:
  ModelRun(const ModelRegistry& start, Fault fault) : m_registry(start), m_fault(fault) {}

  const std::vector<std::string>& Log() const { return m_log; }
  int LeakedHandles() const { return m_leakedHandles; }
  const ModelRegistry& Registry() const { return m_registry; }

  // The expansion's allocations: the first buffer as the expansion asks for
  // it, grown as pieces are appended.
  bool Expand(const std::u16string& text,
              const std::map<std::u16string, std::u16string>& variables) {
    std::int64_t capacity =
        CExpansionBuffer::kUnitsPerScriptUnit * static_cast<std::int64_t>(text.size());
    if (capacity < CExpansionBuffer::kSmallRequestLimit) {
      capacity = CExpansionBuffer::kSmallRequestCapacity;
    }
    if (Trip("CoTaskMemAlloc")) return false;
    std::int64_t length = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      std::int64_t piece = 1;
      if (text[i] == u'%') {
        const std::size_t close = text.find(u'%', i + 1);
        if (close != i + 1) piece = static_cast<std::int64_t>(variables.at(Fold(text.substr(i + 1, close - i - 1))).size());
        i = close;
      }
      if (length + piece + 1 >= capacity) {
        while (capacity <= length + piece + 1) capacity *= CExpansionBuffer::kGrowthFactor;
        if (Trip("CoTaskMemRealloc")) return false;
      }
      length += piece;
    }
    return true;
  }

  HRESULT Run(const std::u16string& text, const std::map<std::u16string, std::u16string>& variables,
              const std::vector<RootBlock>& roots, ScriptDirection direction) {
    if (!Expand(text, variables)) return platform::E_OUTOFMEMORY;
    for (const RootBlock& root : roots) {
      const ModelHandle handle{m_registry.roots.at(root.root).get(), kFullAccess};
      if (direction == kRegister) {
        const HRESULT status = RegisterBlock(handle, root.entries);
        if (platform::FAILED(status)) {
          RemoveBlock(handle, root.entries, BlockMode::kPerform);
          return status;
        }
      } else {
        const HRESULT status = RemoveBlock(handle, root.entries, BlockMode::kPerform);
        if (platform::FAILED(status)) return status;
      }
    }
    return S_OK;
  }

 private:
  // A key holder: empty, or holding a handle it owns (the model's walk only
  // ever holds what it opened itself).
  struct Holder {
    bool held = false;
    ModelHandle handle;
  };

  bool Trip(const char* call, std::int32_t* code = nullptr) {
    m_log.push_back(call);
    const int nth = ++m_calls[call];
    if (call != m_fault.call || nth != m_fault.nth) return false;
    if (code != nullptr) *code = m_fault.code;
    return true;
  }

  static ModelKey* Child(const ModelHandle& parent, const std::u16string& name) {
    auto it = parent.key->children.find(Fold(name));
    return it == parent.key->children.end() ? nullptr : it->second.get();
  }

  // The emulated platform's registry calls.
  LONG RegOpenKey(const ModelHandle& parent, const std::u16string* name, REGSAM access,
                  ModelHandle* out) {
    std::int32_t code;
    if (Trip("RegOpenKeyExW", &code)) return code;
    ModelKey* key = name == nullptr ? parent.key : Child(parent, *name);
    if (key == nullptr) return platform::ERROR_FILE_NOT_FOUND;
    *out = {key, access};
    return 0;
  }
  LONG RegCreateKey(const ModelHandle& parent, const std::u16string& name, ModelHandle* out) {
    std::int32_t code;
    if (Trip("RegCreateKeyExW", &code)) return code;
    const REGSAM access = platform::KEY_READ | platform::KEY_WRITE;
    if (ModelKey* key = Child(parent, name)) {
      *out = {key, access};
      return 0;
    }
    if ((parent.access & platform::KEY_CREATE_SUB_KEY) == 0) return platform::ERROR_ACCESS_DENIED;
    auto child = std::make_unique<ModelKey>();
    child->name = name;
    child->parent = parent.key;
    *out = {child.get(), access};
    parent.key->children[Fold(name)] = std::move(child);
    return 0;
  }
  LONG RegClose() {
    std::int32_t code;
    if (Trip("RegCloseKey", &code)) {
      ++m_leakedHandles;  // the emulated handle stays open when its close fails
      return code;
    }
    return 0;
  }
  LONG RegDeleteKey(const ModelHandle& parent, const std::u16string& name) {
    std::int32_t code;
    if (Trip("RegDeleteKeyW", &code)) return code;
    ModelKey* key = Child(parent, name);
    if (key == nullptr) return platform::ERROR_FILE_NOT_FOUND;
    if (!key->children.empty()) return platform::ERROR_ACCESS_DENIED;
    parent.key->children.erase(Fold(name));
    return 0;
  }
  LONG RegDeleteValue(const ModelHandle& handle, const std::u16string& name) {
    std::int32_t code;
    if (Trip("RegDeleteValueW", &code)) return code;
    if ((handle.access & platform::KEY_SET_VALUE) == 0) return platform::ERROR_ACCESS_DENIED;
    return handle.key->values.erase(Fold(name)) == 1 ? 0 : platform::ERROR_FILE_NOT_FOUND;
  }
  LONG RegEnumFirstKey(const ModelHandle& handle, std::u16string* name) {
    std::int32_t code;
    if (Trip("RegEnumKeyExW", &code)) return code;
    if ((handle.access & platform::KEY_ENUMERATE_SUB_KEYS) == 0)
      return platform::ERROR_ACCESS_DENIED;
    if (handle.key->children.empty()) return platform::ERROR_NO_MORE_ITEMS;
    *name = handle.key->children.begin()->second->name;
    return 0;
  }
  LONG RegQuerySubKeys(const ModelHandle& handle, DWORD* count) {
    std::int32_t code;
    if (Trip("RegQueryInfoKeyW", &code)) return code;
    if ((handle.access & platform::KEY_QUERY_VALUE) == 0) return platform::ERROR_ACCESS_DENIED;
    *count = static_cast<DWORD>(handle.key->children.size());
    return 0;
  }
  LONG RegSetValue(const ModelHandle& handle, const std::u16string& name, DWORD type,
                   std::vector<std::uint8_t> data) {
    std::int32_t code;
    if (Trip("RegSetValueExW", &code)) return code;
    if ((handle.access & platform::KEY_SET_VALUE) == 0) return platform::ERROR_ACCESS_DENIED;
    SetModelValue(handle.key, name, type, std::move(data));
    return 0;
  }

  // CKeyHolder.
  LONG Hold(Holder* holder, const ModelHandle& handle) {
    const LONG closed = Close(holder);
    holder->held = true;
    holder->handle = handle;
    return closed;
  }
  LONG Open(Holder* holder, const ModelHandle& parent, const std::u16string* name, REGSAM access) {
    ModelHandle opened;
    const LONG code = RegOpenKey(parent, name, access, &opened);
    return code != 0 ? code : Hold(holder, opened);
  }
  LONG Create(Holder* holder, const ModelHandle& parent, const std::u16string& name) {
    ModelHandle created;
    const LONG code = RegCreateKey(parent, name, &created);
    return code != 0 ? code : Hold(holder, created);
  }
  LONG Close(Holder* holder) {
    if (!holder->held) return 0;
    holder->held = false;
    return RegClose();
  }
  LONG DeleteSubtree(const ModelHandle& parent, const std::u16string& name) {
    Holder child;
    LONG code = Open(&child, parent, &name, platform::KEY_READ | platform::KEY_WRITE);
    if (code != 0) return code;
    for (;;) {
      std::u16string subKey;
      if (RegEnumFirstKey(child.handle, &subKey) != 0) break;
      code = DeleteSubtree(child.handle, subKey);
      if (code != 0) {
        Close(&child);
        return code;
      }
    }
    Close(&child);
    return RegDeleteKey(parent, name);
  }

  // The value writer, for the well-formed texts of the model's scripts.
  HRESULT WriteValue(const ModelHandle& key, const std::u16string& name, const Assignment& value) {
    LONG code = 0;
    switch (value.letter) {
      case u's':
        code = RegSetValue(key, name, platform::REG_SZ, StringBytes(value.text));
        break;
      case u'd': {
        std::int32_t failure;
        if (Trip("VarUI4FromStr", &failure)) return failure;
        const auto number = static_cast<std::uint32_t>(std::stoul(Utf16ToUtf8(value.text)));
        code = RegSetValue(
            key, name, platform::REG_DWORD,
            {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)});
        break;
      }
      case u'b': {
        const std::size_t size = value.text.size() / 2;
        if (size > CBinaryBuffer::kInlineBytes && Trip("malloc")) return platform::E_FAIL;
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < size; ++i) {
          bytes.push_back(static_cast<std::uint8_t>(
              std::stoul(Utf16ToUtf8(value.text.substr(2 * i, 2)), nullptr, 16)));
        }
        code = RegSetValue(key, name, platform::REG_BINARY, std::move(bytes));
        break;
      }
      case u'm': {
        // The list and its two terminators, past the inline area.
        if ((value.text.size() + 2) * sizeof(char16_t) > CMultiStringBuffer::kInlineBytes &&
            Trip("malloc")) {
          return platform::HRESULT_FROM_WIN32(platform::ERROR_OUTOFMEMORY);
        }
        // Each backslash-zero pair becomes a zero unit; two zero units end
        // the list; what is written ends with the first empty string.
        std::u16string list;
        const std::u16string& text = value.text;
        for (std::size_t i = 0; i < text.size(); ++i) {
          if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'0') {
            list += u'\0';
            ++i;
          } else {
            list += text[i];
          }
        }
        list += u'\0';
        list += u'\0';
        std::size_t end = 0;
        for (;;) {
          const std::size_t length = list.find(u'\0', end) - end;
          end += length + 1;
          if (length == 0) break;
        }
        list.resize(end);
        std::vector<std::uint8_t> bytes;
        for (char16_t unit : list) {
          bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
          bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        code = RegSetValue(key, name, platform::REG_MULTI_SZ, std::move(bytes));
        break;
      }
    }
    return platform::HRESULT_FROM_WIN32(code);
  }

  static bool Protected(const std::u16string& name) {
    for (const char16_t* protectedName :
         {u"AppID", u"CLSID", u"Component Categories", u"FileType", u"Interface", u"Hardware",
          u"Mime", u"SAM", u"SECURITY", u"SYSTEM", u"Software", u"TypeLib"}) {
      if (Fold(name) == Fold(protectedName)) return true;
    }
    return false;
  }

  HRESULT RegisterBlock(const ModelHandle& parent, const std::vector<Entry>& entries) {
    Holder current;
    auto finish = [&](HRESULT status) {
      Close(&current);
      return status;
    };
    for (const Entry& entry : entries) {
      if (entry.marking != Marking::kNone) {
        if (!Protected(entry.name)) DeleteSubtree(parent, entry.name);
        if (entry.marking == Marking::kDelete) continue;
      }
      if (entry.isValue) {
        const HRESULT status = WriteValue(parent, entry.name, *entry.assignment);
        if (platform::FAILED(status)) return finish(status);
        continue;
      }
      LONG code = Open(&current, parent, &entry.name, platform::KEY_READ | platform::KEY_WRITE);
      if (code != 0) code = Open(&current, parent, &entry.name, platform::KEY_READ);
      if (code != 0) {
        code = Create(&current, parent, entry.name);
        if (code != 0) return finish(platform::HRESULT_FROM_WIN32(code));
      }
      if (entry.assignment) {
        const HRESULT status = WriteValue(current.handle, u"", *entry.assignment);
        if (platform::FAILED(status)) return finish(status);
      }
      if (entry.hasBlock) {
        const HRESULT status = RegisterBlock(current.handle, entry.children);
        if (platform::FAILED(status)) return finish(status);
      }
    }
    return finish(S_OK);
  }

  HRESULT RemoveBlock(const ModelHandle& parent, const std::vector<Entry>& entries,
                      BlockMode mode) {
    const bool skipping = mode == BlockMode::kSkip;
    Holder current;
    auto finish = [&](HRESULT status) {
      Close(&current);
      return status;
    };
    for (const Entry& entry : entries) {
      const bool removable = !entry.noRemove;
      if (entry.isValue) {
        if (!skipping && removable) {
          Holder writable;
          LONG code = Open(&writable, parent, nullptr, platform::KEY_WRITE);
          if (code != 0) return finish(platform::HRESULT_FROM_WIN32(code));
          code = RegDeleteValue(writable.handle, entry.name);
          if (code != 0 && code != platform::ERROR_FILE_NOT_FOUND) {
            Close(&writable);
            return finish(platform::HRESULT_FROM_WIN32(code));
          }
          Close(&writable);
        }
        continue;
      }
      LONG openStatus = platform::ERROR_FILE_NOT_FOUND;
      if (!skipping) openStatus = Open(&current, parent, &entry.name, platform::KEY_READ);
      const bool childSkipping = skipping || openStatus != 0;
      if (entry.hasBlock) {
        const HRESULT status = RemoveBlock(current.handle, entry.children,
                                           childSkipping ? BlockMode::kSkip : BlockMode::kPerform);
        if (platform::FAILED(status) && !childSkipping) return finish(status);
      }
      if (openStatus == platform::ERROR_FILE_NOT_FOUND) continue;
      if (openStatus != 0) return finish(platform::HRESULT_FROM_WIN32(openStatus));
      DWORD subKeys = 0;
      const bool hasChildren = RegQuerySubKeys(current.handle, &subKeys) == 0 && subKeys != 0;
      const LONG closed = Close(&current);
      if (closed != 0) return finish(platform::HRESULT_FROM_WIN32(closed));
      if (removable && !hasChildren) {
        const LONG deleted = RegDeleteKey(parent, entry.name);
        if (deleted != 0) return finish(platform::HRESULT_FROM_WIN32(deleted));
      }
    }
    return finish(S_OK);
  }

  ModelRegistry m_registry;
  Fault m_fault;
  std::vector<std::string> m_log;
  CallCounts m_calls;
  int m_leakedHandles = 0;
};

// ---- The scripts ------------------------------------------------------------

// A module path long enough to make the expansion grow its buffer, with an
// apostrophe that the variable carries doubled.
const std::u16string kModulePathRaw =
    u"C:\\Program Files (x86)\\Vantrell's Monitoring Agent\\Components\\Event Messages\\"
    u"Current Release\\Shared Binaries\\Resources\\Native\\Messages.dll";

std::u16string Doubled(const std::u16string& text) {
  std::u16string out;
  for (char16_t unit : text) {
    out += unit;
    if (unit == u'\'') out += u'\'';
  }
  return out;
}

using messages::registered::kEventSources;

// The module's own registration script, as its tree.
std::vector<RootBlock> ModuleScriptTree() {
  std::vector<Entry> sources;
  for (const char16_t* source : kEventSources) {
    sources.push_back(
        Marked(Marking::kForceRemove, Key(source, {Value(u"EventMessageFile", u's', kModulePathRaw),
                                                   Value(u"TypesSupported", u'd', u"7")})));
  }
  return {
      {u"HKCR",
       platform::HKEY_CLASSES_ROOT,
       {NoRemove(Key(u"AppID", {WithDefault(Leaf(kAppId), u's', u"Messages"),
                                Key(u"Messages.DLL", {Value(u"AppID", u's', kAppId)})}))}},
      {u"HKLM",
       platform::HKEY_LOCAL_MACHINE,
       {NoRemove(Key(
           u"SYSTEM",
           {NoRemove(Key(u"CurrentControlSet",
                         {NoRemove(Key(u"Services",
                                       {NoRemove(Key(u"Eventlog",
                                                     {NoRemove(Key(u"VTRA", sources))}))}))}))}))}},
  };
}

std::u16string ModuleScriptText() {
  std::ifstream file(MESSAGES_REGISTRATION_SCRIPT, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty()) << MESSAGES_REGISTRATION_SCRIPT;
  return std::u16string(bytes.begin(), bytes.end());  // ASCII
}

// A smaller script with values of every type, large ones among them, and
// every marking.
std::vector<RootBlock> MixedScriptTree() {
  std::u16string longHex;
  for (int i = 0; i < 300; ++i) longHex += u"a5";
  return {
      {u"HKCU",
       platform::HKEY_CURRENT_USER,
       {NoRemove(Key(u"Software",
                     {Marked(Marking::kForceRemove,
                             Key(u"Vantrell Test",
                                 {Value(u"Text", u's', u"it's"), Value(u"List", u'm', u"a\\0b\\0"),
                                  Value(u"LongList", u'm', std::u16string(200, u'm') + u"\\0z"),
                                  Value(u"Number", u'd', u"42"), Value(u"Bytes", u'b', u"0aFF"),
                                  Value(u"LongBytes", u'b', longHex),
                                  WithDefault(Key(u"Keyed", {Leaf(u"Deeper")}), u's', u"default"),
                                  NoRemove(Key(u"Kept", {Value(u"Gone", u's', u"x")}))})),
                      Marked(Marking::kDelete, Leaf(u"Old Stuff")),
                      WithDefault(Leaf(u"Plain Key"), u'd', u"5")}))}},
      {u"HKLM",
       platform::HKEY_LOCAL_MACHINE,
       {NoRemove(Key(u"Software",
                     {Key(u"Vantrell Two",
                          {Value(u"V", u's', u"v"), NoRemove(Value(u"Kept", u's', u"k"))})}))}},
  };
}

// ---- Start states -----------------------------------------------------------

using Arrange = std::function<void(ModelRegistry*)>;

void Nothing(ModelRegistry*) {}

// A machine that already holds some of the module's keys, foreign keys and
// values below them, and a source key with a sub-tree that ForceRemove takes.
void MachineWithModuleTraces(ModelRegistry* registry) {
  registry->Create(platform::HKEY_CLASSES_ROOT,
                   {u"AppID", u"{00000000-1111-2222-3333-444444444444}"});
  registry->Create(platform::HKEY_CLASSES_ROOT, {u"AppID", u"Messages.DLL", u"Foreign"});
  const std::vector<std::u16string> vtra = {u"SYSTEM", u"CurrentControlSet", u"Services",
                                            u"Eventlog", u"VTRA"};
  SetModelValue(registry->Create(platform::HKEY_LOCAL_MACHINE, vtra), u"Sources", platform::REG_SZ,
                StringBytes(u"kept"));
  auto path = [&](std::vector<std::u16string> tail) {
    std::vector<std::u16string> full = vtra;
    full.insert(full.end(), tail.begin(), tail.end());
    return full;
  };
  SetModelValue(
      registry->Create(platform::HKEY_LOCAL_MACHINE, path({u"VTRA Heron", u"Sub", u"Deep"})),
      u"Old", platform::REG_SZ, StringBytes(u"old"));
  registry->Create(platform::HKEY_LOCAL_MACHINE, path({u"VTRA Heron", u"Another"}));
  SetModelValue(registry->Create(platform::HKEY_LOCAL_MACHINE, path({u"Shrike"})), u"Old",
                platform::REG_SZ, StringBytes(u"old"));
  registry->Create(platform::HKEY_LOCAL_MACHINE,
                   {u"SYSTEM", u"CurrentControlSet", u"Services", u"Eventlog", u"Application"});
}

void MachineWithMixedTraces(ModelRegistry* registry) {
  SetModelValue(registry->Create(platform::HKEY_CURRENT_USER,
                                 {u"Software", u"Vantrell Test", u"Foreign", u"Deep"}),
                u"Old", platform::REG_SZ, StringBytes(u"old"));
  registry->Create(platform::HKEY_CURRENT_USER,
                   {u"Software", u"Vantrell Test", u"Kept", u"Foreign"});
  registry->Create(platform::HKEY_CURRENT_USER, {u"Software", u"Old Stuff", u"A", u"B"});
  registry->Create(platform::HKEY_CURRENT_USER, {u"Software", u"Other"});
  registry->Create(platform::HKEY_LOCAL_MACHINE, {u"Software", u"Vantrell Two", u"Foreign"});
}

// ---- The loops --------------------------------------------------------------

struct FaultScenario {
  const char* what;
  std::u16string text;
  std::vector<RootBlock> tree;
  Arrange arrange;
};

// Codes each logged call fails with. Allocators ignore the code; the number
// conversion fails with HRESULTs; ERROR_FILE_NOT_FOUND only where the engine
// tells it apart from other failures (a missing key or value).
std::vector<std::int32_t> CodesFor(const std::string& call) {
  if (call == "malloc" || call == "calloc" || call == "CoTaskMemAlloc" ||
      call == "CoTaskMemRealloc") {
    return {0};
  }
  if (call == "VarUI4FromStr") return {platform::DISP_E_TYPEMISMATCH, platform::E_OUTOFMEMORY};
  if (call == "RegOpenKeyExW" || call == "RegDeleteValueW" || call == "RegDeleteKeyW") {
    return {platform::ERROR_ACCESS_DENIED, platform::ERROR_OUTOFMEMORY,
            platform::ERROR_FILE_NOT_FOUND};
  }
  return {platform::ERROR_ACCESS_DENIED, platform::ERROR_OUTOFMEMORY};
}

class RunScriptFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pt::ResetAll();
    ASSERT_EQ(m_registrar.InitializeLock(), S_OK);
    m_variables = {
        {u"APPID", kAppId}, {u"Module", Doubled(kModulePathRaw)}, {u"Module_Raw", kModulePathRaw}};
    for (const auto& [name, value] : m_variables) {
      ASSERT_EQ(m_registrar.AddVariable(name.c_str(), value.c_str()), S_OK);
    }
    std::map<std::u16string, std::u16string> folded;
    for (const auto& [name, value] : m_variables) folded[Fold(name)] = value;
    m_variables = folded;
  }

  HRESULT Run(const std::u16string& text, ScriptDirection direction) {
    CScriptParser parser(&m_registrar);
    return parser.RunScript(text.c_str(), direction);
  }

  void RunLoop(const FaultScenario& scenario, ScriptDirection direction) {
    SCOPED_TRACE(std::string(scenario.what) +
                 (direction == kRegister ? ", registration" : ", removal"));
    // Before the run: the start state, or for removal the start state with
    // the script registered on it.
    ModelRegistry start;
    scenario.arrange(&start);
    std::unique_ptr<ModelRegistry> before;
    if (direction == kRegister) {
      before = std::make_unique<ModelRegistry>(start);
    } else {
      ModelRun registration(start, Fault{});
      ASSERT_EQ(registration.Run(scenario.text, m_variables, scenario.tree, kRegister), S_OK);
      before = std::make_unique<ModelRegistry>(registration.Registry());
    }

    // The clean run makes exactly the model's calls.
    ModelRun clean(*before, Fault{});
    const HRESULT cleanStatus = clean.Run(scenario.text, m_variables, scenario.tree, direction);
    ASSERT_EQ(cleanStatus, S_OK);
    LeakCounters baseline;
    ApplyModel(*before);
    pt::ResetCallLog();
    ASSERT_EQ(Run(scenario.text, direction), S_OK);
    ASSERT_EQ(CountCalls(pt::CallLog()), CountCalls(clean.Log()));
    ASSERT_EQ(RegistryLines(), ModelLines(clean.Registry()));
    ASSERT_EQ(LeakCounters(), baseline);

    const std::vector<std::string> calls = clean.Log();
    std::map<std::string, int> seen;
    int failures = 0;
    for (std::size_t index = 0; index < calls.size(); ++index) {
      const std::string& call = calls[index];
      const int nth = ++seen[call];
      for (std::int32_t code : CodesFor(call)) {
        SCOPED_TRACE("call " + std::to_string(index) + ": " + call + " #" + std::to_string(nth) +
                     " fails with " + std::to_string(code));
        ModelRun model(*before, Fault{call, nth, code});
        const HRESULT expected = model.Run(scenario.text, m_variables, scenario.tree, direction);

        ApplyModel(*before);
        pt::ResetCallLog();
        pt::FailCall(call, nth, code);
        const HRESULT status = Run(scenario.text, direction);
        pt::ClearFaults();

        EXPECT_EQ(status, expected);
        if (platform::FAILED(expected)) ++failures;
        EXPECT_EQ(CountCalls(pt::CallLog()), CountCalls(model.Log()));
        EXPECT_EQ(RegistryLines(), ModelLines(model.Registry()));
        // A handle whose close failed stays open in the emulated registry.
        baseline.keyHandles += model.LeakedHandles();
        EXPECT_EQ(LeakCounters(), baseline);
        baseline = LeakCounters();
        if (HasFailure()) return;  // one clear report rather than hundreds
      }
    }
    // Most faults must reach the caller: the loop is not vacuous.
    EXPECT_GT(failures, static_cast<int>(calls.size()) / 2);
  }

  CRegObject m_registrar;
  std::map<std::u16string, std::u16string> m_variables;
};

// The registry calls that change the registry, in the order a run makes
// them.
std::vector<std::string> Changes(const std::vector<std::string>& log) {
  static const char* const kChanging[] = {"RegCreateKeyExW", "RegSetValueExW", "RegDeleteKeyW",
                                          "RegDeleteValueW"};
  std::vector<std::string> changes;
  for (const std::string& call : log) {
    for (const char* changing : kChanging) {
      if (call == changing) changes.push_back(call);
    }
  }
  return changes;
}

// The one table where the order of calls is the behaviour: what a run
// changes first and what after. Everywhere else the loops judge outcomes.
TEST_F(RunScriptFaultsTest, ChangesComeInTheScriptsOrder) {
  struct Case {
    const char* what;
    std::u16string before;  // registered first
    std::u16string script;
    ScriptDirection direction;
    HRESULT status;
    std::vector<std::string> changes;
  };
  const Case cases[] = {
      {"ForceRemove deletes the old tree, deepest first, before the key is created again",
       u"HKCU { A { Old } }",
       u"HKCU { ForceRemove A { B } }",
       kRegister,
       S_OK,
       {"RegDeleteKeyW", "RegDeleteKeyW", "RegCreateKeyExW", "RegCreateKeyExW"}},
      {"a key's default value comes before its block, its block in the script's order",
       u"",
       u"HKCU { A = s x { val v = s y B } }",
       kRegister,
       S_OK,
       {"RegCreateKeyExW", "RegSetValueExW", "RegSetValueExW", "RegCreateKeyExW"}},
      {"removal takes a key's block away before the key",
       u"HKCU { A { val v = s y B } }",
       u"HKCU { A { val v = s y B } }",
       kRemove,
       S_OK,
       {"RegDeleteValueW", "RegDeleteKeyW", "RegDeleteKeyW"}},
      {"a failed block is undone by its removal",
       u"",
       u"HKCU { A { val n = d x } }",
       kRegister,
       platform::DISP_E_TYPEMISMATCH,
       {"RegCreateKeyExW", "RegDeleteValueW", "RegDeleteKeyW"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pt::ResetRegistry();
    const LeakCounters baseline;
    if (!c.before.empty()) ASSERT_EQ(Run(c.before, kRegister), S_OK);
    pt::ResetCallLog();
    EXPECT_EQ(Run(c.script, c.direction), c.status);
    EXPECT_EQ(Changes(pt::CallLog()), c.changes);
    EXPECT_EQ(LeakCounters(), baseline);
  }
}

TEST_F(RunScriptFaultsTest, ModuleScriptTreeMatchesItsText) {
  // The text generated from the tree and the module's file read the same.
  CScriptParser parser(&m_registrar);
  auto tokens = [&](const std::u16string& text) {
    char16_t* expanded = nullptr;
    EXPECT_EQ(parser.ExpandVariables(text.c_str(), &expanded), S_OK);
    std::vector<std::u16string> all;
    parser.SetPosition(expanded);
    char16_t token[TokenBufferLength];
    for (;;) {
      parser.SkipBlanks();
      if (*parser.Position() == u'\0') break;
      EXPECT_EQ(parser.ReadToken(token, TokenBufferLength), S_OK);
      std::u16string t(token);
      // Quoting differs between the two texts; keywords and names do not.
      all.push_back(Fold(t));
    }
    platform::CoTaskMemFree(expanded);
    return all;
  };
  EXPECT_EQ(tokens(ModuleScriptText()), tokens(ScriptText(ModuleScriptTree())));
}

TEST_F(RunScriptFaultsTest, ModuleScriptOnAnEmptyMachine) {
  const FaultScenario scenario{"module script, empty machine", ModuleScriptText(),
                               ModuleScriptTree(), Nothing};
  RunLoop(scenario, kRegister);
  RunLoop(scenario, kRemove);
}

TEST_F(RunScriptFaultsTest, ModuleScriptOnAMachineWithTraces) {
  const FaultScenario scenario{"module script, machine with traces", ModuleScriptText(),
                               ModuleScriptTree(), MachineWithModuleTraces};
  RunLoop(scenario, kRegister);
  RunLoop(scenario, kRemove);
}

TEST_F(RunScriptFaultsTest, MixedScript) {
  for (const Arrange& arrange : {Arrange(Nothing), Arrange(MachineWithMixedTraces)}) {
    const FaultScenario scenario{"mixed script", ScriptText(MixedScriptTree()), MixedScriptTree(),
                                 arrange};
    RunLoop(scenario, kRegister);
    RunLoop(scenario, kRemove);
  }
}

}  // namespace
}  // namespace messages::testing
