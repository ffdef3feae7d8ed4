// Performing a registration script: the root blocks, the walk over each key
// tree in registration and removal mode, and the undoing of a root block
// whose registration failed. The walk reads one entry at a time (its
// markings, its kind and name) and then registers or removes it.
//
// The walk allocates nothing: the token buffer belongs to RunScript, each
// level keeps two name buffers and one open key on the stack, and keys may
// stand at most MaxKeyBlockDepth levels below the root key (the block of a
// key at the deepest level may hold values, but no key).
#include "platform/platform.h"
#include "registrar/key_holder.h"
#include "registrar/script_parser.h"
#include "registrar/status.h"

namespace messages {

namespace {

using platform::DISP_E_EXCEPTION;
using platform::FAILED;
using platform::HKEY;
using platform::S_OK;

struct RootKey {
  const char16_t* name;
  std::int32_t handleValue;
};

// Looked up in this order; the first equal name gives the root key.
constexpr RootKey kRootKeys[] = {
    {u"HKCR", platform::kHkeyClassesRootValue},
    {u"HKCU", platform::kHkeyCurrentUserValue},
    {u"HKLM", platform::kHkeyLocalMachineValue},
    {u"HKU", platform::kHkeyUsersValue},
    {u"HKPD", platform::kHkeyPerformanceDataValue},
    {u"HKDD", platform::kHkeyDynDataValue},
    {u"HKCC", platform::kHkeyCurrentConfigValue},
    {u"HKEY_CLASSES_ROOT", platform::kHkeyClassesRootValue},
    {u"HKEY_CURRENT_USER", platform::kHkeyCurrentUserValue},
    {u"HKEY_LOCAL_MACHINE", platform::kHkeyLocalMachineValue},
    {u"HKEY_USERS", platform::kHkeyUsersValue},
    {u"HKEY_PERFORMANCE_DATA", platform::kHkeyPerformanceDataValue},
    {u"HKEY_DYN_DATA", platform::kHkeyDynDataValue},
    {u"HKEY_CURRENT_CONFIG", platform::kHkeyCurrentConfigValue},
};

// Keys that ForceRemove and Delete never delete, whatever their parent.
constexpr const char16_t* kProtectedKeyNames[] = {
    u"AppID",    u"CLSID",     u"Component Categories",
    u"FileType", u"Interface", u"Hardware",
    u"Mime",     u"SAM",       u"SECURITY",
    u"SYSTEM",   u"Software",  u"TypeLib",
};

constexpr char16_t kKeywordNoRemove[] = u"NoRemove";
constexpr char16_t kKeywordVal[] = u"Val";

// What a marking before an entry's name asks of registration: Delete deletes
// the key it names and creates nothing; ForceRemove deletes it and then
// registers the entry afresh. Removal ignores both.
enum class Marking { kNone, kForceRemove, kDelete };

struct MarkingKeyword {
  const char16_t* keyword;
  Marking marking;
};

// Compared in this order.
constexpr MarkingKeyword kMarkingKeywords[] = {
    {u"Delete", Marking::kDelete},
    {u"ForceRemove", Marking::kForceRemove},
};

// Whether removal may delete what an entry names; NoRemove says it may not.
enum class Removal { kAllowed, kNoRemove };

enum class EntryKind { kKey, kValue };

// One entry of a block, as far as it is read before the registry is
// touched for it. The script writes an entry as
//   [Delete | ForceRemove] [NoRemove] Val <value name> = <type> <text>
//   [Delete | ForceRemove] [NoRemove] <key name> [= <type> <text>] [{ <block> }]
// Of a value entry the reading stops at its "=" token, of a key entry at its
// name; the rest (assignment, block) is read as the entry is performed.
struct Entry {
  Marking marking = Marking::kNone;
  Removal removal = Removal::kAllowed;
  EntryKind kind = EntryKind::kKey;
};

bool SameText(const char16_t* a, const char16_t* b) { return platform::lstrcmpiW(a, b) == 0; }

bool IsOpeningBrace(const char16_t* token) { return token[0] == u'{' && token[1] == u'\0'; }

bool ContainsBackslash(const char16_t* token) {
  for (; *token != u'\0'; ++token) {
    if (*token == u'\\') return true;
  }
  return false;
}

}  // namespace

bool IsProtectedKeyName(const char16_t* name) {
  for (const char16_t* protectedName : kProtectedKeyNames) {
    if (SameText(name, protectedName)) return true;
  }
  return false;
}

namespace {

// The walk over one block and the blocks nested in it, in one direction.
// Every level reads into the run's one token buffer; each level keeps its
// own current key and name buffers on the stack.
//
// `depth` counts the levels below the root key, the root block being 1: the
// keys a block names stand `depth` levels below the root key.
//
// Any failure ends the walk, in skip mode too: a skipped block makes no
// registry call, so its failure is a script error, and going on would read
// the rest of the broken block as entries of its level.
class CBlockWalk {
 public:
  CBlockWalk(CScriptParser& parser, char16_t* token, ScriptDirection direction)
      : m_parser(parser), m_token(token), m_direction(direction) {}

  // Performs (or, in skip mode, only reads) the entries of a block whose
  // opening brace has just been read, and returns with the position after
  // its closing brace.
  [[nodiscard]] HRESULT Block(HKEY parent, BlockMode mode, int depth);

 private:
  [[nodiscard]] bool Registering() const { return m_direction == ScriptDirection::kRegister; }
  [[nodiscard]] HRESULT ReadToken() { return m_parser.ReadToken(m_token, TokenBufferLength); }

  // Reading an entry.
  [[nodiscard]] HRESULT ReadMarking(Entry& entry);
  [[nodiscard]] HRESULT ReadKindAndName(Entry& entry, char16_t* valueName);
  // Reads the block that may follow a key entry and the token after it.
  [[nodiscard]] HRESULT NestedBlock(HKEY key, BlockMode mode, int depth);

  // Registration.
  [[nodiscard]] HRESULT DeleteMarkedKey(HKEY parent);
  [[nodiscard]] HRESULT RegisterValue(HKEY parent, const char16_t* valueName);
  [[nodiscard]] HRESULT RegisterKey(HKEY parent, CKeyHolder& current, int depth);

  // Removal.
  [[nodiscard]] HRESULT RemoveValue(HKEY parent, const char16_t* valueName, BlockMode mode,
                                    Removal removal);
  [[nodiscard]] HRESULT RemoveKey(HKEY parent, CKeyHolder& current, BlockMode mode, Removal removal,
                                  int depth);

  CScriptParser& m_parser;
  char16_t* m_token;
  ScriptDirection m_direction;
};

HRESULT CBlockWalk::Block(HKEY parent, BlockMode mode, int depth) {
  const bool keysAllowed = depth <= MaxKeyBlockDepth;
  // The key of the latest key entry; closed when the level ends, on every
  // path, by the holder itself.
  CKeyHolder current;
  char16_t valueName[NameBufferLength];

  RETURN_IF_FAILED(ReadToken());
  for (;;) {
    if (m_token[0] == u'}') return S_OK;
    // Only a key entry may be followed by a block.
    if (IsOpeningBrace(m_token)) return DISP_E_EXCEPTION;

    Entry entry;
    RETURN_IF_FAILED(ReadMarking(entry));
    if (entry.marking != Marking::kNone) {
      if (!keysAllowed) return DISP_E_EXCEPTION;
      // Registration deletes the marked key before the rest of the entry is
      // read. A Delete entry creates nothing: an assignment after its name
      // is passed over, and the entry ends there.
      if (Registering()) {
        RETURN_IF_FAILED(DeleteMarkedKey(parent));
        if (entry.marking == Marking::kDelete) {
          RETURN_IF_FAILED(ReadToken());
          RETURN_IF_FAILED(m_parser.SkipValueAssignment(m_token));
          continue;
        }
      }
    }
    RETURN_IF_FAILED(ReadKindAndName(entry, valueName));

    if (entry.kind == EntryKind::kValue) {
      RETURN_IF_FAILED(Registering() ? RegisterValue(parent, valueName)
                                     : RemoveValue(parent, valueName, mode, entry.removal));
      continue;
    }
    if (!keysAllowed || ContainsBackslash(m_token)) return DISP_E_EXCEPTION;
    RETURN_IF_FAILED(Registering() ? RegisterKey(parent, current, depth)
                                   : RemoveKey(parent, current, mode, entry.removal, depth));
  }
}

// The token is the entry's first; a marking leaves the token after it.
HRESULT CBlockWalk::ReadMarking(Entry& entry) {
  for (const MarkingKeyword& row : kMarkingKeywords) {
    if (SameText(m_token, row.keyword)) {
      entry.marking = row.marking;
      return ReadToken();
    }
  }
  return S_OK;
}

// NoRemove, then Val with the value name and the "=" token, or else the key
// name, which stays in the token buffer.
HRESULT CBlockWalk::ReadKindAndName(Entry& entry, char16_t* valueName) {
  if (SameText(m_token, kKeywordNoRemove)) {
    entry.removal = Removal::kNoRemove;
    RETURN_IF_FAILED(ReadToken());
  }
  if (!SameText(m_token, kKeywordVal)) return S_OK;
  entry.kind = EntryKind::kValue;
  // A value name holds at most NameBufferLength - 2 units.
  RETURN_IF_FAILED(m_parser.ReadToken(valueName, NameBufferLength));
  RETURN_IF_FAILED(ReadToken());
  return m_token[0] == u'=' ? S_OK : DISP_E_EXCEPTION;
}

HRESULT CBlockWalk::NestedBlock(HKEY key, BlockMode mode, int depth) {
  if (!IsOpeningBrace(m_token)) return S_OK;
  RETURN_IF_FAILED(Block(key, mode, depth + 1));
  return ReadToken();
}

// The token names the key that ForceRemove or Delete marks.
HRESULT CBlockWalk::DeleteMarkedKey(HKEY parent) {
  if (ContainsBackslash(m_token)) return DISP_E_EXCEPTION;
  if (!IsProtectedKeyName(m_token)) {
    // The key need not exist: the code is not examined.
    static_cast<void>(CKeyHolder::Borrow(parent).DeleteSubtree(m_token));
  }
  return S_OK;
}

// The token is the value's "="; WriteValue leaves the token after the
// assignment.
HRESULT CBlockWalk::RegisterValue(HKEY parent, const char16_t* valueName) {
  CKeyHolder parentKey = CKeyHolder::Borrow(parent);
  return m_parser.WriteValue(parentKey, valueName, m_token);
}

// The token is the key's name. An existing key is kept as it is: opened for
// reading and writing, or else for reading only; a missing one is created.
HRESULT CBlockWalk::RegisterKey(HKEY parent, CKeyHolder& current, int depth) {
  LONG code = current.OpenKey(parent, m_token, platform::KEY_READ | platform::KEY_WRITE);
  if (code != platform::ERROR_SUCCESS) code = current.OpenKey(parent, m_token, platform::KEY_READ);
  if (code != platform::ERROR_SUCCESS) code = current.CreateKey(parent, m_token);
  RETURN_IF_FAILED(StatusFromWin32(code));

  RETURN_IF_FAILED(ReadToken());
  if (m_token[0] == u'=') RETURN_IF_FAILED(m_parser.WriteValue(current, nullptr, m_token));
  return NestedBlock(current.Handle(), BlockMode::kPerform, depth);
}

// The token is the value's "=". A value that does not exist is nothing to
// remove.
HRESULT CBlockWalk::RemoveValue(HKEY parent, const char16_t* valueName, BlockMode mode,
                                Removal removal) {
  if (mode == BlockMode::kPerform && removal == Removal::kAllowed) {
    CKeyHolder writable;
    RETURN_IF_FAILED(StatusFromWin32(writable.OpenKey(parent, nullptr, platform::KEY_WRITE)));
    const LONG code = writable.DeleteValue(valueName);
    if (code != platform::ERROR_FILE_NOT_FOUND) RETURN_IF_FAILED(StatusFromWin32(code));
    // The value is gone; a refused close changes nothing the script sees.
    static_cast<void>(writable.CloseKey());
  }
  return m_parser.SkipValueAssignment(m_token);
}

// The token is the key's name. The key's block is performed first, then the
// key itself is judged: deleted when nothing marks it NoRemove and no
// sub-key is left below it. A key that cannot be opened has its block read
// in skip mode; one that does not exist is nothing to remove.
HRESULT CBlockWalk::RemoveKey(HKEY parent, CKeyHolder& current, BlockMode mode, Removal removal,
                              int depth) {
  LONG opened = platform::ERROR_FILE_NOT_FOUND;
  if (mode == BlockMode::kPerform) opened = current.OpenKey(parent, m_token, platform::KEY_READ);
  // The token buffer is reused for the block; keep the name. A cut copy is
  // accepted: no registry key name is that long.
  char16_t keyName[NameBufferLength];
  RETURN_IF_FAILED(CrtResultStatus(CopyStringTruncating(keyName, NameBufferLength, m_token)));

  RETURN_IF_FAILED(ReadToken());
  RETURN_IF_FAILED(m_parser.SkipValueAssignment(m_token));
  RETURN_IF_FAILED(NestedBlock(
      current.Handle(), opened == platform::ERROR_SUCCESS ? BlockMode::kPerform : BlockMode::kSkip,
      depth));

  if (opened == platform::ERROR_FILE_NOT_FOUND) return S_OK;
  RETURN_IF_FAILED(StatusFromWin32(opened));
  return StatusFromWin32(current.CloseAndDeleteIfLeaf(
      parent, keyName,
      removal == Removal::kNoRemove ? LeafDeletion::kKeep : LeafDeletion::kDelete));
}

}  // namespace

HRESULT CScriptParser::RunScript(const char16_t* text, ScriptDirection direction) {
  char16_t* expanded = nullptr;
  RETURN_IF_FAILED(ExpandVariables(text, &expanded));
  m_position = expanded;
  char16_t token[TokenBufferLength];
  const HRESULT status = RunRootBlocks(token, direction);
  platform::CoTaskMemFree(expanded);
  return status;
}

// The root blocks in script order. In registration a failing root block is
// undone, as far as removal can: the blocks before it stay registered, the
// ones after it are not performed.
HRESULT CScriptParser::RunRootBlocks(char16_t* token, ScriptDirection direction) {
  while (*m_position != u'\0') {
    RETURN_IF_FAILED(ReadToken(token, TokenBufferLength));
    HKEY root = nullptr;
    for (const RootKey& row : kRootKeys) {
      if (SameText(token, row.name)) {
        root = platform::PredefinedKey(row.handleValue);
        break;
      }
    }
    if (root == nullptr) return DISP_E_EXCEPTION;
    // At the root, any token that begins with a brace opens the block.
    RETURN_IF_FAILED(ReadToken(token, TokenBufferLength));
    if (token[0] != u'{') return DISP_E_EXCEPTION;

    const char16_t* blockStart = m_position;
    const HRESULT status = WalkKeyBlock(token, root, direction, BlockMode::kPerform);
    if (FAILED(status)) {
      if (direction == ScriptDirection::kRegister) {
        // The failure of the registration is what the caller learns, not
        // how far the undoing got.
        m_position = blockStart;
        static_cast<void>(WalkKeyBlock(token, root, ScriptDirection::kRemove, BlockMode::kPerform));
      }
      return status;
    }
    SkipBlanks();
  }
  return S_OK;
}

HRESULT CScriptParser::WalkKeyBlock(char16_t* token, HKEY parent, ScriptDirection direction,
                                    BlockMode mode) {
  return CBlockWalk(*this, token, direction).Block(parent, mode, 1);
}

}  // namespace messages
