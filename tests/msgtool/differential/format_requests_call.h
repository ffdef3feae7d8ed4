// A request line (format_requests.h) as the FormatMessageW call of the tool
// support under wine (platform/win32/tool_support.h): the differential
// test's driver and the benchmark's FormatMessageW loop.
#pragma once

#include "platform/win32/tool_support.h"
#include "tests/msgtool/differential/format_requests.h"

namespace format_requests {

inline platform::tool_support::MessageFormatCall CallOf(const Request& request) {
  platform::tool_support::MessageFormatCall call;
  call.maxWidth = request.maxWidth;
  call.ignoreInserts = request.ignoreInserts;
  if (request.arguments) {
    call.arguments.emplace();
    for (const Argument& a : *request.arguments) {
      switch (a.type) {
        case Argument::Type::kString:
          call.arguments->push_back(a.text);
          break;
        case Argument::Type::kAnsi:
          call.arguments->push_back(a.ansi);
          break;
        case Argument::Type::kNumber:
          call.arguments->push_back(static_cast<std::intptr_t>(a.number));
          break;
      }
    }
  }
  return call;
}

}  // namespace format_requests
