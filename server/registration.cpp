// The module's registration sequence.
#include "server/registration.h"

#include "platform/unique_handle.h"
#include "registrar/key_holder.h"
#include "registrar/reg_object.h"
#include "registrar/status.h"
#include "server/key_name.h"
#include "server/typelib.h"

namespace messages {

namespace {

using platform::MAX_PATH;

// Units of the escaped module path: every unit of a 259-unit name doubled,
// and the terminator.
constexpr std::size_t kEscapedPathUnits = 2 * MAX_PATH;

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
    // Removal is best effort here: nobody learns how it went, and a key
    // that may hold sub-keys is left alone.
    static_cast<void>(key.CloseAndDeleteIfLeaf(platform::HKEY_CLASSES_ROOT, name.Name(),
                                               LeafDeletion::kDeleteIfSurelyEmpty));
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
  RETURN_IF_FAILED(registrar.InitializeLock());

  if (extra != nullptr) {
    for (const ScriptVariable* variable = extra; variable->name != nullptr; ++variable) {
      // Failures to add these are ignored: the module's list only repeats
      // the module object's own "APPID", whose failure is returned below.
      static_cast<void>(registrar.AddVariable(variable->name, variable->value));
    }
  }
  RETURN_IF_FAILED(module.AddCommonScriptVariables(&registrar));

  char16_t fileName[MAX_PATH];
  const platform::DWORD length = platform::GetModuleFileNameW(base.Instance(), fileName, MAX_PATH);
  if (length == 0) return StatusFromLastError();
  // A filled buffer may hold a cut name: the script never sees it.
  if (length >= MAX_PATH) return platform::HRESULT_FROM_WIN32(platform::ERROR_INSUFFICIENT_BUFFER);

  char16_t escaped[kEscapedPathUnits];
  EscapeApostrophes(escaped, kEscapedPathUnits, fileName);
  RETURN_IF_FAILED(registrar.AddVariable(u"Module", escaped));
  RETURN_IF_FAILED(registrar.AddVariable(u"Module_Raw", escaped));

  // The registrar loads the script from the file itself: the path as it is.
  return direction == ScriptDirection::kRegister
             ? registrar.RegisterScriptResource(fileName, resourceId, kRegistrationScriptType)
             : registrar.UnregisterScriptResource(fileName, resourceId, kRegistrationScriptType);
}

HRESULT RegisterClassTable(const CServerRecord& server, TypeLibraryStep typeLibrary) {
  // The status of the last step, which may be a success other than S_OK.
  HRESULT status = platform::S_OK;
  const ClassTable& classes = server.Classes();
  for (ClassTableEntry** it = classes.first; it != classes.end; ++it) {
    const ClassTableEntry* entry = *it;
    if (entry == nullptr) continue;
    if (entry->registrationHook != nullptr) {
      status = entry->registrationHook(true);
      RETURN_IF_FAILED(status);
    }
    const CategoryMapEntry* map = entry->categoryMap != nullptr ? entry->categoryMap() : nullptr;
    status = UpdateClassCategories(entry->classId, map, ScriptDirection::kRegister);
    RETURN_IF_FAILED(status);
  }
  if (typeLibrary == TypeLibraryStep::kInclude)
    return RegisterModuleTypeLibrary(server.TypeLibInstance());
  return status;
}

HRESULT UnregisterClassTable(const CServerRecord& server, TypeLibraryStep typeLibrary) {
  // The status of the last step, which may be a success other than S_OK.
  HRESULT status = platform::S_OK;
  const ClassTable& classes = server.Classes();
  for (ClassTableEntry** it = classes.first; it != classes.end; ++it) {
    const ClassTableEntry* entry = *it;
    if (entry == nullptr) continue;
    const CategoryMapEntry* map = entry->categoryMap != nullptr ? entry->categoryMap() : nullptr;
    status = UpdateClassCategories(entry->classId, map, ScriptDirection::kRemove);
    RETURN_IF_FAILED(status);
    if (entry->registrationHook != nullptr) {
      status = entry->registrationHook(false);
      RETURN_IF_FAILED(status);
    }
  }
  if (typeLibrary == TypeLibraryStep::kInclude)
    return UnregisterModuleTypeLibrary(server.TypeLibInstance());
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
  if (platform::FAILED(platform::CoCreateInstance(platform::CLSID_StdComponentCategoriesMgr,
                                                  nullptr, platform::CLSCTX_INPROC_SERVER,
                                                  platform::IID_ICatRegister, manager.PutVoid()))) {
    // A failed creation hands out no reference, whatever it left in the slot.
    static_cast<void>(manager.Detach());
    return platform::S_OK;
  }
  for (const CategoryMapEntry* entry = map; entry->kind != 0; ++entry) {
    platform::CATID category[1] = {*entry->categoryId};
    const bool implemented = entry->kind == 1;
    if (registering) {
      RETURN_IF_FAILED(implemented ? manager->RegisterClassImplCategories(*classId, 1, category)
                                   : manager->RegisterClassReqCategories(*classId, 1, category));
    } else {
      // Removal ignores the manager's answers: a category that is not
      // registered is nothing to remove, and the empty keys are judged below.
      static_cast<void>(implemented ? manager->UnRegisterClassImplCategories(*classId, 1, category)
                                    : manager->UnRegisterClassReqCategories(*classId, 1, category));
    }
  }
  if (!registering) RemoveEmptyCategoryKeys(*classId);
  return platform::S_OK;
}

}  // namespace messages
