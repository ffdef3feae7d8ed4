// Reader of the message catalog's data file (resources/catalog.tsv): one
// message per line, the identifier in hexadecimal ("0x" and eight digits), a
// tab, and the text in UTF-8 where \r, \n and \\ stand for CR, LF and one
// backslash. Lines starting with '#' are comments.
//
// The tests compare what the built module carries against this file; it is
// read here independently of the generator that turns it into the catalog.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace catalog {

class CatalogFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Catalog = std::map<std::uint32_t, std::u16string>;

// Raises CatalogFileError on a malformed line, a bad escape, invalid UTF-8 or
// an identifier given twice.
Catalog ParseCatalog(const std::string& fileText);

// Severity field of an identifier (bits 31-30) and its code (bits 15-0).
constexpr std::uint32_t Severity(std::uint32_t id) { return id >> 30; }
constexpr std::uint32_t Code(std::uint32_t id) { return id & 0xFFFF; }

// For failure messages: the text with CR, LF and backslash escaped and other
// non-ASCII units as \uXXXX.
std::string Printable(const std::u16string& text);

}  // namespace catalog
