#include "tools/msgtool/evtx/evtx.h"

namespace msgtool::evtx {

void Event::AppendXml(std::string&) const {}

Totals Read(std::FILE*, const EventCallback&, const WarningCallback& onWarning) {
  onWarning({0, "event logs are not read yet"});
  return {};
}

Totals Read(const std::uint8_t*, std::size_t, const EventCallback&,
            const WarningCallback& onWarning) {
  onWarning({0, "event logs are not read yet"});
  return {};
}

}  // namespace msgtool::evtx
