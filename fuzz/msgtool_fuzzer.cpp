// libFuzzer target over msgtool's front door: the PE and message-table
// reader, the JSON catalog reader, the formatter, the writers and the diff.
// Every input must end in a catalog or one reported error (CatalogError, a
// failed format): no crash, hang, out-of-bounds access, undefined behaviour
// or other exception; and a prepared message (PreparedMessage), where it
// renders, gives exactly what the formatter gives in each output encoding,
// with arguments as strings and (JSON) as the escaped text render copies
// from its input.
//
// Input:
//   starts with "MZ" or "{"  a module or a catalog JSON file: read, the
//                            first 32 messages formatted with a fixed
//                            argument array in both insert modes, unwrapped
//                            and wrapped; exported as JSON, .mc and .tsv;
//                            diffed against itself
//   anything else            a message text for the formatter. Byte 0: bits
//                            0-1 the width (0, 1, 10, 255), bit 2 ignore
//                            inserts, bit 3 32-bit arguments, bit 4 the rest
//                            is UTF-16LE (else each byte is one unit)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/diff.h"
#include "tools/msgtool/core/export.h"
#include "tools/msgtool/core/format.h"
#include "tools/msgtool/core/json_writer.h"
#include "tools/msgtool/core/prepared_message.h"

namespace {

using namespace msgtool;

const std::vector<std::u16string>& Arguments() {
  static const std::vector<std::u16string> kArguments = {
      u"first",         u"42", u"-7", u"0x1F",  u"50% %1 %n",
      u"line\r\nbreak", u"3",  u"",   u"x y z", u"18446744073709551615"};
  return kArguments;
}

constexpr unsigned kWidths[] = {0, 1, 10, kNoWrapWidth};

// The formatter, and where a prepared message renders, the prepared form
// giving exactly the formatter's text in each encoding.
void Format(std::u16string_view text, const FormatOptions& options) {
  std::u16string out;
  std::string error;
  const bool ok = FormatMessageText(text, Arguments(), options, out, error);
  if (!ok && error.empty()) std::abort();
  InsertsOf(text);
  for (const TextEncoding encoding :
       {TextEncoding::kJson, TextEncoding::kUtf8, TextEncoding::kUtf8Lf, TextEncoding::kTerminal,
        TextEncoding::kXml}) {
    std::optional<PreparedMessage> prepared = PreparedMessage::Of(text, options, encoding);
    std::string shortcut;
    if (!prepared || !prepared->Append(Arguments(), shortcut)) continue;
    std::string whole;
    if (ok) AppendEncoded(whole, out, encoding);
    if (!ok || whole != shortcut) {
      std::fprintf(stderr, "a prepared message differs from the formatter\n");
      std::abort();
    }
    if (encoding != TextEncoding::kJson) continue;
    // The same arguments as render copies them from its input (all ASCII).
    std::vector<std::string> written(Arguments().size());
    std::vector<PreparedMessage::EscapedArgument> escaped;
    for (std::size_t i = 0; i < written.size(); ++i) {
      AppendJsonStringContent(written[i], Arguments()[i]);
      escaped.push_back({written[i], Arguments()[i].size()});
    }
    std::string copied;
    if (!prepared->Append(escaped, copied) || copied != shortcut) std::abort();
  }
}

void File(const std::uint8_t* data, std::size_t size) {
  Catalog catalog;
  try {
    if (data[0] == '{') {
      catalog = CatalogFromJson(std::string(reinterpret_cast<const char*>(data), size));
    } else {
      catalog = CatalogFromImageBytes(std::vector<std::uint8_t>(data, data + size));
    }
  } catch (const CatalogError&) {
    return;
  }
  std::size_t count = 0;
  for (const Message& m : catalog.messages) {
    if (++count > 32) break;
    for (unsigned width : {0u, 10u}) {
      for (InsertMode mode : {InsertMode::kReplace, InsertMode::kIgnore}) {
        Format(m.text, {width, mode, catalog.pointerBits});
      }
    }
  }
  CatalogJson(catalog);
  using Writer = std::string (*)(const Catalog&);
  const Writer writers[] = {[](const Catalog& c) { return CatalogMc(c); },
                            [](const Catalog& c) { return CatalogMc(c, McLineEnds::kCrLf); },
                            CatalogTsv};
  for (Writer writer : writers) {
    try {
      writer(catalog);
    } catch (const CatalogError&) {
    }
  }
  DiffText(DiffCatalogs(catalog, catalog));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((size >= 2 && data[0] == 'M' && data[1] == 'Z') || data[0] == '{') {
    File(data, size);
    return 0;
  }
  const std::uint8_t flags = data[0];
  std::u16string text;
  if (flags & 0x10) {
    for (std::size_t i = 1; i + 1 < size; i += 2)
      text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    for (std::size_t i = 1; i < size; ++i) text += static_cast<char16_t>(data[i]);
  }
  FormatOptions options;
  options.maxWidth = kWidths[flags & 3];
  options.inserts = (flags & 4) ? InsertMode::kIgnore : InsertMode::kReplace;
  options.pointerBits = (flags & 8) ? 32 : 64;
  Format(text, options);
  return 0;
}
