// The namespace in which a backend defines the platform calls.
//
// Built without the fault layer (the shipped module, msgtool, the demo, the
// benchmarks), a backend defines the calls of platform.h themselves:
// PLATFORM_BACKEND is `platform`. Beneath the fault layer (the test
// programs) a backend defines them in `platform::backend`, declared here
// from the same list, and the layer defines the calls of platform.h, which
// count, maybe fail, and forward to them. Calls a backend makes of its own
// services go straight to the backend.
#pragma once

#include "platform/calls.h"
#include "platform/types.h"

#if defined(PLATFORM_UNDER_FAULT_LAYER)
#define PLATFORM_BACKEND platform::backend
namespace platform::backend {
#define PLATFORM_DECLARE_BACKEND_CALL(result, name, failure, logging, parameters, arguments) \
  result name parameters;
PLATFORM_CALLS(PLATFORM_DECLARE_BACKEND_CALL)
#undef PLATFORM_DECLARE_BACKEND_CALL
}  // namespace platform::backend
#else
#define PLATFORM_BACKEND platform
#endif
