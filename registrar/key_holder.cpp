// CKeyHolder: open, create, close, attach, detach, recursive deletion and the
// value writers of one registry key.
#include "registrar/key_holder.h"

#include <utility>

namespace messages {

namespace {

// Sub-key names that RegEnumKeyExW hands to DeleteSubtree, terminator
// included: the registry allows no longer key name.
constexpr platform::DWORD kSubKeyNameLength = 256;

}  // namespace

CKeyHolder::~CKeyHolder() { CloseKey(); }

CKeyHolder::CKeyHolder(CKeyHolder&& other) noexcept
    : m_key(std::exchange(other.m_key, nullptr)), m_owned(std::exchange(other.m_owned, false)) {}

CKeyHolder& CKeyHolder::operator=(CKeyHolder&& other) noexcept {
  if (this != &other) {
    CloseKey();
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
  // closed rather than leaked.
  CloseKey();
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
  child.CloseKey();
  return platform::RegDeleteKeyW(m_key, name);
}

}  // namespace messages
