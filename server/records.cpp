// The module's companion records.
#include "server/records.h"

#include "registrar/lock.h"

namespace messages {

// A lock that cannot be initialised raises the shared initFailed flag, which makes DllMain refuse
// the process attach; only a working lock sets the size marker.
CServerRecord::CServerRecord(platform::HINSTANCE instance, ClassTable classes, bool& initFailed)
    : m_typeLibInstance(instance), m_classes(classes) {
  if (platform::SUCCEEDED(TryInitLock(&m_lock))) {
    m_sizeMarker = kInitializedMarker;
  } else {
    initFailed = true;
  }
}

CServerRecord::~CServerRecord() {
  // A zero marker means the lock never worked or the record is already destroyed, so there is
  // nothing to release or delete.
  if (m_sizeMarker == 0) return;
  for (ClassTableEntry** it = m_classes.first; it != m_classes.end; ++it) {
    ClassTableEntry* entry = *it;
    if (entry == nullptr || entry->classObject == nullptr) continue;
    entry->classObject->Release();
    entry->classObject = nullptr;
  }
  platform::DeleteCriticalSection(&m_lock);
  m_sizeMarker = 0;
}

HRESULT CServerRecord::GetClassObject(const platform::CLSID* classId, const platform::IID* iid,
                                      void** out) {
  if (m_sizeMarker == 0) return platform::E_UNEXPECTED;
  if (out == nullptr) return platform::E_POINTER;
  *out = nullptr;

  ClassTableEntry* match = nullptr;
  // The first entry with a factory whose CLSID equals classId wins; a null classId matches nothing
  // and yields CLASS_E_CLASSNOTAVAILABLE.
  for (ClassTableEntry** it = m_classes.first; it != m_classes.end && match == nullptr; ++it) {
    ClassTableEntry* entry = *it;
    if (entry != nullptr && entry->factory != nullptr && classId != nullptr &&
        *entry->classId == *classId) {
      match = entry;
    }
  }
  if (match == nullptr) return platform::CLASS_E_CLASSNOTAVAILABLE;

  // Double-checked creation: the cache is read without the lock, and again
  // under it before the factory runs, so the class object is created once.
  // The cache is published with release order for the unlocked readers.
  HRESULT status = platform::S_OK;
  if (__atomic_load_n(&match->classObject, __ATOMIC_ACQUIRE) == nullptr) {
    CLockGuard guard(&m_lock);
    if (match->classObject == nullptr) {
      platform::IUnknown* created = nullptr;
      // A failing factory leaves created null, so the cache stays empty, the failure status is
      // returned, and the next call runs the factory again.
      status = match->factory(match->creator, platform::IID_IUnknown,
                              reinterpret_cast<void**>(&created));
      __atomic_store_n(&match->classObject, created, __ATOMIC_RELEASE);
    }
  }
  platform::IUnknown* object = __atomic_load_n(&match->classObject, __ATOMIC_ACQUIRE);
  if (object != nullptr) {
    // A null iid gives E_INVALIDARG with *out left null.
    status = iid != nullptr ? object->QueryInterface(*iid, out) : platform::E_INVALIDARG;
  }
  // Catches S_OK without an interface, e.g. a factory that succeeded but produced no object.
  if (*out == nullptr && status == platform::S_OK) return platform::CLASS_E_CLASSNOTAVAILABLE;
  return status;
}

CModuleBaseRecord::CModuleBaseRecord(platform::HINSTANCE instance, bool& initFailed)
    : m_instance(instance), m_resourceInstance(instance) {
  if (platform::SUCCEEDED(TryInitLock(&m_lock))) {
    m_lockInitialized = true;
  } else {
    initFailed = true;
  }
}

CModuleBaseRecord::~CModuleBaseRecord() {
  if (m_lockInitialized) platform::DeleteCriticalSection(&m_lock);
}

CWindowRecord::CWindowRecord(bool& initFailed) {
  // Zeroing the marker keeps the destructor from deleting a lock that was never initialised.
  if (platform::FAILED(TryInitLock(&m_lock))) {
    initFailed = true;
    m_sizeMarker = 0;
  }
}

CWindowRecord::~CWindowRecord() {
  if (m_sizeMarker == 0) return;
  platform::DeleteCriticalSection(&m_lock);
  m_sizeMarker = 0;
}

}  // namespace messages
