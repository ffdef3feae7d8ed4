// The request lines of msgtool's differential test and benchmark: one
// FormatMessageW call each, as tests/msgtool/differential/differential.py and
// bench/msgtool_events.py write them. Tab-separated:
//   MODULE-INDEX  ID  MAX-WIDTH  IGNORE-INSERTS(0/1)  COUNT  ARGUMENT...
// COUNT -1 stands for a null argument array; each ARGUMENT is w:HEX (a
// string, UTF-16 units in four hex digits each), a:HEX (an ANSI string, its
// bytes in two hex digits each) or n:DECIMAL (a number: the array element).
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace format_requests {

struct Argument {
  // How the argument is passed: a UTF-16 string, an ANSI string or a number.
  enum class Type { kString, kAnsi, kNumber } type = Type::kString;
  std::u16string text;  // kString
  std::string ansi;     // kAnsi
  std::uint64_t number = 0;
};

struct Request {
  std::size_t module = 0;
  std::uint32_t id = 0;
  std::uint32_t maxWidth = 0;
  bool ignoreInserts = false;
  std::optional<std::vector<Argument>> arguments;
};

template <typename Unit>
std::basic_string<Unit> FromHex(const std::string& hex, std::size_t digits) {
  std::basic_string<Unit> out;
  for (std::size_t i = 0; i + digits <= hex.size(); i += digits) {
    out += static_cast<Unit>(std::stoul(hex.substr(i, digits), nullptr, 16));
  }
  return out;
}

// Nothing when the line is not a request.
inline std::optional<Request> Parse(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) f.push_back(field);
  if (f.size() < 5) return std::nullopt;
  Request r;
  r.module = std::stoul(f[0]);
  r.id = static_cast<std::uint32_t>(std::stoul(f[1]));
  r.maxWidth = static_cast<std::uint32_t>(std::stoul(f[2]));
  r.ignoreInserts = f[3] == "1";
  if (std::stol(f[4]) >= 0) {
    r.arguments.emplace();
    for (std::size_t i = 5; i < f.size(); ++i) {
      if (f[i].size() < 2) return std::nullopt;
      Argument a;
      std::string value = f[i].substr(2);
      if (f[i][0] == 'w') {
        a.text = FromHex<char16_t>(value, 4);
      } else if (f[i][0] == 'a') {
        a.type = Argument::Type::kAnsi;
        a.ansi = FromHex<char>(value, 2);
      } else {
        a.type = Argument::Type::kNumber;
        a.number = std::stoull(value);
      }
      r.arguments->push_back(std::move(a));
    }
  }
  return r;
}

}  // namespace format_requests
