// The module object and the module's statics.
//
// CMessagesModule stands for the loaded library. Its bases form one chain:
// CMessagesModule, CDllModuleT<CMessagesModule>, CModuleT<CMessagesModule>,
// CModuleCore, and the plain ModuleCoreRecord behind CModuleCore's table of
// virtual operations.
//
// CModuleStatics holds one set of the module's statics as members, so the
// language constructs them in their declaration order and destroys them in
// reverse: CServerRecord, CModuleBaseRecord, CWindowRecord, the run-time
// support, and last the module object. The process has exactly one static set
// (entry_points.cpp, the library's entry points); tests build their own sets
// on an init-failed flag and a class table of their own.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "registrar/lock.h"
#include "registrar/reg_object.h"
#include "resources/registered_names.h"
#include "server/records.h"

namespace messages {

// The module's AppID (resources/registered_names.h).
using registered::kAppId;

// Whether registration and removal take in the module's type library.
enum class TypeLibraryStep { kInclude, kOmit };

// A callback run by Terminate. Nodes are C-heap blocks (platform::malloc).
struct TerminationNode {
  void (*callback)(void* userData);
  void* userData;
  TerminationNode* next;
};

struct ModuleCoreRecord {
  std::uint32_t sizeMarker;
  platform::LONG volatile lockCount;
  TerminationNode* terminationList;
  platform::CRITICAL_SECTION lock;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// The module's lock count, termination callbacks, lock and the process's
// global interface table. Virtual slots in this order: destructor, AddLock,
// ReleaseLock, QueryLockCount, GetInterfaceTable, AddCommonScriptVariables.
class CModuleCore : public ModuleCoreRecord {
 public:
  static constexpr std::uint32_t kInitializedMarker = 36;

  // Every field zeroed; the lock is initialised by CModuleT.
  CModuleCore();
  virtual ~CModuleCore();
  CModuleCore(const CModuleCore&) = delete;
  CModuleCore& operator=(const CModuleCore&) = delete;

  // Atomic changes of the lock count; each returns the new count.
  virtual platform::LONG AddLock();
  virtual platform::LONG ReleaseLock();
  virtual platform::LONG QueryLockCount();
  // The process's standard global interface table with a reference added for
  // the caller; created on the first request. E_POINTER for a null out (the
  // table is then not created); a failed creation returns its status, writes
  // nothing and leaves the next request to try again.
  [[nodiscard]] virtual HRESULT GetInterfaceTable(platform::IUnknown** out);
  // Adds the module's own script variables to a registrar.
  [[nodiscard]] virtual HRESULT AddCommonScriptVariables(IRegistrarBase* registrar) = 0;

  // Runs the termination callbacks, releases the interface table, deletes the
  // lock and clears the size marker. Does nothing when the marker is 0 (never
  // initialised or already terminated).
  void Terminate();

  platform::IUnknown* InterfaceTable() const { return m_interfaceTable; }

 protected:
  platform::IUnknown* m_interfaceTable = nullptr;
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Construction records the object as its statics' module object, initialises
// the lock and starts the classes of the server record's table; destruction
// stops them, and the core then terminates. A start hook that raises leaves
// the core to terminate before the exception goes on.
template <typename T>
class CModuleT : public CModuleCore {
 public:
  CModuleT(CServerRecord& server, CModuleBaseRecord& base, bool& initFailed,
           CModuleCore** moduleReference)
      : m_server(server), m_base(base), m_initFailed(initFailed) {
    if (moduleReference != nullptr) *moduleReference = this;
    if (platform::SUCCEEDED(TryInitLock(&lock))) {
      sizeMarker = kInitializedMarker;
    } else {
      m_initFailed = true;
    }
    StartOrStopClasses(true);
  }
  ~CModuleT() override { StartOrStopClasses(false); }

 protected:
  CServerRecord& m_server;
  CModuleBaseRecord& m_base;
  bool& m_initFailed;

 private:
  void StartOrStopClasses(bool starting) {
    const ClassTable& classes = m_server.Classes();
    for (ClassTableEntry** it = classes.first; it != classes.end; ++it) {
      if (*it != nullptr && (*it)->startStop != nullptr) (*it)->startStop(starting);
    }
  }
};

// The answers of the library's entry points.
template <typename T>
class CDllModuleT : public CModuleT<T> {
 public:
  using CModuleT<T>::CModuleT;

  // Refuses the process attach when a lock of the statics could not be
  // initialised; every other call is accepted and does nothing.
  [[nodiscard]] platform::BOOL DllMain(platform::DWORD reason) const {
    return reason == platform::DLL_PROCESS_ATTACH && this->m_initFailed ? platform::FALSE
                                                                        : platform::TRUE;
  }
  [[nodiscard]] HRESULT DllCanUnloadNow() {
    return this->QueryLockCount() == 0 ? platform::S_OK : platform::S_FALSE;
  }
  [[nodiscard]] HRESULT DllGetClassObject(const platform::CLSID* classId, const platform::IID* iid,
                                          void** out) {
    return this->m_server.GetClassObject(classId, iid, out);
  }
};

class CMessagesModule : public CDllModuleT<CMessagesModule> {
 public:
  using CDllModuleT<CMessagesModule>::CDllModuleT;

  // Adds "APPID" with the module's AppID.
  [[nodiscard]] HRESULT AddCommonScriptVariables(IRegistrarBase* registrar) override;

  // DllRegisterServer and DllUnregisterServer: the steps of the registration
  // sequence (registration.h) in order, the registration script, the class
  // table and, with kInclude, the type library, under the machine-wide
  // registration lock and the system's default thread locale. Neither
  // direction undoes an earlier step when a later one fails; each returns
  // the status of the first failing step.
  [[nodiscard]] HRESULT RegisterModule(TypeLibraryStep typeLibrary);
  [[nodiscard]] HRESULT UnregisterModule(TypeLibraryStep typeLibrary);
};

// Stands in the order for the run-time support's process-heap allocator and
// string manager: the language run-time keeps its own heap and strings, so
// this step has nothing to build.
struct CRuntimeSupport {};

class CModuleStatics {
 public:
  // `moduleReference`, when not null, is where the module object records
  // itself as its process's module object.
  CModuleStatics(platform::HINSTANCE instance, ClassTable classes, bool& initFailed,
                 CModuleCore** moduleReference)
      : serverRecord(instance, classes, initFailed),
        moduleBaseRecord(instance, initFailed),
        windowRecord(initFailed),
        module(serverRecord, moduleBaseRecord, initFailed, moduleReference) {}
  CModuleStatics(const CModuleStatics&) = delete;
  CModuleStatics& operator=(const CModuleStatics&) = delete;

  CServerRecord serverRecord;
  CModuleBaseRecord moduleBaseRecord;
  CWindowRecord windowRecord;
  CRuntimeSupport runtimeSupport;
  CMessagesModule module;
};

}  // namespace messages
