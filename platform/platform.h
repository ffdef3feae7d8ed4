// Every platform call that the module makes, declared once with its
// published name, arguments and codes, in namespace `platform`, from the one
// list in platform/calls.h.
//
// Two backends implement these declarations, chosen by the build:
//   platform/win32/  forwards each call to the real API;
//   platform/host/   emulates the services for native builds: an in-memory
//                    machine (platform/host/machine.h) that msgtool runs the
//                    module's registration on.
// Test programs put the fault layer (platform/testing/faults.h) between the
// code and either backend: it counts each call, fails it when a test asked
// for that, else forwards it; on the host they also get the emulation's test
// controls (platform/testing/emulation.h). The shipped module, msgtool, the
// demo and the benchmarks link the backend directly.
//
// Text is UTF-16 as char16_t everywhere; only platform/win32/ converts to the
// platform's wide type.
#pragma once

#include "platform/calls.h"
#include "platform/types.h"

namespace platform {

#define PLATFORM_DECLARE_CALL(result, name, failure, logging, parameters, arguments) \
  result name parameters;
PLATFORM_CALLS(PLATFORM_DECLARE_CALL)
#undef PLATFORM_DECLARE_CALL

}  // namespace platform
