// The module object, and its registration and removal: the steps of the
// registration sequence (registration.h) run in order under the machine-wide
// registration lock and the system's default thread locale.
#include "server/module.h"

#include "registrar/status.h"
#include "server/machine_lock.h"
#include "server/registration.h"

namespace messages {

namespace {

// The variables handed to the registrar besides the module object's own.
constexpr ScriptVariable kExtraVariables[] = {{u"APPID", kAppId}, {nullptr, nullptr}};

// Switches the calling thread to the system's default locale for its scope,
// so that the script's 8-bit text is read with the system's ANSI code page,
// and puts the caller's locale back on every way out. Whether the platform
// accepts a locale is not examined: a refused switch leaves the thread as it
// was, and the script is then read with the caller's code page.
class CThreadLocaleSwitch {
 public:
  CThreadLocaleSwitch() : m_saved(platform::GetThreadLocale()) {
    static_cast<void>(platform::SetThreadLocale(platform::LOCALE_SYSTEM_DEFAULT));
  }
  ~CThreadLocaleSwitch() { static_cast<void>(platform::SetThreadLocale(m_saved)); }
  CThreadLocaleSwitch(const CThreadLocaleSwitch&) = delete;
  CThreadLocaleSwitch& operator=(const CThreadLocaleSwitch&) = delete;

 private:
  platform::LCID m_saved;
};

}  // namespace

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
    RETURN_IF_FAILED(status);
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

HRESULT CMessagesModule::RegisterModule(TypeLibraryStep typeLibrary) {
  CMachineLock exclusive;
  RETURN_IF_FAILED(AcquireRegistrationLock(exclusive));
  const CThreadLocaleSwitch locale;
  RETURN_IF_FAILED(RunRegistrationScript(*this, m_base, kRegistrationScriptId,
                                         ScriptDirection::kRegister, kExtraVariables));
  return RegisterClassTable(m_server, typeLibrary);
}

HRESULT CMessagesModule::UnregisterModule(TypeLibraryStep typeLibrary) {
  CMachineLock exclusive;
  RETURN_IF_FAILED(AcquireRegistrationLock(exclusive));
  const CThreadLocaleSwitch locale;
  RETURN_IF_FAILED(UnregisterClassTable(m_server, typeLibrary));
  return RunRegistrationScript(*this, m_base, kRegistrationScriptId, ScriptDirection::kRemove,
                               kExtraVariables);
}

}  // namespace messages
