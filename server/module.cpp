// The module object.
#include "server/module.h"

namespace messages {

CModuleCore::CModuleCore() : ModuleCoreRecord{} {}

CModuleCore::~CModuleCore() { Terminate(); }

platform::LONG CModuleCore::AddLock() { return platform::InterlockedIncrement(&lockCount); }

platform::LONG CModuleCore::ReleaseLock() { return platform::InterlockedDecrement(&lockCount); }

platform::LONG CModuleCore::QueryLockCount() { return lockCount; }

HRESULT CModuleCore::GetInterfaceTable(platform::IUnknown** out) {
  if (out == nullptr) return platform::E_POINTER;
  HRESULT status = platform::S_OK;
  if (m_interfaceTable == nullptr) {
    platform::IUnknown* created = nullptr;
    status = platform::CoCreateInstance(
        platform::CLSID_StdGlobalInterfaceTable, nullptr, platform::CLSCTX_INPROC_SERVER,
        platform::IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&created));
    if (platform::FAILED(status)) return status;
    m_interfaceTable = created;
  }
  *out = m_interfaceTable;
  m_interfaceTable->AddRef();
  return status;
}

void CModuleCore::Terminate() {
  if (sizeMarker == 0) return;
  while (terminationList != nullptr) {
    TerminationNode* node = terminationList;
    terminationList = node->next;
    node->callback(node->userData);
    platform::free(node);
  }
  if (m_interfaceTable != nullptr) {
    m_interfaceTable->Release();
    m_interfaceTable = nullptr;
  }
  platform::DeleteCriticalSection(&lock);
  sizeMarker = 0;
}

HRESULT CMessagesModule::AddCommonScriptVariables(IRegistrarBase* registrar) {
  return registrar->AddVariable(u"APPID", kAppId);
}

}  // namespace messages
