// Writes the message-compiler source of the module's catalog.
//
//   make_mc CATALOG_TSV OUTPUT_MC
//
// catalog.tsv is the tab-separated form of msgtool (tools/msgtool/core/
// tsv.cpp), all in English (United States); the output is what `msgtool
// export --format mc` writes, for `windmc -U -C 65001`, by the same writer:
// a text windmc cannot reproduce exactly is refused instead of being written
// approximately. The module's identifiers carry no customer, reserved or
// facility bits. Exit status 0, or 1 with one line on standard error.
#include <cstdio>
#include <fstream>
#include <string>

#include "common/whole_file.h"
#include "tools/msgtool/core/catalog.h"
#include "tools/msgtool/core/export.h"

namespace {

std::string ReadFile(const char* path) {
  const common::WholeFile file = common::ReadWholeFile(path, common::Files::kRegular);
  if (!file.error.empty()) throw msgtool::CatalogError(std::string(path) + ": " + file.error);
  return std::string(file.bytes.begin(), file.bytes.end());
}

void WriteFile(const char* path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  if (!out) throw msgtool::CatalogError(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_mc CATALOG_TSV OUTPUT_MC\n");
    return 2;
  }
  try {
    const msgtool::Catalog catalog = msgtool::CatalogFromTsv(ReadFile(argv[1]));
    for (const msgtool::Message& m : catalog.messages) {
      if (m.id & 0x3FFF0000u) {
        throw msgtool::CatalogError("message " + msgtool::HexId(m.id) +
                                    ": customer, reserved or facility bits set");
      }
    }
    WriteFile(argv[2], msgtool::CatalogMc(catalog));
  } catch (const msgtool::CatalogError& e) {
    std::fprintf(stderr, "make_mc: %s\n", e.what());
    return 1;
  }
  return 0;
}
