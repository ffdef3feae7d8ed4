// A catalog written as data: JSON (what `list --json` and `export` write and
// `diff` reads), message-compiler source, or the tab-separated form of the
// project's catalog source.
#pragma once

#include <string>

#include "tools/msgtool/core/catalog.h"

namespace msgtool {

// {"format": "msgtool-catalog-1", "messages": [{"id", "language", "severity",
// "customer", "facility", "code", "inserts", "signature", "text"}, ...]}, one
// message per line.
std::string CatalogJson(const Catalog& catalog);

// What the message-compiler source does with a lone CR or LF in a text
// (wine's compiler ends every line of a text with a lone LF). windmc ends
// every line of the source with CR LF.
enum class McLineEnds {
  kExact,  // refused: the source compiles back to the same table or not at all
  kCrLf,   // a line end, written as CR LF; the header comment says so
};

// Source for `windmc -U -C 65001` that compiles back to the same message
// table, every language declared in its LanguageNames header. CatalogError
// for a catalog the compiler cannot reproduce: a text that does not end in a
// line break or holds a line that is a single period; with kExact, a lone CR
// or LF; a reserved bit; the customer bit on some messages only.
std::string CatalogMc(const Catalog& catalog, McLineEnds lineEnds = McLineEnds::kExact);

// One message per line, "0xXXXXXXXX<TAB>text", the text in UTF-8 with \r,
// \n, \t and \\ for CR, LF, tab and a backslash. One language only
// (CatalogError otherwise). CatalogFromTsv (catalog.h) reads it back.
std::string CatalogTsv(const Catalog& catalog);

}  // namespace msgtool
