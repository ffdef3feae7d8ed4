// The module's registration sequence.
#include "server/registration.h"

#include "platform/unique_handle.h"
#include "registrar/key_holder.h"
#include "registrar/reg_object.h"
#include "registrar/status.h"
#include "server/key_name.h"
#include "server/machine_lock.h"
#include "server/typelib.h"

namespace messages {

namespace {

using platform::MAX_PATH;

// Units of the escaped module path: every unit of a 259-unit name doubled,
// and the terminator.
constexpr std::size_t kEscapedPathUnits = 2 * MAX_PATH;

// The variables handed to the registrar besides the module object's own.
constexpr ScriptVariable kExtraVariables[] = {{u"APPID", kAppId}, {nullptr, nullptr}};

// Switches the calling thread to the system's default locale for its scope,
// so that the script's 8-bit text is read with the system's ANSI code page,
// and puts the caller's locale back on every way out.
class CThreadLocaleSwitch {
 public:
  CThreadLocaleSwitch() : m_saved(platform::GetThreadLocale()) {
    platform::SetThreadLocale(platform::LOCALE_SYSTEM_DEFAULT);
  }
  ~CThreadLocaleSwitch() { platform::SetThreadLocale(m_saved); }
  CThreadLocaleSwitch(const CThreadLocaleSwitch&) = delete;
  CThreadLocaleSwitch& operator=(const CThreadLocaleSwitch&) = delete;

 private:
  platform::LCID m_saved;
};

// The category keys that removal deletes when they are left empty, in this
// order.
constexpr const char16_t* kCategoryKeySuffixes[] = {u"\\Required Categories",
                                                    u"\\Implemented Categories"};

// Deletes HKEY_CLASSES_ROOT\CLSID\{class}\<kind> Categories when it has no
// sub-keys; values do not keep it.
void RemoveEmptyCategoryKeys(const platform::CLSID& classId) {
  char16_t classText[64];
  if (platform::StringFromGUID2(classId, classText, 64) == 0) return;
  for (const char16_t* suffix : kCategoryKeySuffixes) {
    CKeyNameBuilder<128> name;
    if (!name.Append(u"CLSID\\") || !name.Append(classText) || !name.Append(suffix)) continue;
    CKeyHolder key;
    if (key.OpenKey(platform::HKEY_CLASSES_ROOT, name.Name(), platform::KEY_READ) != 0) continue;
    platform::DWORD subKeys = 0;
    const platform::LONG query =
        platform::RegQueryInfoKeyW(key.Handle(), nullptr, nullptr, nullptr, &subKeys, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Removal is best effort here: the key is deleted by name whatever the
    // close answers.
    static_cast<void>(key.CloseKey());
    if (query == 0 && subKeys == 0)
      platform::RegDeleteKeyW(platform::HKEY_CLASSES_ROOT, name.Name());
  }
}

}  // namespace

void EscapeApostrophes(char16_t* destination, std::size_t capacity, const char16_t* source) {
  if (capacity == 0) return;
  std::size_t written = 0;
  while (written < capacity - 1 && *source != 0) {
    const char16_t unit = *source++;
    destination[written++] = unit;
    if (unit == u'\'') {
      if (written >= capacity - 1) break;
      destination[written++] = u'\'';
    }
  }
  destination[written] = 0;
}

HRESULT RunRegistrationScript(CModuleCore& module, const CModuleBaseRecord& base,
                              platform::UINT resourceId, ScriptDirection direction,
                              const ScriptVariable* extra) {
  CRegObject registrar;
  HRESULT status = registrar.InitializeLock();
  if (platform::FAILED(status)) return status;

  if (extra != nullptr) {
    for (const ScriptVariable* variable = extra; variable->name != nullptr; ++variable) {
      registrar.AddVariable(variable->name, variable->value);
    }
  }
  status = module.AddCommonScriptVariables(&registrar);
  if (platform::FAILED(status)) return status;

  char16_t fileName[MAX_PATH];
  const platform::DWORD length = platform::GetModuleFileNameW(base.Instance(), fileName, MAX_PATH);
  if (length == 0) return StatusFromLastError();
  // A filled buffer may hold a cut name: the script never sees it.
  if (length >= MAX_PATH) return platform::HRESULT_FROM_WIN32(platform::ERROR_INSUFFICIENT_BUFFER);

  char16_t escaped[kEscapedPathUnits];
  EscapeApostrophes(escaped, kEscapedPathUnits, fileName);
  status = registrar.AddVariable(u"Module", escaped);
  if (platform::FAILED(status)) return status;
  status = registrar.AddVariable(u"Module_Raw", escaped);
  if (platform::FAILED(status)) return status;

  // The registrar loads the script from the file itself: the path as it is.
  return direction == ScriptDirection::kRegister
             ? registrar.RegisterScriptResource(fileName, resourceId, kRegistrationScriptType)
             : registrar.UnregisterScriptResource(fileName, resourceId, kRegistrationScriptType);
}

HRESULT RegisterClassTable(const CServerRecord& server, TypeLibraryStep typeLibrary) {
  HRESULT status = platform::S_OK;
  const ClassTable& classes = server.Classes();
  for (ClassTableEntry** it = classes.first; it != classes.end; ++it) {
    const ClassTableEntry* entry = *it;
    if (entry == nullptr) continue;
    if (entry->registrationHook != nullptr) {
      status = entry->registrationHook(true);
      if (platform::FAILED(status)) return status;
    }
    const CategoryMapEntry* map = entry->categoryMap != nullptr ? entry->categoryMap() : nullptr;
    status = UpdateClassCategories(entry->classId, map, ScriptDirection::kRegister);
    if (platform::FAILED(status)) return status;
  }
  if (typeLibrary == TypeLibraryStep::kInclude) return RegisterModuleTypeLibrary(server.TypeLibInstance());
  return status;
}

HRESULT UnregisterClassTable(const CServerRecord& server, TypeLibraryStep typeLibrary) {
  HRESULT status = platform::S_OK;
  const ClassTable& classes = server.Classes();
  for (ClassTableEntry** it = classes.first; it != classes.end; ++it) {
    const ClassTableEntry* entry = *it;
    if (entry == nullptr) continue;
    const CategoryMapEntry* map = entry->categoryMap != nullptr ? entry->categoryMap() : nullptr;
    status = UpdateClassCategories(entry->classId, map, ScriptDirection::kRemove);
    if (platform::FAILED(status)) return status;
    if (entry->registrationHook != nullptr) {
      status = entry->registrationHook(false);
      if (platform::FAILED(status)) return status;
    }
  }
  if (typeLibrary == TypeLibraryStep::kInclude) return UnregisterModuleTypeLibrary(server.TypeLibInstance());
  return status;
}

HRESULT UpdateClassCategories(const platform::CLSID* classId, const CategoryMapEntry* map,
                              ScriptDirection direction) {
  const bool registering = direction == ScriptDirection::kRegister;
  if (map == nullptr || classId == nullptr || *classId == platform::GUID_NULL) {
    return platform::S_OK;
  }
  // Released on every way out.
  platform::ComPtr<platform::ICatRegister> manager;
  if (platform::FAILED(platform::CoCreateInstance(
          platform::CLSID_StdComponentCategoriesMgr, nullptr, platform::CLSCTX_INPROC_SERVER,
          platform::IID_ICatRegister, manager.PutVoid()))) {
    // A failed creation hands out no reference, whatever it left in the slot.
    static_cast<void>(manager.Detach());
    return platform::S_OK;
  }
  for (const CategoryMapEntry* entry = map; entry->kind != 0; ++entry) {
    platform::CATID category[1] = {*entry->categoryId};
    const bool implemented = entry->kind == 1;
    if (registering) {
      const HRESULT status = implemented
                                 ? manager->RegisterClassImplCategories(*classId, 1, category)
                                 : manager->RegisterClassReqCategories(*classId, 1, category);
      if (platform::FAILED(status)) return status;
    } else if (implemented) {
      manager->UnRegisterClassImplCategories(*classId, 1, category);
    } else {
      manager->UnRegisterClassReqCategories(*classId, 1, category);
    }
  }
  if (!registering) RemoveEmptyCategoryKeys(*classId);
  return platform::S_OK;
}

HRESULT CMessagesModule::RegisterModule(TypeLibraryStep typeLibrary) {
  CMachineLock exclusive;
  HRESULT status = AcquireRegistrationLock(exclusive);
  if (platform::FAILED(status)) return status;
  const CThreadLocaleSwitch locale;
  status = RunRegistrationScript(*this, m_base, kRegistrationScriptId, ScriptDirection::kRegister,
                                 kExtraVariables);
  if (platform::SUCCEEDED(status)) status = RegisterClassTable(m_server, typeLibrary);
  return status;
}

HRESULT CMessagesModule::UnregisterModule(TypeLibraryStep typeLibrary) {
  CMachineLock exclusive;
  HRESULT status = AcquireRegistrationLock(exclusive);
  if (platform::FAILED(status)) return status;
  const CThreadLocaleSwitch locale;
  status = UnregisterClassTable(m_server, typeLibrary);
  if (platform::SUCCEEDED(status)) {
    status = RunRegistrationScript(*this, m_base, kRegistrationScriptId,
                                   ScriptDirection::kRemove, kExtraVariables);
  }
  return status;
}

}  // namespace messages
