// JSON text out: strings escaped as JSON requires, UTF-16 written as UTF-8.
// (Reading JSON is simdjson's.)
#pragma once

#include <string>
#include <string_view>

namespace msgtool {

// Appends `text` as a JSON string (quotes included): ", \ and control
// characters escaped, surrogate pairs as UTF-8, unpaired surrogates as \uXXXX.
void AppendJsonString(std::string& out, std::u16string_view text);
// The same without the quotes.
void AppendJsonStringContent(std::string& out, std::u16string_view text);
// The same for UTF-8 text (file names, error lines).
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace msgtool
