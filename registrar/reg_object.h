// The registrar: script variables and the running of a script resource.
//
// CRegObject is not reference-counted: the scope that creates it owns it.
// Call InitializeLock() first; if it fails, only destroy the object.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "registrar/script_direction.h"

namespace messages {

using platform::HRESULT;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// The interface through which the module object adds its variables. Slot
// order: QueryInterface, AddRef, Release, AddVariable, ClearVariables.
struct IRegistrarBase : platform::IUnknown {
  [[nodiscard]] virtual HRESULT PLATFORM_STDCALL AddVariable(const char16_t* name,
                                                             const char16_t* value) = 0;
  [[nodiscard]] virtual HRESULT PLATFORM_STDCALL ClearVariables() = 0;

 protected:
  // Objects are never destroyed through the interface.
  ~IRegistrarBase() = default;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Name/value pairs in the order they were added. Both arrays grow by exactly
// one element per addition; every string is the table's own copy (C heap).
// Names are not unique; lookups ignore case and the first pair wins.
struct CVariableTable {
  char16_t** names = nullptr;
  char16_t** values = nullptr;
  std::int32_t count = 0;

  // Frees every pair and both arrays; takes no lock.
  void Clear();
};

class CRegObject : public IRegistrarBase {
 public:
  CRegObject() = default;
  CRegObject(const CRegObject&) = delete;
  CRegObject& operator=(const CRegObject&) = delete;
  virtual ~CRegObject();

  // S_OK, or E_OUTOFMEMORY when the platform cannot initialise the lock.
  [[nodiscard]] HRESULT InitializeLock();

  // IUnknown: the registrar hands out no interfaces and is not counted.
  [[nodiscard]] HRESULT PLATFORM_STDCALL QueryInterface(platform::REFIID iid, void** out) override;
  platform::ULONG PLATFORM_STDCALL AddRef() override;
  platform::ULONG PLATFORM_STDCALL Release() override;

  // IRegistrarBase.
  // S_OK; E_INVALIDARG for a null name or value; E_OUTOFMEMORY when a copy
  // or the table cannot grow (the table is then unchanged and nothing leaks).
  [[nodiscard]] HRESULT PLATFORM_STDCALL AddVariable(const char16_t* name,
                                                     const char16_t* value) override;
  [[nodiscard]] HRESULT PLATFORM_STDCALL ClearVariables() override;

  // The value of the first pair whose name equals `name` ignoring case, or
  // null. Points into the table; valid until the table is cleared.
  const char16_t* LookupVariable(const char16_t* name);

  // Running a script resource of a module file: the integer resource name
  // is the low 16 bits of `resourceId`.
  [[nodiscard]] HRESULT RegisterScriptResource(const char16_t* moduleFileName,
                                               platform::UINT resourceId,
                                               const char16_t* resourceType);
  [[nodiscard]] HRESULT UnregisterScriptResource(const char16_t* moduleFileName,
                                                 platform::UINT resourceId,
                                                 const char16_t* resourceType);
  [[nodiscard]] HRESULT RunScriptResource(const char16_t* moduleFileName,
                                          const char16_t* resourceName,
                                          const char16_t* resourceType, ScriptDirection direction);

  // Read-only view for tests.
  const CVariableTable& Variables() const { return m_variables; }
  bool LockInitialized() const { return m_lockInitialized; }

 private:
  CVariableTable m_variables;
  platform::CRITICAL_SECTION m_lock{};
  bool m_lockInitialized = false;
};

}  // namespace messages
