// The diff of two catalogs (diff.h): messages matched by identifier and
// language, and by code where the severity or facility changed; each change
// classified as breaking callers or not, and the result written as text or
// JSON.

#include "tools/msgtool/core/diff.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "tools/msgtool/core/json_writer.h"

namespace msgtool {

namespace {

using Key = std::pair<std::uint32_t, std::uint16_t>;  // identifier, language

// The map orders keys by identifier, then language. Its pointers point into catalog.messages, so
// the catalogs must outlive the diff built from them.
std::map<Key, const Message*> Index(const Catalog& catalog) {
  std::map<Key, const Message*> out;
  for (const Message& m : catalog.messages) out[{m.id, m.language}] = &m;
  return out;
}

// The identifier without its severity and facility: the code a caller's
// event names, with the customer bit.
std::uint32_t CodeKey(std::uint32_t id) { return id & 0x2000FFFFu; }

// The new message's identifier, or the old one's for a removal. For a move this is the new
// identifier.
std::uint32_t IdOf(const Change& c) { return (c.after ? c.after : c.before)->id; }

// The text as a quoted JSON string literal, for the text report.
std::string Quoted(const std::u16string& text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

}  // namespace

const char* DifferenceName(Change::Difference difference) {
  switch (difference) {
    case Change::Difference::kAdded:
      return "added";
    case Change::Difference::kRemoved:
      return "removed";
    case Change::Difference::kText:
      return "text";
    case Change::Difference::kInserts:
      return "inserts";
    case Change::Difference::kSeverity:
      return "severity";
    case Change::Difference::kFacility:
      return "facility";
  }
  // Reached only for a value outside the six named ones.
  return "?";
}

bool CatalogDiff::Breaking() const {
  return std::any_of(changes.begin(), changes.end(), [](const Change& c) { return c.Breaking(); });
}

CatalogDiff DiffCatalogs(const Catalog& before, const Catalog& after) {
  // A key found in both catalogs is a kept message, and only its text is compared.
  auto old = Index(before), now = Index(after);
  std::vector<const Message*> removed, added;
  CatalogDiff diff;
  for (const auto& [key, message] : old) {
    auto it = now.find(key);
    if (it == now.end()) {
      removed.push_back(message);
      continue;
    }
    // Inserts are checked first, so a message whose text and inserts both changed is reported
    // once, as an inserts change.
    if (InsertsOf(message->text) != InsertsOf(it->second->text)) {
      diff.changes.push_back({Change::Difference::kInserts, message, it->second});
    } else if (message->text != it->second->text) {
      diff.changes.push_back({Change::Difference::kText, message, it->second});
    }
  }
  for (const auto& [key, message] : now) {
    if (!old.count(key)) added.push_back(message);
  }
  // A code that left one identifier for another in the same language moved
  // to another severity or facility.
  for (const Message*& gone : removed) {
    for (const Message*& come : added) {
      if (come && CodeKey(come->id) == CodeKey(gone->id) && come->language == gone->language) {
        Change::Difference difference = come->Severity() != gone->Severity()
                                            ? Change::Difference::kSeverity
                                            : Change::Difference::kFacility;
        diff.changes.push_back({difference, gone, come});
        gone = come = nullptr;
        break;
      }
    }
  }
  // Only the removals and additions that no move claimed are reported.
  for (const Message* m : removed) {
    if (m) diff.changes.push_back({Change::Difference::kRemoved, m, nullptr});
  }
  for (const Message* m : added) {
    if (m) diff.changes.push_back({Change::Difference::kAdded, nullptr, m});
  }
  // Every change sorts under its old identifier and language, or its new ones for an addition. A
  // moved message is therefore listed where it used to be.
  std::stable_sort(diff.changes.begin(), diff.changes.end(), [](const Change& a, const Change& b) {
    const Message* ma = a.before ? a.before : a.after;
    const Message* mb = b.before ? b.before : b.after;
    return std::tie(ma->id, ma->language) < std::tie(mb->id, mb->language);
  });
  return diff;
}

std::string DiffText(const CatalogDiff& diff) {
  std::string out;
  std::size_t breaking = 0;
  for (const Change& c : diff.changes) {
    breaking += c.Breaking() ? 1 : 0;
    out += std::string(c.Breaking() ? "BREAKING " : "         ") + DifferenceName(c.difference);
    // Pads the kind name to nine columns. "inserts" (7) gets two spaces; "severity" and "facility"
    // (8) get one.
    out.append(9 - std::string(DifferenceName(c.difference)).size(), ' ');
    out += HexId(IdOf(c));
    const Message* m = c.after ? c.after : c.before;
    out += " (language " + std::to_string(m->language) + ")";
    switch (c.difference) {
      case Change::Difference::kAdded:
        out += ": " + Quoted(c.after->text);
        break;
      case Change::Difference::kRemoved:
        out += ": was " + Quoted(c.before->text);
        break;
      case Change::Difference::kText:
        out += ": " + Quoted(c.before->text) + " -> " + Quoted(c.after->text);
        break;
      case Change::Difference::kInserts:
        out += ": inserts " + Quoted(InsertsOf(c.before->text).Text()) + " -> " +
               Quoted(InsertsOf(c.after->text).Text());
        break;
      case Change::Difference::kSeverity:
      case Change::Difference::kFacility:
        // The old identifier follows, since IdOf printed the new one, with each side's severity
        // name and facility number.
        out += " was " + HexId(c.before->id) + ": " + SeverityName(c.before->Severity()) +
               ", facility " + std::to_string(c.before->Facility()) + " -> " +
               SeverityName(c.after->Severity()) + ", facility " +
               std::to_string(c.after->Facility());
        break;
    }
    out += "\n";
  }
  // The last line counts every change and how many of them are breaking.
  out += std::to_string(diff.changes.size()) + " change(s), " + std::to_string(breaking) +
         " breaking\n";
  return out;
}

std::string DiffJson(const CatalogDiff& diff) {
  std::string out = "{\"breaking\": ";
  // True exactly when some change is breaking, the same test each change reports below.
  out += diff.Breaking() ? "true" : "false";
  out += ", \"changes\": [";
  for (std::size_t i = 0; i < diff.changes.size(); ++i) {
    const Change& c = diff.changes[i];
    // Each change object sits on its own line, indented two spaces, with commas between them.
    out += i ? ",\n  {" : "\n  {";
    out += "\"kind\": \"" + std::string(DifferenceName(c.difference)) +
           "\", \"breaking\": " + (c.Breaking() ? "true" : "false") + ", \"id\": \"" +
           HexId(IdOf(c)) + "\"";
    // Each side appears only where it exists: an addition has only "new", a removal only "old".
    for (auto [name, m] : {std::pair{"old", c.before}, std::pair{"new", c.after}}) {
      if (!m) continue;
      out += std::string(", \"") + name + "\": {\"id\": \"" + HexId(m->id) +
             "\", \"language\": " + std::to_string(m->language) + ", \"signature\": ";
      AppendJsonString(out, InsertsOf(m->text).Text());
      out += ", \"text\": ";
      AppendJsonString(out, m->text);
      out += "}";
    }
    out += "}";
  }
  // An empty list closes as "[]", a non-empty one on its own line.
  out += diff.changes.empty() ? "]}\n" : "\n]}\n";
  return out;
}

}  // namespace msgtool
