// JSON text out: strings escaped as JSON requires, UTF-16 written as UTF-8.
// (Reading JSON is simdjson's; ReadStringAsWritten only recognizes the
// strings that can be copied to the output as they stand.)
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace msgtool {

// Appends `text` as a JSON string (quotes included): ", \ and control
// characters escaped, surrogate pairs as UTF-8, unpaired surrogates as \uXXXX.
void AppendJsonString(std::string& out, std::u16string_view text);
// The same without the quotes.
void AppendJsonStringContent(std::string& out, std::u16string_view text);
// The same for UTF-8 text (file names, error lines); bytes that are not
// UTF-8 are written as U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

// A JSON string in `json` from `at` (its opening quote) that is ASCII and
// escaped exactly as AppendJsonStringContent escapes the text it stands for:
// `content` is then what lies between its quotes (the output's form of it),
// `units` the length of that text in UTF-16 units, and `at` moves past the
// closing quote. False for any other string, valid JSON or not, and for no
// string at all; `at` is then unchanged.
[[nodiscard]] bool ReadStringAsWritten(std::string_view json, std::size_t& at,
                                       std::string_view& content, std::size_t& units);

}  // namespace msgtool
