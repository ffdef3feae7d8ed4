// The walker's two ways with templates (binxml.h: compiled and replayed, or
// walked token by token) compared on a whole log: every record of every
// chunk, found as the reader finds it, walked by one walker of each way in
// both shapes (the fields' walk, then the XML's, as the reader makes them,
// each chunk's budget shared as the reader shares it). They must make the
// same visitor calls, end alike and report the same damage at the same
// offset. The fuzz target runs it on every input, the tests on the samples
// and the writer's logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tools/msgtool/evtx/binxml.h"
#include "tools/msgtool/evtx/format_layout.h"

namespace msgtool::evtx::testlog {

// Every call of a walk written down (pointers as numbers: both walks read
// the same chunk), so that two walks compare.
class Transcript final : public detail::Visitor {
 public:
  std::string calls;

  void StartElement(const detail::Name& name) override { Add('<', name); }
  void Attribute(const detail::Name& name) override { Add('@', name); }
  void AttributeEnd() override { calls += '='; }
  void StartContent() override { calls += '>'; }
  void EndElement(const detail::Name& name, bool empty) override { Add(empty ? '/' : '}', name); }
  void Text(const std::uint8_t* utf16, std::size_t units) override { Add('t', utf16, units); }
  void Substitution(const detail::Value& value) override {
    Add('s', value.data, value.size);
    calls += std::to_string(value.type);
  }
  void CharRef(std::uint16_t unit) override { Add('&', nullptr, unit); }
  void EntityRef(const detail::Name& name) override { Add(';', name); }
  void CData(const std::uint8_t* utf16, std::size_t units) override { Add('c', utf16, units); }
  void ProcessingInstruction(const detail::Name& target, const std::uint8_t* utf16,
                             std::size_t units) override {
    Add('?', target);
    Add('d', utf16, units);
  }

 private:
  void Add(char kind, const detail::Name& name) {
    Add(kind, name.text, name.length);
    calls += ':' + std::to_string(name.offset);
  }
  void Add(char kind, const void* at, std::size_t size) {
    calls += kind;
    calls += std::to_string(reinterpret_cast<std::uintptr_t>(at));
    calls += ',';
    calls += std::to_string(size);
  }
};

// The records compared, how many of their walks ended early, and the log
// offset of the first record whose two walks differed (0: none did).
struct WalkComparison {
  std::size_t records = 0;
  std::size_t failed = 0;  // of them, walks that ended at damage or the budget
  std::uint64_t differs = 0;
};

// `log` is a whole file: its chunks follow the file header's block.
inline WalkComparison CompareWalks(const std::uint8_t* log, std::size_t size) {
  using namespace layout;
  WalkComparison result;
  detail::Walker compiled(detail::Templates::kCompiled), walked(detail::Templates::kWalked);
  for (std::size_t at = kFileHeaderSize; at + kChunkSize <= size; at += kChunkSize) {
    const std::uint8_t* chunk = log + at;
    compiled.StartChunk();
    walked.StartChunk();
    for (std::uint32_t pos = kChunkHeaderSize; pos + kRecordMinimumSize <= kChunkSize; ++pos) {
      if (Le32(chunk + pos) != kRecordSignature) continue;
      const std::uint32_t recordSize = Le32(chunk + pos + kRecordSize);
      if (recordSize < kRecordMinimumSize || recordSize > kChunkSize - pos ||
          Le32(chunk + pos + recordSize - 4) != recordSize)
        continue;
      ++result.records;
      const std::uint32_t begin = pos + kRecordHeaderSize, end = pos + recordSize - 4;
      for (const detail::Shape shape : {detail::Shape::kStored, detail::Shape::kRendered}) {
        Transcript a, b;
        const bool ok = compiled.Walk(chunk, kChunkSize, begin, end, a, shape);
        result.failed += ok ? 0 : 1;
        if (ok != walked.Walk(chunk, kChunkSize, begin, end, b, shape) || a.calls != b.calls ||
            std::strcmp(compiled.Error(), walked.Error()) != 0 ||
            compiled.ErrorOffset() != walked.ErrorOffset() ||
            compiled.ChunkSpent() != walked.ChunkSpent()) {
          if (result.differs == 0) result.differs = at + pos;
        }
      }
      pos += recordSize - 1;
    }
  }
  return result;
}

}  // namespace msgtool::evtx::testlog
