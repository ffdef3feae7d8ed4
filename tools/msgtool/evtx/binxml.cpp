// The walk of a record's binary XML (binxml.h): tokens read with every
// offset checked against the chunk and every step paid from a budget,
// templates instantiated with their substitution values, names read from the
// chunk, each part handed to the visitor.

#include "tools/msgtool/evtx/binxml.h"

#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/template_program.h"

namespace msgtool::evtx::detail {
namespace {

using namespace layout;

// A template definition's header: the next definition's offset, the GUID
// and the size of its body.
constexpr std::uint32_t kTemplateHeader = 24;

}  // namespace

Walker::Walker(Templates templates)
    : m_templateMode(templates), m_programs(new Programs()), m_values(kMaxDepth + 2) {}

Walker::~Walker() = default;

void Walker::StartChunk() {
  m_chunkBudget = kMaxChunkExpansion;
  m_programs->Clear(nullptr);
}

bool Walker::Fail(const char* what, std::uint32_t offset) {
  if (m_error == nullptr) {
    m_error = what;
    m_errorOffset = offset;
  }
  return false;
}

bool Walker::Need(const Range& r, std::uint32_t size) {
  if (r.pos > r.end || r.end - r.pos < size) return Fail("binary XML ends inside a token", r.pos);
  return true;
}

bool Walker::OverBudget(std::uint32_t offset) {
  m_chunkSpent = m_chunkLimited;
  return Fail(m_chunkLimited ? "the chunk's records expand beyond the limit"
                             : "binary XML expands beyond the limit",
              offset);
}

bool Walker::Walk(const std::uint8_t* chunk, std::size_t chunkSize, std::uint32_t begin,
                  std::uint32_t end, Visitor& visitor, Shape shape) {
  if (m_programs->chunk != chunk) m_programs->Clear(chunk);
  m_chunk = chunk;
  m_shape = shape;
  m_chunkSize = static_cast<std::uint32_t>(chunkSize);
  m_visitor = &visitor;
  // One budget for the walk: the record's, or what the chunk has left when
  // that is less; the chunk pays what the walk spent.
  m_chunkLimited = m_chunkBudget < kMaxExpansion;
  const std::size_t budget = m_chunkLimited ? m_chunkBudget : kMaxExpansion;
  m_budget = budget;
  m_chunkSpent = false;
  m_error = nullptr;
  m_errorOffset = 0;
  m_activeTemplates = 0;
  m_inAttribute = false;
  if (begin > end || end > chunkSize) return Fail("binary XML outside its chunk", begin);
  Range r{begin, end};
  const bool ok = Document(r, Values{}, 0);
  m_chunkBudget -= budget - m_budget;
  return ok;
}

// A document or fragment: fragment headers, an element or a template
// instance, processing instructions, up to the end token or the range's end.
bool Walker::Document(Range& r, const Values& values, int depth) {
  if (depth > kMaxDepth) return Fail("binary XML nested too deeply", r.pos);
  while (r.pos < r.end) {
    if (!Spend(kTokenCost, r.pos)) return false;
    if (m_chunk[r.pos] == kEndOfStream) {
      ++r.pos;
      return true;
    }
    bool handled = false;
    if (!Structure(r, values, depth, handled)) return false;
    if (handled) continue;
    if (m_chunk[r.pos] != kPITarget || !ValuePart(r, values, depth, handled)) {
      return Fail("unexpected token in binary XML", r.pos);
    }
  }
  return true;
}

// A fragment header, an element or a template instance: the parts both a
// document and an element's content hold. `handled` is false (and nothing is
// read) when the next token is none of these.
bool Walker::Structure(Range& r, const Values& values, int depth, bool& handled) {
  handled = true;
  switch (m_chunk[r.pos]) {
    case kFragmentHeader:
      if (!Need(r, 4)) return false;
      r.pos += 4;
      return true;
    case kOpenStartElement:
    case kOpenStartElement | kMore:
      return Element(r, values, depth + 1);
    case kTemplateInstance:
      return TemplateInstance(r, depth + 1);
    default:
      handled = false;
      return true;
  }
}

bool Walker::ReadName(Range& r, Name& name, std::size_t uses) {
  if (!Need(r, 4)) return false;
  std::uint32_t errorAt = 0;
  if (!NameAt(m_chunk, m_chunkSize, r.pos, name, errorAt))
    return Fail("name outside the chunk", errorAt);
  r.pos += 4;
  if (!Spend(uses * 2 * name.length, name.offset)) return false;
  if (name.offset == r.pos) {  // stored in place: the data goes on after it
    if (!Need(r, NameRecordSize(name))) return false;
    r.pos += NameRecordSize(name);
  }
  return true;
}

bool Walker::ReadText(Range& r, const std::uint8_t*& text, std::size_t& units) {
  if (!Need(r, 2)) return false;
  const std::uint32_t count = Le16(m_chunk + r.pos);
  r.pos += 2;
  if (!Need(r, 2 * count) || !Spend(2 * count, r.pos)) return false;
  text = m_chunk + r.pos;
  units = count;
  r.pos += 2 * count;
  return true;
}

bool Walker::Element(Range& r, const Values& values, int depth) {
  if (depth > kMaxDepth) return Fail("binary XML nested too deeply", r.pos);
  const bool listed = (m_chunk[r.pos] & kMore) != 0;
  // Token, dependency identifier, size of the data, then the name's offset.
  // Some writers leave the dependency identifier out: the layout taken is
  // the one whose name lies in place or earlier in the chunk and whose data
  // size fits.
  if (!Need(r, 9)) return false;
  r.pos += ElementHeader(m_chunk, r.pos, r.end);
  Name name;
  if (!ReadName(r, name, 2)) return false;
  if (m_shape == Shape::kRendered) {
    bool handled = false;
    std::uint32_t end = 0;
    const Attributed element{&name, r, listed, false, 0, 0, false, false, 0, SIZE_MAX};
    if (!RenderedElement(element, values, depth, end, handled)) return false;
    if (handled) {
      r.pos = end;
      return true;
    }
  }
  m_visitor->StartElement(name);
  if (!Attributes(r, values, depth, listed)) return false;
  if (!Need(r, 1)) return false;
  switch (m_chunk[r.pos]) {
    case kCloseEmptyElement:
      ++r.pos;
      m_visitor->EndElement(name, true);
      return true;
    case kCloseStartElement:
      ++r.pos;
      m_visitor->StartContent();
      if (!Content(r, values, depth)) return false;
      m_visitor->EndElement(name, false);
      return true;
    default:
      return Fail("element start not closed", r.pos);
  }
}

// The attribute list, when the element's token says it has one; each
// attribute handed to the visitor unless it is left out.
bool Walker::Attributes(Range& r, const Values& values, int depth, bool listed) {
  if (!listed) return true;
  if (!Need(r, 4)) return false;
  r.pos += 4;  // the attribute list's size: the attributes say where they end
  while (r.pos < r.end && (m_chunk[r.pos] & ~kMore) == kAttribute) {
    if (!Spend(kTokenCost, r.pos)) return false;
    ++r.pos;
    Name attribute;
    if (!ReadName(r, attribute)) return false;
    if (OptionalAlone(m_chunk, r.pos, r.end) && LeftOut(Le16(m_chunk + r.pos + 1), values)) {
      r.pos += 4;
      continue;
    }
    m_visitor->Attribute(attribute);
    m_inAttribute = true;
    for (bool handled = true; handled;) {
      if (!ValuePart(r, values, depth, handled)) return false;
    }
    m_inAttribute = false;
    m_visitor->AttributeEnd();
  }
  return true;
}

bool Walker::WalkAttributes(const Attributed& element, Range& tokens, const Values& values,
                            int depth) {
  if (element.replayed) return ReplayAttributes(element.first, element.last, values, depth);
  tokens = element.tokens;
  return Attributes(tokens, values, depth, element.listed);
}

// An element as the platform renders it (Shape::kRendered): `handled` when
// its content is one substitution alone whose value left it out or repeated
// it; the walk goes on at `end` then. The attributes are first walked
// unseen, and paid for as any walk of them: an element left out costs what
// it would have written.
bool Walker::RenderedElement(const Attributed& element, const Values& values, int depth,
                             std::uint32_t& end, bool& handled) {
  handled = false;
  Range r = element.tokens;
  if (element.fixedCost <= m_budget) {
    m_budget -= element.fixedCost;  // what the walk below would pay, none of it failing
  } else {
    Silent silent;
    Visitor* visitor = m_visitor;
    m_visitor = &silent;
    const bool ok = WalkAttributes(element, r, values, depth);
    m_visitor = visitor;
    if (!ok) return false;
  }
  bool alone = element.alone, optional = element.optional;
  std::uint16_t id = element.id;
  if (!element.replayed) {
    alone = SubstitutionAlone(m_chunk, r.pos, r.end);
    if (alone) {
      optional = m_chunk[r.pos + 1] == kOptionalSubstitution;
      id = Le16(m_chunk + r.pos + 2);
      end = r.pos + 6;
    }
  }
  if (!alone) return true;
  const Value* value = nullptr;
  if (id < values.count && !(optional && values.values[id].type == kNull)) {
    value = &values.values[id];
  } else if (!optional) {
    return true;  // the walk that follows reports the missing value
  }
  if (value == nullptr) {  // an optional one of a NULL value or of one the instance lacks
    handled = true;
    return true;
  }
  if ((value->type & kArray) == 0) return true;
  handled = true;
  const Name& name = *element.name;
  // The element once with `item` as its content (none when null).
  auto once = [&](const Value* item) {
    Range a{};
    if (!Spend(kTokenCost + 4 * name.length + (item != nullptr ? item->size : 0),
               element.tokens.pos))
      return false;
    m_visitor->StartElement(name);
    if (!WalkAttributes(element, a, values, depth)) return false;
    m_visitor->StartContent();
    if (item != nullptr) m_visitor->Substitution(*item);
    m_visitor->EndElement(name, false);
    return true;
  };
  bool each = true;
  bool any = false;
  ForEachItem(*value, [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
    const Value item{type, p, static_cast<std::uint32_t>(n)};
    any = true;
    each = each && once(&item);
  });
  if (each && !any) each = once(nullptr);
  return each;
}

bool Walker::LeftOut(std::uint16_t id, const Values& values) {
  return id >= values.count || values.values[id].type == kNull || values.values[id].size == 0;
}

bool Walker::Content(Range& r, const Values& values, int depth) {
  for (;;) {
    if (r.pos >= r.end) return Fail("element not ended", r.pos);
    if (!Spend(kTokenCost, r.pos)) return false;
    if (m_chunk[r.pos] == kEndElement) {
      ++r.pos;
      return true;
    }
    bool handled = false;
    if (!Structure(r, values, depth, handled)) return false;
    if (!handled && !ValuePart(r, values, depth, handled)) return false;
    if (!handled) return Fail("unexpected token in element content", r.pos);
  }
}

// One part of a value: text, a substitution, a reference, CDATA or a
// processing instruction. `handled` is false (and nothing is read) when the
// next token is none of these.
bool Walker::ValuePart(Range& r, const Values& values, int depth, bool& handled) {
  handled = false;
  if (r.pos >= r.end) return true;
  const std::uint32_t at = r.pos;
  const std::uint8_t token = m_chunk[r.pos];
  const std::uint8_t* text;
  std::size_t units;
  Name name;
  switch (token & ~kMore) {
    case kValue:
      if (!Need(r, 2)) return false;
      if (m_chunk[r.pos + 1] != kString) return Fail("value text that is not a string", at);
      r.pos += 2;
      if (!ReadText(r, text, units)) return false;
      m_visitor->Text(text, units);
      break;
    case kNormalSubstitution:
    case kOptionalSubstitution:
      if (token & kMore) return true;  // no such token: not a value part
      if (!Substitution(r, values, depth)) return false;
      break;
    case kCharRef:
      if (!Need(r, 3)) return false;
      m_visitor->CharRef(Le16(m_chunk + r.pos + 1));
      r.pos += 3;
      break;
    case kEntityRef:
      ++r.pos;
      if (!ReadName(r, name)) return false;
      m_visitor->EntityRef(name);
      break;
    case kCData:
      if (m_inAttribute) return Fail("CDATA inside an attribute value", at);
      ++r.pos;
      if (!ReadText(r, text, units)) return false;
      m_visitor->CData(text, units);
      break;
    case kPITarget: {
      if (token & kMore) return true;
      if (m_inAttribute) return Fail("processing instruction inside an attribute value", at);
      ++r.pos;
      if (!ReadName(r, name)) return false;
      text = nullptr;
      units = 0;
      if (r.pos < r.end && m_chunk[r.pos] == kPIData) {
        ++r.pos;
        if (!ReadText(r, text, units)) return false;
      }
      m_visitor->ProcessingInstruction(name, text, units);
      break;
    }
    default:
      return true;
  }
  handled = true;
  return Spend(kTokenCost, at);
}

bool Walker::Substitution(Range& r, const Values& values, int depth) {
  if (!Need(r, 4)) return false;
  const bool optional = m_chunk[r.pos] == kOptionalSubstitution;
  const std::uint16_t id = Le16(m_chunk + r.pos + 1);
  const std::uint32_t at = r.pos;
  r.pos += 4;
  return SubstituteValue(id, optional, at, values, depth);
}

// The value in slot `id` put in place of the substitution at `at`: binary
// XML walked, any other value handed to the visitor.
bool Walker::SubstituteValue(std::uint16_t id, bool optional, std::uint32_t at,
                             const Values& values, int depth) {
  if (id >= values.count) {
    if (optional) return true;
    return Fail("substitution of a value the template instance lacks", at);
  }
  const Value& value = values.values[id];
  if (value.type == kBinXml) {
    if (m_inAttribute) return Fail("binary XML inside an attribute value", at);
    Range nested{static_cast<std::uint32_t>(value.data - m_chunk),
                 static_cast<std::uint32_t>(value.data - m_chunk) + value.size};
    return Document(nested, Values{}, depth + 1);
  }
  if (!Spend(value.size, at)) return false;
  m_visitor->Substitution(value);
  return true;
}

// A template instance: the definition (in place, or earlier in the chunk by
// its offset), then the values it substitutes; the definition's body is
// walked with them.
bool Walker::TemplateInstance(Range& r, int depth) {
  if (depth > kMaxDepth) return Fail("binary XML nested too deeply", r.pos);
  if (!Need(r, 10)) return false;
  const std::uint32_t definition = Le32(m_chunk + r.pos + 6);
  r.pos += 10;
  if (definition > m_chunkSize || m_chunkSize - definition < kTemplateHeader)
    return Fail("template definition outside the chunk", r.pos - 4);
  const std::uint32_t bodySize = Le32(m_chunk + definition + 20);
  const std::uint32_t body = definition + kTemplateHeader;
  if (m_chunkSize - body < bodySize)
    return Fail("template definition outside the chunk", definition);
  if (definition == r.pos) {  // defined in place: the values follow it
    if (!Need(r, kTemplateHeader + bodySize)) return false;
    r.pos += kTemplateHeader + bodySize;
  }
  if (!Need(r, 4)) return false;
  const std::uint32_t count = Le32(m_chunk + r.pos);
  r.pos += 4;
  if (count > (r.end - r.pos) / 4) return Fail("template values outside the record", r.pos - 4);
  std::vector<Value>& slots = m_values[static_cast<std::size_t>(depth)];
  slots.resize(count);
  std::uint32_t data = r.pos + 4 * count;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* descriptor = m_chunk + r.pos + 4 * i;
    const std::uint32_t size = Le16(descriptor);
    if (r.end - data < size) return Fail("template value outside the record", r.pos + 4 * i);
    slots[i] = Value{descriptor[2], m_chunk + data, size};
    data += size;
  }
  r.pos = data;
  if (!Spend(kTokenCost * (1 + count), r.pos)) return false;
  // A template met again inside itself would expand without end.
  for (std::size_t i = 0; i < m_activeTemplates; ++i) {
    if (m_templates[i] == definition) return Fail("template that contains itself", definition);
  }
  m_templates[m_activeTemplates++] = definition;
  const Values instance{slots.data(), count};
  std::uint32_t first = 0, last = 0;
  bool ok;
  if (m_templateMode == Templates::kCompiled &&
      CompiledBody(definition, body, bodySize, first, last)) {
    ok = ReplayDocument(first, last, instance, depth, body);
  } else {
    Range definitionBody{body, body + bodySize};
    ok = Document(definitionBody, instance, depth);
  }
  --m_activeTemplates;
  return ok;
}

}  // namespace msgtool::evtx::detail
