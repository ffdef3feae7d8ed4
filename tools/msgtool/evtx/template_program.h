// A template definition's body compiled once per chunk into steps that each
// instance replays with its own values (the walker's side: binxml.h), and
// the token shapes the walk and the compiler both read. The steps hold what
// the body's tokens say (names, text, substitution slots, where elements
// and attributes end, every offset the walk reports or pays at); what
// depends on the values (a slot's value, an attribute or element left out,
// an array repeated, binary XML walked, the budget and the depth) is decided
// by the replay as the walk decides it. A body the walk would report as
// damaged, or one holding a template instance, is not compiled: the walk
// walks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "tools/msgtool/evtx/binxml.h"
#include "tools/msgtool/evtx/format_layout.h"

namespace msgtool::evtx::detail {

// A visitor that sees nothing: the walk looks ahead with it.
class Silent final : public Visitor {
 public:
  void StartElement(const Name&) override {}
  void Attribute(const Name&) override {}
  void AttributeEnd() override {}
  void StartContent() override {}
  void EndElement(const Name&, bool) override {}
  void Text(const std::uint8_t*, std::size_t) override {}
  void Substitution(const Value&) override {}
  void CharRef(std::uint16_t) override {}
  void EntityRef(const Name&) override {}
  void CData(const std::uint8_t*, std::size_t) override {}
  void ProcessingInstruction(const Name&, const std::uint8_t*, std::size_t) override {}
};

// What each token costs the walk's budget, besides its text and values.
constexpr std::size_t kTokenCost = 8;

// Token shapes, read at `pos` of a range that ends at `end` (pos <= end).

// The size of an element's start up to its name's offset: 7 with the
// dependency identifier, 5 without. Some writers leave the identifier out:
// the layout taken is the one whose name lies in place or earlier in the
// chunk and whose data size fits.
inline std::uint32_t ElementHeader(const std::uint8_t* chunk, std::uint32_t pos,
                                   std::uint32_t end) {
  auto plausible = [&](std::uint32_t header) {
    if (end - pos < header + 4) return false;
    const std::uint32_t size = layout::Le32(chunk + pos + header - 4);
    const std::uint32_t name = layout::Le32(chunk + pos + header);
    return size <= end - pos - (header - 4) && (name == pos + header + 4 || name < pos);
  };
  return plausible(7) || !plausible(5) ? 7 : 5;
}

// Whether an attribute's value at `pos` is one optional substitution alone,
// which leaves the attribute out when its value is missing or empty.
inline bool OptionalAlone(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t end) {
  using namespace layout;
  if (end - pos < 4 || chunk[pos] != kOptionalSubstitution) return false;
  if (end - pos > 4) {
    const std::uint8_t next = chunk[pos + 4] & ~kMore;
    if (next == kValue || next == kNormalSubstitution || next == kOptionalSubstitution ||
        next == kCharRef || next == kEntityRef)
      return false;
  }
  return true;
}

// Whether the content at `pos` (after the attribute list) is one
// substitution alone: '>', the substitution, the end tag.
inline bool SubstitutionAlone(const std::uint8_t* chunk, std::uint32_t pos, std::uint32_t end) {
  using namespace layout;
  return end - pos >= 6 && chunk[pos] == kCloseStartElement &&
         (chunk[pos + 1] == kNormalSubstitution || chunk[pos + 1] == kOptionalSubstitution) &&
         chunk[pos + 5] == kEndElement;
}

// A name's record at the offset stored at `pos`: false when it lies outside
// the chunk, with `errorAt` where the walk reports it. The caller skips a
// name stored in place (name.offset == pos + 4).
inline bool NameAt(const std::uint8_t* chunk, std::uint32_t chunkSize, std::uint32_t pos,
                   Name& name, std::uint32_t& errorAt) {
  constexpr std::uint32_t kNameHeader = 8;  // a link, a hash, a length; then the units and a zero
  const std::uint32_t offset = layout::Le32(chunk + pos);
  errorAt = pos;
  if (offset > chunkSize || chunkSize - offset < kNameHeader) return false;
  const std::uint32_t units = layout::Le16(chunk + offset + 6);
  errorAt = offset;
  if (chunkSize - offset < kNameHeader + 2 * units + 2) return false;
  name.text = chunk + offset + kNameHeader;
  name.length = units;
  name.offset = offset;
  return true;
}

// The bytes of a name's record (the skip of one stored in place).
inline std::uint32_t NameRecordSize(const Name& name) {
  return 8 + 2 * static_cast<std::uint32_t>(name.length) + 2;
}

enum class StepKind : std::uint8_t {
  kEndOfStream,
  kFragment,
  kElement,
  kAttribute,
  kEndElement,
  kText,
  kSubstitution,
  kCharRef,
  kEntityRef,
  kCData,
  kProcessingInstruction,
};

// One token of a compiled body. An element's steps are the element, its
// attributes (each followed by its value parts), then its content ending in
// kEndElement unless it closed empty.
struct Step {
  StepKind kind = StepKind::kEndOfStream;
  bool listed = false;        // element: has an attribute list
  bool closedEmpty = false;   // element: '/>'
  bool alone = false;         // element: content is one substitution alone (`id`);
                              // attribute: value is one optional substitution alone (`id`)
  bool optional = false;      // substitution, and an element's lone substitution
  std::uint16_t id = 0;       // the substitution's slot; a character reference's unit
  std::uint32_t at = 0;       // the token's offset
  std::uint32_t content = 0;  // element: its first step after the attributes
  std::uint32_t next = 0;     // element, attribute: the step after it
  std::uint32_t textAt = 0;   // element: its attribute list's offset; text: the text's offset
  // Element: what walking its attributes costs when no value changes it
  // (none is a substitution); SIZE_MAX otherwise.
  std::size_t fixedCost = SIZE_MAX;
  Name name;                           // element, attribute, entity reference, PI target
  const std::uint8_t* text = nullptr;  // text, CDATA, PI data (null: none)
  std::uint32_t units = 0;
};

// Steps [first, last) of the walker's step list; `compiled` false for a
// body the walk walks.
struct Program {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool compiled = false;
};

// Body bytes one chunk's compilations may read together; past them the
// walk walks the templates.
constexpr std::size_t kMaxCompiledBytes = std::size_t{128} << 10;

// The programs of one chunk's templates, by the definition's offset.
struct Programs {
  const std::uint8_t* chunk = nullptr;  // the chunk they were compiled from
  std::vector<Step> steps;
  std::unordered_map<std::uint32_t, Program> byDefinition;
  std::size_t allowance = kMaxCompiledBytes;

  void Clear(const std::uint8_t* of) {
    chunk = of;
    steps.clear();
    byDefinition.clear();
    allowance = kMaxCompiledBytes;
  }
};

// Compiles the body [begin, end) of `chunk` into steps appended to `steps`;
// false (the steps appended left in place) when the body holds damage or a
// token the compiled form leaves to the walk.
bool CompileBody(const std::uint8_t* chunk, std::uint32_t chunkSize, std::uint32_t begin,
                 std::uint32_t end, std::vector<Step>& steps);

}  // namespace msgtool::evtx::detail
