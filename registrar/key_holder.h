// CKeyHolder: the owner of one open registry key.
//
// Contract:
// - Empty, or holding one handle: an owned one (opened or created by this
//   holder) or an attached one (given by AttachHandle, never closed here).
// - Closes only what it owns: CloseKey() and the destructor close an owned
//   handle; an attached handle is only forgotten.
// - Changes state only on success: a failed OpenKey or CreateKey leaves the
//   holder as it was.
// - Move-only.
// - Every operation that calls the platform returns the platform's Win32 code
//   unchanged (0 is success) and is [[nodiscard]]: a caller that does not
//   need the code says so; the holder never raises an exception.
// - Every value is written by WriteBytes, the one caller of RegSetValueExW.
// - The engine and the server reach the registry only through holders: the
//   Win32 codes end here, and callers turn them into HRESULTs.
#pragma once

#include "platform/platform.h"

namespace messages {

using platform::HKEY;
using platform::LONG;

// What CloseAndDeleteIfLeaf does with a key once it has asked for its
// sub-keys and closed it.
enum class LeafDeletion {
  // Deletes the key when it has no sub-key. A failed query counts as no
  // sub-key (the deletion then answers for the key); a failed close ends the
  // call with its code, and the key stays.
  kDelete,
  // Keeps the key whatever it holds: the query and the close are made, and
  // the close's code is the result.
  kKeep,
  // Best effort: deletes the key only when the query succeeded and found no
  // sub-key, whatever the close answered. The result is the query's code
  // when it failed, else the deletion's (0 when nothing was to be deleted).
  kDeleteIfSurelyEmpty,
};

class CKeyHolder {
 public:
  CKeyHolder() = default;
  ~CKeyHolder();
  CKeyHolder(CKeyHolder&& other) noexcept;
  CKeyHolder& operator=(CKeyHolder&& other) noexcept;
  CKeyHolder(const CKeyHolder&) = delete;
  CKeyHolder& operator=(const CKeyHolder&) = delete;

  // Opens `name` under `parent` (null name: a new handle to `parent` itself)
  // and holds it, closing what was held before; the result is then the code
  // of that close (0 when nothing was held).
  [[nodiscard]] LONG OpenKey(HKEY parent, const char16_t* name, platform::REGSAM access);
  // Creates `name` under `parent`, or opens it if it exists, with
  // KEY_READ | KEY_WRITE; otherwise as OpenKey.
  [[nodiscard]] LONG CreateKey(HKEY parent, const char16_t* name);
  // Closes an owned handle (returning RegCloseKey's code) or forgets an
  // attached one (0); an empty holder returns 0 and calls nothing.
  [[nodiscard]] LONG CloseKey();

  // A holder of `key` that does not own it, for lending a key that belongs to
  // someone else (a parent key, a root key) to an operation on a holder.
  [[nodiscard]] static CKeyHolder Borrow(HKEY key);
  // The empty holder holds a handle it does not own.
  void AttachHandle(HKEY key);
  // Forgets the held handle without closing it.
  void DetachHandle();

  // Deletes the sub-key `name` of the held key with every key below it,
  // deepest first. ERROR_FILE_NOT_FOUND when there is no such key; stops at
  // the first failing deletion and returns its code.
  [[nodiscard]] LONG DeleteSubtree(const char16_t* name);

  // Asks whether the held key has sub-keys, closes it, and deletes it by
  // `name` under `parent` (the key it was opened as) when `deletion` says
  // so. Values of the key do not keep it: deleting the key deletes them.
  [[nodiscard]] LONG CloseAndDeleteIfLeaf(HKEY parent, const char16_t* name, LeafDeletion deletion);

  // Deletes the value `valueName` of the held key: RegDeleteValueW's code.
  [[nodiscard]] LONG DeleteValue(const char16_t* valueName);

  // Value writers; a null value name writes the key's default value. Each
  // returns RegSetValueExW's code. WriteBytes stores `size` bytes of `data`
  // as they are, with the given type; the others lay out their value and
  // hand it to WriteBytes.
  [[nodiscard]] LONG WriteBytes(const char16_t* valueName, platform::DWORD type,
                                const platform::BYTE* data, platform::DWORD size);
  // REG_SZ and friends: the text with its terminator.
  [[nodiscard]] LONG WriteString(const char16_t* valueName, const char16_t* text,
                                 platform::DWORD type);
  // REG_DWORD, in the machine's (little-endian) order.
  [[nodiscard]] LONG WriteNumber(const char16_t* valueName, platform::DWORD number);
  // REG_MULTI_SZ: every string with its terminator, up to and including the
  // first empty one.
  [[nodiscard]] LONG WriteMultiString(const char16_t* valueName, const char16_t* list);

  HKEY Handle() const { return m_key; }
  bool OwnsHandle() const { return m_owned; }

 private:
  [[nodiscard]] LONG Hold(HKEY key);

  HKEY m_key = nullptr;
  bool m_owned = false;
};

}  // namespace messages
