// The module's companion records and its class table.
//
// Each record lives from load to unload as part of the module's statics
// (module.h). A record whose lock cannot be initialised sets the statics'
// init-failed flag, which makes DllMain refuse the process attach; its size
// marker then says whether the record is usable.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace messages {

using platform::HRESULT;

// One entry of a class's category map; a map ends with an entry of kind 0.
struct CategoryMapEntry {
  std::int32_t kind;  // 1: implemented by the class; other non-zero: required by it
  const platform::CATID* categoryId;
};

// One COM class served by the module. The module's own table is empty; the
// class-object path serves tables with entries all the same.
struct ClassTableEntry {
  const platform::CLSID* classId;
  HRESULT (*registrationHook)(bool registering);
  // Creates the class object: (creator, interface id, out pointer).
  HRESULT (*factory)(void* creator, platform::REFIID iid, void** out);
  void* creator;                    // handed to the factory, never read here
  platform::IUnknown* classObject;  // created on first request, then cached
  void* reserved[2];
  const CategoryMapEntry* (*categoryMap)();
  void (*startStop)(bool starting);
};

// A contiguous array of entry pointers; null pointers in it are skipped.
struct ClassTable {
  ClassTableEntry** first;
  ClassTableEntry** end;
};

// The module's COM server record: its class table and the lock that guards
// the lazy creation of class objects.
class CServerRecord {
 public:
  static constexpr std::uint32_t kInitializedMarker = 40;

  CServerRecord(platform::HINSTANCE instance, ClassTable classes, bool& initFailed);
  ~CServerRecord();
  CServerRecord(const CServerRecord&) = delete;
  CServerRecord& operator=(const CServerRecord&) = delete;

  // The class object of `classId`, queried for `iid`, created once and
  // cached. E_UNEXPECTED while the record is not initialised; E_POINTER for a
  // null out (nothing written); otherwise *out is set (null on failure) and
  // CLASS_E_CLASSNOTAVAILABLE answers a class the table does not serve. The
  // ids are pointers because callers may pass null ones; a null class id
  // matches no entry.
  [[nodiscard]] HRESULT GetClassObject(const platform::CLSID* classId, const platform::IID* iid,
                                       void** out);

  std::uint32_t SizeMarker() const { return m_sizeMarker; }
  platform::HINSTANCE TypeLibInstance() const { return m_typeLibInstance; }
  const ClassTable& Classes() const { return m_classes; }

 private:
  std::uint32_t m_sizeMarker = 0;
  platform::HINSTANCE m_typeLibInstance;
  ClassTable m_classes;
  platform::CRITICAL_SECTION m_lock{};
};

// The module's base record: its instance handles. The size marker is set
// whether or not the lock initialises.
class CModuleBaseRecord {
 public:
  static constexpr std::uint32_t kInitializedMarker = 60;

  CModuleBaseRecord(platform::HINSTANCE instance, bool& initFailed);
  ~CModuleBaseRecord();
  CModuleBaseRecord(const CModuleBaseRecord&) = delete;
  CModuleBaseRecord& operator=(const CModuleBaseRecord&) = delete;

  std::uint32_t SizeMarker() const { return m_sizeMarker; }
  platform::HINSTANCE Instance() const { return m_instance; }
  platform::HINSTANCE ResourceInstance() const { return m_resourceInstance; }
  bool LockInitialized() const { return m_lockInitialized; }

 private:
  std::uint32_t m_sizeMarker = kInitializedMarker;
  platform::HINSTANCE m_instance;
  platform::HINSTANCE m_resourceInstance;
  platform::CRITICAL_SECTION m_lock{};
  bool m_lockInitialized = false;
};

// The module's window record. The module registers no window classes, so the
// record keeps no list of window class atoms and unregisters none.
class CWindowRecord {
 public:
  static constexpr std::uint32_t kInitializedMarker = 44;

  explicit CWindowRecord(bool& initFailed);
  ~CWindowRecord();
  CWindowRecord(const CWindowRecord&) = delete;
  CWindowRecord& operator=(const CWindowRecord&) = delete;

  std::uint32_t SizeMarker() const { return m_sizeMarker; }

 private:
  std::uint32_t m_sizeMarker = kInitializedMarker;
  platform::CRITICAL_SECTION m_lock{};
};

}  // namespace messages
