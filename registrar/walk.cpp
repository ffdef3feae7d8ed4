// Performing a registration script: the root blocks, the walk over each key
// tree in registration and removal mode, and the undoing of a root block
// whose registration failed.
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
using platform::LONG;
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

constexpr char16_t kKeywordDelete[] = u"Delete";
constexpr char16_t kKeywordForceRemove[] = u"ForceRemove";
constexpr char16_t kKeywordNoRemove[] = u"NoRemove";
constexpr char16_t kKeywordVal[] = u"Val";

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

bool KeyHasChildren(HKEY key) {
  platform::DWORD subKeys = 0;
  const LONG code =
      platform::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  return code == platform::ERROR_SUCCESS && subKeys != 0;
}

HRESULT CScriptParser::RunScript(const char16_t* text, ScriptDirection direction) {
  char16_t* expanded = nullptr;
  HRESULT status = ExpandVariables(text, &expanded);
  if (FAILED(status)) return status;

  m_position = expanded;
  char16_t token[TokenBufferLength];
  status = S_OK;
  while (*m_position != u'\0') {
    status = ReadToken(token, TokenBufferLength);
    if (FAILED(status)) break;
    HKEY root = nullptr;
    for (const RootKey& row : kRootKeys) {
      if (SameText(token, row.name)) {
        root = platform::PredefinedKey(row.handleValue);
        break;
      }
    }
    if (root == nullptr) {
      status = DISP_E_EXCEPTION;
      break;
    }
    status = ReadToken(token, TokenBufferLength);
    if (FAILED(status)) break;
    if (token[0] != u'{') {
      status = DISP_E_EXCEPTION;
      break;
    }
    if (direction == ScriptDirection::kRegister) {
      const char16_t* blockStart = m_position;
      status = WalkKeyBlock(token, root, ScriptDirection::kRegister, BlockMode::kPerform);
      if (FAILED(status)) {
        // Undo what the failed block did, as far as removal can; the
        // failure of the registration is what the caller learns.
        m_position = blockStart;
        WalkKeyBlock(token, root, ScriptDirection::kRemove, BlockMode::kPerform);
        break;
      }
    } else {
      status = WalkKeyBlock(token, root, ScriptDirection::kRemove, BlockMode::kPerform);
      if (FAILED(status)) break;
    }
    SkipBlanks();
  }
  platform::CoTaskMemFree(expanded);
  return status;
}

HRESULT CScriptParser::WalkKeyBlock(char16_t* token, HKEY parent, ScriptDirection direction,
                                    BlockMode mode) {
  return WalkKeyBlockAtDepth(token, parent, direction, mode, 1);
}

// One level of the walk: performs the entries of a block whose opening brace
// has just been read, and returns with the position after its closing brace.
// `depth` counts the levels below the root key, the root block being 1: the
// keys a block names stand `depth` levels below the root key.
//
// Any failure ends the walk, in skip mode too: a skipped block makes no
// registry call, so its failure is a script error, and going on would read
// the rest of the broken block as entries of this level.
HRESULT CScriptParser::WalkKeyBlockAtDepth(char16_t* token, HKEY parent,
                                           ScriptDirection direction, BlockMode mode, int depth) {
  const bool registering = direction == ScriptDirection::kRegister;
  const bool keysAllowed = depth <= MaxKeyBlockDepth;
  // The key of the latest key entry; closed when the level ends, on every
  // path, by the holder itself.
  CKeyHolder current;
  const BlockMode modeAsReceived = mode;
  char16_t keyName[NameBufferLength];
  char16_t valueName[NameBufferLength];

  HRESULT status = ReadToken(token, TokenBufferLength);
  if (FAILED(status)) return status;

  for (;;) {
    if (token[0] == u'}') return S_OK;
    // Only a key entry may be followed by a block.
    if (IsOpeningBrace(token)) return DISP_E_EXCEPTION;

    bool removable = true;
    const bool markedDelete = SameText(token, kKeywordDelete);
    if (markedDelete || SameText(token, kKeywordForceRemove)) {
      status = ReadToken(token, TokenBufferLength);
      if (FAILED(status)) return status;
      if (!keysAllowed) return DISP_E_EXCEPTION;
      if (registering) {
        if (ContainsBackslash(token)) return DISP_E_EXCEPTION;
        if (!IsProtectedKeyName(token)) {
          // The key need not exist: the code is not examined.
          static_cast<void>(CKeyHolder::Borrow(parent).DeleteSubtree(token));
        }
        if (markedDelete) {
          status = ReadToken(token, TokenBufferLength);
          if (FAILED(status)) return status;
          status = SkipValueAssignment(token);
          if (FAILED(status)) return status;
          continue;
        }
      }
    }

    if (SameText(token, kKeywordNoRemove)) {
      removable = false;
      status = ReadToken(token, TokenBufferLength);
      if (FAILED(status)) return status;
    }

    if (SameText(token, kKeywordVal)) {
      status = ReadToken(valueName, NameBufferLength);
      if (FAILED(status)) return status;
      status = ReadToken(token, TokenBufferLength);
      if (FAILED(status)) return status;
      if (token[0] != u'=') return DISP_E_EXCEPTION;
      if (registering) {
        CKeyHolder parentKey = CKeyHolder::Borrow(parent);
        status = WriteValue(parentKey, valueName, token);
        if (FAILED(status)) return status;
        continue;
      }
      if (mode == BlockMode::kPerform && removable) {
        CKeyHolder writable;
        LONG code = writable.OpenKey(parent, nullptr, platform::KEY_WRITE);
        if (code != platform::ERROR_SUCCESS) return StatusFromWin32(code);
        code = platform::RegDeleteValueW(writable.Handle(), valueName);
        if (code != platform::ERROR_SUCCESS && code != platform::ERROR_FILE_NOT_FOUND) {
          return StatusFromWin32(code);
        }
        // The value is gone; a refused close changes nothing the script sees.
        static_cast<void>(writable.CloseKey());
      }
      status = SkipValueAssignment(token);
      if (FAILED(status)) return status;
      continue;
    }

    // A key entry.
    if (!keysAllowed || ContainsBackslash(token)) return DISP_E_EXCEPTION;

    if (registering) {
      LONG code = current.OpenKey(parent, token, platform::KEY_READ | platform::KEY_WRITE);
      if (code != platform::ERROR_SUCCESS)
        code = current.OpenKey(parent, token, platform::KEY_READ);
      if (code != platform::ERROR_SUCCESS) {
        code = current.CreateKey(parent, token);
        if (code != platform::ERROR_SUCCESS) return StatusFromWin32(code);
      }
      status = ReadToken(token, TokenBufferLength);
      if (FAILED(status)) return status;
      if (token[0] == u'=') {
        status = WriteValue(current, nullptr, token);
        if (FAILED(status)) return status;
      }
      if (IsOpeningBrace(token)) {
        status = WalkKeyBlockAtDepth(token, current.Handle(), ScriptDirection::kRegister,
                                   BlockMode::kPerform, depth + 1);
        if (FAILED(status)) return status;
        status = ReadToken(token, TokenBufferLength);
        if (FAILED(status)) return status;
      }
      continue;
    }

    // Removal: the key's block first, then the key itself.
    LONG openStatus = platform::ERROR_FILE_NOT_FOUND;
    if (mode == BlockMode::kPerform) {
      openStatus = current.OpenKey(parent, token, platform::KEY_READ);
      if (openStatus != platform::ERROR_SUCCESS) mode = BlockMode::kSkip;
    }
    // The token buffer is reused for the block; keep the name. A cut copy is
    // accepted: no registry key name is that long.
    CopyStringTruncating(keyName, NameBufferLength, token);
    status = ReadToken(token, TokenBufferLength);
    if (FAILED(status)) return status;
    status = SkipValueAssignment(token);
    if (FAILED(status)) return status;
    if (IsOpeningBrace(token)) {
      status = WalkKeyBlockAtDepth(token, current.Handle(), ScriptDirection::kRemove, mode,
                                   depth + 1);
      if (FAILED(status)) return status;
      status = ReadToken(token, TokenBufferLength);
      if (FAILED(status)) return status;
    }
    mode = modeAsReceived;

    if (openStatus == platform::ERROR_FILE_NOT_FOUND) continue;
    if (openStatus != platform::ERROR_SUCCESS) return StatusFromWin32(openStatus);
    const bool hasChildren = KeyHasChildren(current.Handle());
    const LONG closed = current.CloseKey();
    if (closed != platform::ERROR_SUCCESS) return StatusFromWin32(closed);
    if (removable && !hasChildren) {
      const LONG deleted = platform::RegDeleteKeyW(parent, keyName);
      if (deleted != platform::ERROR_SUCCESS) return StatusFromWin32(deleted);
    }
  }
}

}  // namespace messages
