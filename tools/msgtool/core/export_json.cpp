// The catalog as JSON: what `list --json` and `export` write and `diff` reads.
#include "tools/msgtool/core/export.h"
#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

// Writes each message as one object on its own line, in catalog order; `first` puts a comma before
// every object but the first, so an empty catalog gives an empty "messages" array.
std::string CatalogJson(const Catalog& catalog) {
  std::string out = "{\n  \"format\": \"msgtool-catalog-1\",\n  \"messages\": [";
  bool first = true;
  for (const Message& m : catalog.messages) {
    // "inserts" is the highest insert number the text uses, and "signature" is its insert
    // sequences joined by spaces.
    InsertSignature inserts = InsertsOf(m.text);
    out += first ? "\n    {" : ",\n    {";
    first = false;
    out += "\"id\": \"" + HexId(m.id) + "\", \"language\": " + std::to_string(m.language) +
           ", \"severity\": \"" + SeverityName(m.Severity()) +
           "\", \"customer\": " + (m.Customer() ? "true" : "false") +
           ", \"facility\": " + std::to_string(m.Facility()) +
           ", \"code\": " + std::to_string(m.Code()) +
           ", \"inserts\": " + std::to_string(inserts.highest) + ", \"signature\": ";
    // The texts go through AppendJsonString, while the numbers and names above are appended as
    // they stand.
    AppendJsonString(out, inserts.Text());
    out += ", \"text\": ";
    AppendJsonString(out, m.text);
    out += "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

}  // namespace msgtool
