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

// Source for `windmc -U -C 65001` that compiles back to the same message
// table. CatalogError for a catalog the compiler cannot reproduce exactly: a
// text that does not end in CR LF, holds a lone CR or LF or a line that is a
// single period; a reserved bit; the customer bit on some messages only.
std::string CatalogMc(const Catalog& catalog);

// One message per line, "0xXXXXXXXX<TAB>text", the text in UTF-8 with \r,
// \n, \t and \\ for CR, LF, tab and a backslash. One language only
// (CatalogError otherwise). CatalogFromTsv (catalog.h) reads it back.
std::string CatalogTsv(const Catalog& catalog);

}  // namespace msgtool
