// CKeyHolder: open, create, close, attach, detach, recursive deletion and the
// value writers of one registry key.
#include "registrar/key_holder.h"

#include <cstddef>
#include <cstring>
#include <utility>

namespace messages {

namespace {

// Sub-key names that RegEnumKeyExW hands to DeleteSubtree, terminator
// included: the registry allows no longer key name.
constexpr platform::DWORD kSubKeyNameLength = 256;

std::size_t Units(const char16_t* text) {
  return static_cast<std::size_t>(platform::lstrlenW(text));
}

}  // namespace

// A destructor has no one to tell that a close failed.
CKeyHolder::~CKeyHolder() { static_cast<void>(CloseKey()); }

CKeyHolder::CKeyHolder(CKeyHolder&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr)), m_owned(std::exchange(other.m_owned, false)) {}

CKeyHolder& CKeyHolder::operator=(CKeyHolder&& other) noexcept {
  if (this != &other) {
    static_cast<void>(CloseKey());  // an assignment has no code to return
    m_key = std::exchange(other.m_key, nullptr);
    m_owned = std::exchange(other.m_owned, false);
  }
  return *this;
}

LONG CKeyHolder::Hold(HKEY key) {
  // The new handle is held even when closing the old one fails: the caller
  // sees the close's code, and the new handle is never leaked.
  const LONG closeCode = CloseKey();
  m_key = key;
  m_owned = true;
  return closeCode;
}

LONG CKeyHolder::OpenKey(HKEY parent, const char16_t* name, platform::REGSAM access) {
  HKEY opened = nullptr;
  const LONG code = platform::RegOpenKeyExW(parent, name, 0, access, &opened);
  if (code != platform::ERROR_SUCCESS) return code;
  return Hold(opened);
}

LONG CKeyHolder::CreateKey(HKEY parent, const char16_t* name) {
  HKEY created = nullptr;
  platform::DWORD disposition = 0;
  const LONG code = platform::RegCreateKeyExW(
      parent, name, 0, nullptr, platform::REG_OPTION_NON_VOLATILE,
      platform::KEY_READ | platform::KEY_WRITE, nullptr, &created, &disposition);
  if (code != platform::ERROR_SUCCESS) return code;
  return Hold(created);
}

LONG CKeyHolder::CloseKey() {
  if (m_key == nullptr) return platform::ERROR_SUCCESS;
  const HKEY key = m_key;
  const bool owned = m_owned;
  m_key = nullptr;
  m_owned = false;
  // An attached handle belongs to someone else: forget it, never close it.
  return owned ? platform::RegCloseKey(key) : platform::ERROR_SUCCESS;
}

void CKeyHolder::AttachHandle(HKEY key) {
  // Callers attach to an empty holder; should one still own a key, it is
  // closed rather than leaked, whatever the close answers.
  static_cast<void>(CloseKey());
  m_key = key;
  m_owned = false;
}

CKeyHolder CKeyHolder::Borrow(HKEY key) {
  CKeyHolder holder;
  holder.AttachHandle(key);
  return holder;
}

void CKeyHolder::DetachHandle() {
  m_key = nullptr;
  m_owned = false;
}

LONG CKeyHolder::DeleteSubtree(const char16_t* name) {
  CKeyHolder child;
  LONG code = child.OpenKey(m_key, name, platform::KEY_READ | platform::KEY_WRITE);
  if (code != platform::ERROR_SUCCESS) return code;

  // Always enumerate index 0: each deleted sub-key makes room for the next.
  char16_t subKey[kSubKeyNameLength];
  for (;;) {
    platform::DWORD length = kSubKeyNameLength;
    platform::FILETIME lastWrite{};
    if (platform::RegEnumKeyExW(child.m_key, 0, subKey, &length, nullptr, nullptr, nullptr,
                                &lastWrite) != platform::ERROR_SUCCESS) {
      break;
    }
    code = child.DeleteSubtree(subKey);
    if (code != platform::ERROR_SUCCESS) return code;  // `child` closes on the way out
  }
  // A key whose handle cannot be closed may still be deleted: the deletion
  // answers for both.
  static_cast<void>(child.CloseKey());
  return platform::RegDeleteKeyW(m_key, name);
}

LONG CKeyHolder::CloseAndDeleteIfLeaf(HKEY parent, const char16_t* name, LeafDeletion deletion) {
  platform::DWORD subKeys = 0;
  const LONG queried =
      platform::RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  const LONG closed = CloseKey();
  switch (deletion) {
    case LeafDeletion::kDelete:
      if (closed != platform::ERROR_SUCCESS) return closed;
      if (queried == platform::ERROR_SUCCESS && subKeys != 0) return platform::ERROR_SUCCESS;
      return platform::RegDeleteKeyW(parent, name);
    case LeafDeletion::kKeep:
      return closed;
    case LeafDeletion::kDeleteIfSurelyEmpty:
      if (queried != platform::ERROR_SUCCESS) return queried;
      return subKeys == 0 ? platform::RegDeleteKeyW(parent, name) : platform::ERROR_SUCCESS;
  }
  return closed;
}

LONG CKeyHolder::DeleteValue(const char16_t* valueName) {
  return platform::RegDeleteValueW(m_key, valueName);
}

LONG CKeyHolder::WriteBytes(const char16_t* valueName, platform::DWORD type,
                            const platform::BYTE* data, platform::DWORD size) {
  return platform::RegSetValueExW(m_key, valueName, 0, type, data, size);
}

LONG CKeyHolder::WriteString(const char16_t* valueName, const char16_t* text,
                             platform::DWORD type) {
  if (text == nullptr) return platform::ERROR_INVALID_PARAMETER;
  const std::size_t bytes = (Units(text) + 1) * sizeof(char16_t);
  return WriteBytes(valueName, type, reinterpret_cast<const platform::BYTE*>(text),
                    static_cast<platform::DWORD>(bytes));
}

LONG CKeyHolder::WriteNumber(const char16_t* valueName, platform::DWORD number) {
  platform::BYTE bytes[sizeof(number)];
  std::memcpy(bytes, &number, sizeof(number));  // the machine's (little-endian) order
  return WriteBytes(valueName, platform::REG_DWORD, bytes, sizeof(bytes));
}

LONG CKeyHolder::WriteMultiString(const char16_t* valueName, const char16_t* list) {
  if (list == nullptr) return platform::ERROR_INVALID_PARAMETER;
  // Every string with its terminator, up to and including the first empty one.
  std::size_t units = 0;
  for (;;) {
    const std::size_t length = Units(list + units);
    units += length + 1;
    if (length == 0) break;
  }
  return WriteBytes(valueName, platform::REG_MULTI_SZ,
                    reinterpret_cast<const platform::BYTE*>(list),
                    static_cast<platform::DWORD>(units * sizeof(char16_t)));
}

}  // namespace messages
