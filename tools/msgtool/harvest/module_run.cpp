// The module's own registration sequence, as its entry points run it.
#include <cstdint>
#include <string>

#include "common/hex.h"
#include "platform/platform.h"
#include "server/entry_guard.h"
#include "server/module.h"
#include "tools/msgtool/harvest/harvest_steps.h"

namespace msgtool::harvest {

namespace {

// The module serves no COM classes.
constexpr messages::ClassTable kNoClasses = {nullptr, nullptr};

std::string StatusText(platform::HRESULT status) {
  std::string text;
  common::AppendHex(text, static_cast<std::uint32_t>(status), common::HexCase::kUpper,
                    common::HexPrefix::k0x, 8);
  return text;
}

}  // namespace

// The module's statics live for the call, as they do for regsvr32's load of
// the module.
void RunModuleRegistration(Direction direction) {
  bool initFailed = false;
  messages::CModuleStatics statics(platform::ThisModuleInstance(), kNoClasses, initFailed, nullptr);
  if (initFailed) throw HarvestError("the module's statics cannot be initialised");
  const platform::HRESULT status = messages::GuardedStatus([&] {
    return direction == Direction::kRegister
               ? statics.module.RegisterModule(messages::TypeLibraryStep::kInclude)
               : statics.module.UnregisterModule(messages::TypeLibraryStep::kInclude);
  });
  if (platform::SUCCEEDED(status)) return;
  const char* what = direction == Direction::kRegister ? "registration" : "removal";
  if (status == platform::DISP_E_EXCEPTION) {
    throw HarvestError(std::string("the script engine refuses the registration script in ") + what +
                       " (" + StatusText(status) + ")");
  }
  throw HarvestError(std::string("the module's ") + what + " fails with " + StatusText(status));
}

}  // namespace msgtool::harvest
