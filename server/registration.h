// The steps of the module's registration sequence: DllRegisterServer runs the
// registration script, then registers the classes and the type library;
// DllUnregisterServer removes the classes and the type library, then runs the
// script in removal mode. The module object's RegisterModule and
// UnregisterModule (module.h) run the steps in that order, holding the
// machine-wide registration lock (machine_lock.h) for the whole of their
// work: overlapping calls, in any threads or processes, run one after the
// other.
#pragma once

#include <cstddef>

#include "platform/platform.h"
#include "server/module.h"
#include "server/records.h"

namespace messages {

// A script variable handed to the registrar; a list of them ends with a pair
// whose name is null.
struct ScriptVariable {
  const char16_t* name;
  const char16_t* value;
};

// The registration script: resource type "REGISTRY", id 101, in the module's
// own file.
inline constexpr platform::UINT kRegistrationScriptId = 101;
inline constexpr char16_t kRegistrationScriptType[] = u"REGISTRY";

// Runs the registration script of the module `base` stands for, through a
// registrar that lives for this call only, with the variables `extra` (may
// be null; failures to add them are ignored), the module object's own
// ("APPID"), and "Module" and "Module_Raw" (the module's path with every
// apostrophe doubled). A module file name that fills the 260-unit buffer:
// 0x8007007A, and the script does not run.
[[nodiscard]] HRESULT RunRegistrationScript(CModuleCore& module, const CModuleBaseRecord& base,
                                            platform::UINT resourceId, ScriptDirection direction,
                                            const ScriptVariable* extra);

// Copies `source` into `destination` (capacity units, terminator included),
// doubling every apostrophe, so that the text can stand in a quoted script
// string. Stops early when the destination is full; an apostrophe that has
// no room for its double then ends the copy. Capacity 0 writes nothing.
void EscapeApostrophes(char16_t* destination, std::size_t capacity, const char16_t* source);

// Runs each class's registration hook and registers its categories, in
// table order, then (with kInclude) registers the type library.
[[nodiscard]] HRESULT RegisterClassTable(const CServerRecord& server, TypeLibraryStep typeLibrary);
// Removes each class's categories and runs its registration hook for
// removal, in table order, then (with kInclude) removes the type library
// registration.
[[nodiscard]] HRESULT UnregisterClassTable(const CServerRecord& server,
                                           TypeLibraryStep typeLibrary);

// Registers or removes the categories a class implements (kind 1) or
// requires (any other non-zero kind) through the platform's component
// categories manager. Does nothing for a null map or GUID_NULL, and skips
// the categories without an error when the manager cannot be created. A
// null class id counts as GUID_NULL.
// Removal ignores the manager's answers and then deletes the class's
// "Implemented Categories" and "Required Categories" keys when they hold no
// sub-keys.
[[nodiscard]] HRESULT UpdateClassCategories(const platform::CLSID* classId,
                                            const CategoryMapEntry* map, ScriptDirection direction);

}  // namespace messages
