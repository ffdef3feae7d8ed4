// The script parser: variable expansion, the token reader, the key-tree walk
// and the value writer of registration scripts.
//
// A parser performs one run at a time; its position is the state of that run.
// No operation raises an exception for any script text: every outcome is an
// HRESULT. DISP_E_EXCEPTION means a script that does not follow the language.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "registrar/script_direction.h"

namespace messages {

using platform::HRESULT;

class CRegObject;
class CKeyHolder;

// UTF-16 units of a token buffer; a token read into one holds at most
// TokenBufferLength - 2 units.
constexpr int TokenBufferLength = 4096;
// Longest variable name that a %NAME% reference may carry.
constexpr int MaxVariableNameLength = 31;
// Units of a value-name buffer and of a key-name copy.
constexpr int NameBufferLength = 260;
// Deepest nesting of key blocks that a script may use: the registry itself
// allows no deeper tree, and every level costs a fixed amount of stack.
constexpr int MaxKeyBlockDepth = 512;

// Growable UTF-16 text in task memory, always zero-terminated at `length`
// after construction and after every successful append. Owns its data until
// Detach(); a failed growth leaves the buffer only fit for release.
class CExpansionBuffer {
 public:
  // ExpandVariables asks for this many units per unit of the script.
  static constexpr std::int32_t kUnitsPerScriptUnit = 2;
  // A request below kSmallRequestLimit units gets kSmallRequestCapacity.
  static constexpr std::int32_t kSmallRequestLimit = 100;
  static constexpr std::int32_t kSmallRequestCapacity = 1000;
  // A full buffer grows to this many times its capacity, as often as needed.
  static constexpr std::int32_t kGrowthFactor = 2;

  // Capacity below kSmallRequestLimit becomes kSmallRequestCapacity; data
  // may be null afterwards.
  explicit CExpansionBuffer(std::int32_t requestedCapacity);
  ~CExpansionBuffer();
  CExpansionBuffer(const CExpansionBuffer&) = delete;
  CExpansionBuffer& operator=(const CExpansionBuffer&) = delete;

  // Appends `count` units; grows (by kGrowthFactor) when fewer than
  // count + 1 units are free.
  [[nodiscard]] bool Append(const char16_t* source, std::int32_t count);
  [[nodiscard]] bool AppendString(const char16_t* text);
  // Hands the data to the caller (who frees it with CoTaskMemFree).
  char16_t* Detach();

  std::int32_t Length() const { return m_length; }
  std::int32_t Capacity() const { return m_capacity; }
  const char16_t* Data() const { return m_data; }

 private:
  std::int32_t m_length = 0;
  std::int32_t m_capacity = 0;
  char16_t* m_data = nullptr;
};

// Whether a block's entries are performed, or only read: a removal reads
// the block of a key it could not open without touching the registry.
enum class BlockMode { kPerform, kSkip };

class CScriptParser {
 public:
  explicit CScriptParser(CRegObject* registrar) : m_registrar(registrar) {}

  // Expands %NAME% references and %% into a new text in task memory, which
  // the caller frees with CoTaskMemFree. On failure *out is null.
  [[nodiscard]] HRESULT ExpandVariables(const char16_t* text, char16_t** out);

  // Lexical operations on the current position.
  void SkipBlanks();
  [[nodiscard]] HRESULT ReadToken(char16_t* buffer, int capacity);
  [[nodiscard]] HRESULT SkipValueAssignment(char16_t* buffer);

  // Performs a whole script in the given direction.
  [[nodiscard]] HRESULT RunScript(const char16_t* text, ScriptDirection direction);
  // Performs (or only reads) one block; the position is just after its
  // opening brace (walk.cpp).
  [[nodiscard]] HRESULT WalkKeyBlock(char16_t* token, platform::HKEY parent,
                                     ScriptDirection direction, BlockMode mode);
  // Writes the assignment that follows the "=" in `token` into `key`.
  [[nodiscard]] HRESULT WriteValue(CKeyHolder& key, const char16_t* valueName, char16_t* token);

  const char16_t* Position() const { return m_position; }
  void SetPosition(const char16_t* position) { m_position = position; }

 private:
  [[nodiscard]] HRESULT RunRootBlocks(char16_t* token, ScriptDirection direction);

  const char16_t* m_position = nullptr;
  CRegObject* m_registrar;
};

// Whether `name` equals one of the key names that ForceRemove and Delete
// never delete, ignoring case.
[[nodiscard]] bool IsProtectedKeyName(const char16_t* name);
// The variant type of a value type letter (S, M, D, B, any case).
[[nodiscard]] bool ValueTypeFromLetter(const char16_t* letter, platform::VARTYPE* type);
// 0-15 for a hexadecimal digit, 0 for every other character.
[[nodiscard]] std::uint8_t HexDigitValue(char16_t character);

}  // namespace messages
