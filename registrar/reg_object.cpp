// The registrar object and its script variables. Running a script resource is
// in script_resource.cpp.
#include "registrar/reg_object.h"

#include <cstring>

#include "registrar/lock.h"

namespace messages {

namespace {

// The table's own copy of a zero-terminated text, or null when the heap
// refuses.
char16_t* CopyText(const char16_t* text) {
  const std::size_t bytes =
      (static_cast<std::size_t>(platform::lstrlenW(text)) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(platform::malloc(bytes));
  if (copy != nullptr) std::memcpy(copy, text, bytes);
  return copy;
}

// Replaces `array` with a zero-filled array of count + 1 pointers holding the
// first `count` of the old one. On failure the old array stays as it was.
[[nodiscard]] bool GrowByOne(char16_t**& array, std::int32_t count) {
  auto* grown = static_cast<char16_t**>(
      platform::calloc(static_cast<std::size_t>(count) + 1, sizeof(char16_t*)));
  if (grown == nullptr) return false;
  if (count != 0) std::memcpy(grown, array, static_cast<std::size_t>(count) * sizeof(char16_t*));
  platform::free(array);
  array = grown;
  return true;
}

}  // namespace

void CVariableTable::Clear() {
  for (std::int32_t i = 0; i < count; ++i) {
    platform::free(names[i]);
    platform::free(values[i]);
  }
  platform::free(names);
  names = nullptr;
  platform::free(values);
  values = nullptr;
  count = 0;
}

CRegObject::~CRegObject() {
  if (m_lockInitialized) {
    {
      CLockGuard guard(&m_lock);
      m_variables.Clear();
    }
    platform::DeleteCriticalSection(&m_lock);
    m_lockInitialized = false;
  } else {
    m_variables.Clear();
  }
}

HRESULT CRegObject::InitializeLock() {
  const HRESULT status = TryInitLock(&m_lock);
  if (platform::SUCCEEDED(status)) m_lockInitialized = true;
  return status;
}

HRESULT PLATFORM_STDCALL CRegObject::QueryInterface(platform::REFIID, void**) {
  return platform::E_NOTIMPL;
}

platform::ULONG PLATFORM_STDCALL CRegObject::AddRef() { return 1; }

platform::ULONG PLATFORM_STDCALL CRegObject::Release() { return 0; }

HRESULT PLATFORM_STDCALL CRegObject::AddVariable(const char16_t* name, const char16_t* value) {
  if (name == nullptr || value == nullptr) return platform::E_INVALIDARG;

  CLockGuard guard(&m_lock);
  char16_t* nameCopy = CopyText(name);
  char16_t* valueCopy = CopyText(value);
  if (nameCopy == nullptr || valueCopy == nullptr ||
      !GrowByOne(m_variables.names, m_variables.count) ||
      !GrowByOne(m_variables.values, m_variables.count)) {
    platform::free(nameCopy);
    platform::free(valueCopy);
    return platform::E_OUTOFMEMORY;
  }
  m_variables.names[m_variables.count] = nameCopy;
  m_variables.values[m_variables.count] = valueCopy;
  ++m_variables.count;
  return platform::S_OK;
}

HRESULT PLATFORM_STDCALL CRegObject::ClearVariables() {
  CLockGuard guard(&m_lock);
  m_variables.Clear();
  return platform::S_OK;
}

const char16_t* CRegObject::LookupVariable(const char16_t* name) {
  CLockGuard guard(&m_lock);
  for (std::int32_t i = 0; i < m_variables.count; ++i) {
    if (platform::lstrcmpiW(name, m_variables.names[i]) == 0) return m_variables.values[i];
  }
  return nullptr;
}

}  // namespace messages
