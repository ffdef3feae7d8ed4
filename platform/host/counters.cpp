// The leak counters of the emulated platform.
#include "platform/host/host_state.h"

namespace platform::host {

Counters& Live() {
  static Counters* counters = new Counters;
  return *counters;
}

}  // namespace platform::host
