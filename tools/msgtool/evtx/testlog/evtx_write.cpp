// evtx_write: writes an event log from records given as JSON lines, for the
// tests and the benchmark.
//   evtx_write OUT.evtx [--repeat N] [--damage-chunk K] [--stale-chunk-header K]
//              [--unused-slots N] [--zero-checksums] < records.jsonl
// Each line: {"provider": "VTRA Wren", "source": "...", "id": 4150,
// "qualifiers": 49152, "level": 2, "channel": "VTRA", "computer": "HOST",
// "time": FILETIME, "strings": ["...", ...]}; every field but "provider" and
// "id" may be left out. "markup": [PART, ...] adds crafted markup after the
// Data elements, each PART one of {"element": NAME, "attributes": [[NAME,
// VALUE], ...], "text": TEXT}, {"cdata": TEXT}, {"entity": NAME},
// {"pi": NAME, "data": TEXT}, with "in": "attribute" to put a CDATA
// section, reference or processing instruction inside an attribute value.
// "values": [{"type": T, "hex": BYTES, "name": NAME, "optional": true}, ...]
// adds Data elements after the strings' of value type T (0x80 for an array
// of it, 0 for NULL) holding the bytes written in hex; "name" gives the
// element a Name attribute, "optional" fills it by an optional
// substitution; a value of type 1 may give "text" in place of "hex".
// "written": the record header's FILETIME where it differs from "time";
// "time_text": TimeCreated as text, as forwarded logs store it;
// "event_record_id": EventRecordID where it differs from the record's
// number; "keywords": in place of the classic events' 0x80000000000000;
// "binary": HEX, EventData/Binary; "user_data": true puts the values in
// UserData/EventXML, each an element named by its "name";
// "processing_error": {"code": N, "data_item": TEXT, "payload": HEX} in
// place of the event data. --repeat writes the
// records N times over (the times one second apart each round), for large logs.
// --damage-chunk K overwrites chunk K's signature; --stale-chunk-header K
// changes its header's cached string offsets (its header checksum then
// does not match); --unused-slots N adds N chunk slots of zeros that the
// file header does not count, as a preallocated log has them.
//   evtx_write OUT.evtx --expansion nested[:USES]|names|repeated|deep
// writes one of the logs of costly records of evtx_writer.h's Expansion
// instead (no input is read); USES in place of the nested one's 100.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <simdjson.h>

#include "common/utf8.h"
#include "tools/msgtool/evtx/testlog/evtx_writer.h"

namespace {

namespace w = msgtool::evtx::writer;

std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  if (!common::Utf8ToUtf16(utf8, out)) out = u"(not UTF-8)";
  return out;
}

// Bytes written as hex digits; false for text that is no hex.
bool FromHex(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint8_t byte = 0;
    const char* at = text.data() + i;
    if (std::from_chars(at, at + 2, byte, 16).ptr != at + 2) return false;
    bytes.push_back(byte);
  }
  return true;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "evtx_write: %s\n", what.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = nullptr;
  unsigned long repeat = 1;
  w::Options options;
  std::optional<w::Expansion> expansion;
  std::size_t uses = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--damage-chunk" && i + 1 < argc) {
      options.damagedChunk = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--stale-chunk-header" && i + 1 < argc) {
      options.staleHeaderChunk = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--unused-slots" && i + 1 < argc) {
      options.unusedSlots = std::strtoul(argv[++i], nullptr, 10);
    } else if (arg == "--zero-checksums") {
      options.checksums = w::Checksums::kZero;
    } else if (arg == "--expansion" && i + 1 < argc) {
      std::string kind = argv[++i];
      if (const std::size_t colon = kind.find(':'); colon != std::string::npos) {
        uses = std::strtoul(kind.c_str() + colon + 1, nullptr, 10);
        kind.resize(colon);
      }
      const struct {
        const char* name;
        w::Expansion kind;
      } kKinds[] = {{"nested", w::Expansion::kNestedTemplates},
                    {"names", w::Expansion::kLongNames},
                    {"repeated", w::Expansion::kRepeatedValue},
                    {"deep", w::Expansion::kDeepElements}};
      for (const auto& k : kKinds) {
        if (kind == k.name) expansion = k.kind;
      }
      if (!expansion) return Fail("--expansion takes nested, names, repeated or deep");
    } else if (path == nullptr && arg.rfind("--", 0) != 0) {
      path = argv[i];
    } else {
      return Fail(
          "usage: evtx_write OUT.evtx [--repeat N] [--damage-chunk K] [--stale-chunk-header K] "
          "[--unused-slots N] [--zero-checksums]\n"
          "       evtx_write OUT.evtx --expansion nested[:USES]|names|repeated|deep");
    }
  }
  if (path == nullptr) return Fail("an output file is required");
  if (expansion) {
    const std::vector<std::uint8_t> log = w::ExpansionLog(*expansion, uses);
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return Fail(std::string("cannot write ") + path);
    const bool ok = std::fwrite(log.data(), 1, log.size(), out) == log.size();
    return std::fclose(out) == 0 && ok ? 0 : Fail(std::string("cannot write ") + path);
  }

  std::vector<w::Record> records;
  simdjson::dom::parser parser;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    simdjson::dom::element e;
    if (parser.parse(line).get(e) != simdjson::SUCCESS) return Fail("not JSON: " + line);
    w::Record r;
    std::string_view text;
    std::uint64_t number;
    if (e["provider"].get(text) != simdjson::SUCCESS) return Fail("no provider: " + line);
    r.provider = Utf16(text);
    if (e["source"].get(text) == simdjson::SUCCESS) r.sourceName = Utf16(text);
    if (e["id"].get(number) != simdjson::SUCCESS) return Fail("no id: " + line);
    r.id = static_cast<std::uint16_t>(number);
    if (e["qualifiers"].get(number) == simdjson::SUCCESS)
      r.qualifiers = static_cast<std::uint16_t>(number);
    if (e["level"].get(number) == simdjson::SUCCESS) r.level = static_cast<std::uint8_t>(number);
    if (e["channel"].get(text) == simdjson::SUCCESS) r.channel = Utf16(text);
    if (e["computer"].get(text) == simdjson::SUCCESS) r.computer = Utf16(text);
    if (e["time"].get(number) == simdjson::SUCCESS) r.time = number;
    if (e["written"].get(number) == simdjson::SUCCESS) r.written = number;
    if (e["time_text"].get(text) == simdjson::SUCCESS) r.timeText = Utf16(text);
    if (e["event_record_id"].get(number) == simdjson::SUCCESS) r.eventRecordId = number;
    if (e["keywords"].get(number) == simdjson::SUCCESS) r.keywords = number;
    if (e["binary"].get(text) == simdjson::SUCCESS) {
      r.binary.emplace();
      if (!FromHex(text, *r.binary)) return Fail("hex that is no hex: " + line);
    }
    bool userData = false;
    if (e["user_data"].get(userData) == simdjson::SUCCESS) r.userData = userData;
    simdjson::dom::object error;
    if (e["processing_error"].get(error) == simdjson::SUCCESS) {
      w::ProcessingErrorData data;
      if (error["code"].get(number) == simdjson::SUCCESS)
        data.code = static_cast<std::uint32_t>(number);
      if (error["data_item"].get(text) == simdjson::SUCCESS) data.dataItem = Utf16(text);
      if (error["payload"].get(text) == simdjson::SUCCESS && !FromHex(text, data.payload))
        return Fail("hex that is no hex: " + line);
      r.processingError = std::move(data);
    }
    simdjson::dom::array strings;
    if (e["strings"].get(strings) == simdjson::SUCCESS) {
      for (auto s : strings) {
        if (s.get(text) != simdjson::SUCCESS) return Fail("a string that is not text: " + line);
        r.strings.push_back(Utf16(text));
      }
    }
    simdjson::dom::array values;
    if (e["values"].get(values) == simdjson::SUCCESS) {
      for (auto v : values) {
        w::TypedValue value;
        if (v["type"].get(number) != simdjson::SUCCESS)
          return Fail("a value with no type: " + line);
        value.type = static_cast<std::uint8_t>(number);
        if (v["hex"].get(text) == simdjson::SUCCESS && !FromHex(text, value.bytes))
          return Fail("hex that is no hex: " + line);
        if (v["text"].get(text) == simdjson::SUCCESS) value = w::StringValue(Utf16(text));
        w::DataForm form;
        if (v["name"].get(text) == simdjson::SUCCESS) form.name = Utf16(text);
        bool optional = false;
        if (v["optional"].get(optional) == simdjson::SUCCESS) form.optional = optional;
        r.values.push_back(std::move(value));
        r.forms.push_back(std::move(form));
      }
    }
    simdjson::dom::array markup;
    if (e["markup"].get(markup) == simdjson::SUCCESS) {
      for (auto m : markup) {
        w::Markup part;
        if (m["element"].get(text) == simdjson::SUCCESS) {
          part.name = Utf16(text);
          simdjson::dom::array attributes;
          if (m["attributes"].get(attributes) == simdjson::SUCCESS) {
            for (auto a : attributes) {
              std::string_view name, value;
              if (a.at(0).get(name) != simdjson::SUCCESS || a.at(1).get(value) != simdjson::SUCCESS)
                return Fail("an attribute that is no [name, value]: " + line);
              part.attributes.emplace_back(Utf16(name), Utf16(value));
            }
          }
          if (m["text"].get(text) == simdjson::SUCCESS) part.text = Utf16(text);
        } else if (m["cdata"].get(text) == simdjson::SUCCESS) {
          part.form = w::Markup::Form::kCData;
          part.text = Utf16(text);
        } else if (m["entity"].get(text) == simdjson::SUCCESS) {
          part.form = w::Markup::Form::kEntityRef;
          part.name = Utf16(text);
        } else if (m["pi"].get(text) == simdjson::SUCCESS) {
          part.form = w::Markup::Form::kPi;
          part.name = Utf16(text);
          if (m["data"].get(text) == simdjson::SUCCESS) part.text = Utf16(text);
        } else {
          return Fail("markup of no known form: " + line);
        }
        part.inAttribute = m["in"].get(text) == simdjson::SUCCESS && text == "attribute";
        r.markup.push_back(std::move(part));
      }
    }
    records.push_back(std::move(r));
  }

  std::FILE* out = std::fopen(path, "wb+");
  if (out == nullptr) return Fail(std::string(path) + ": " + std::strerror(errno));
  w::LogWriter writer(out, options);
  constexpr std::uint64_t kSecond = 10000000;
  for (unsigned long round = 0; round < repeat; ++round) {
    for (w::Record r : records) {
      r.time += round * kSecond;
      if (!writer.Add(r)) return Fail("a record too large for a chunk");
    }
  }
  const bool ok = writer.Finish();
  std::fclose(out);
  if (!ok) return Fail(std::string(path) + ": write error");
  return 0;
}
