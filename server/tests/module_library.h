// The attributes of the module's type library as LoadTypeLib reports them,
// for the tests that give the emulated platform a library file to load.
#pragma once

#include "platform/types.h"
#include "resources/registered_names.h"

namespace messages::testing {

inline constexpr platform::TLIBATTR kModuleLibrary = {
    messages::registered::kAppIdGuid, 0, platform::SYS_WIN32, 1, 0, 0};

}  // namespace messages::testing
