// Template definitions compiled into steps (template_program.h) and the
// walker's replay of them: the compiler reads a body's tokens with the
// walk's checks (binxml.cpp) and gives up where the walk would report
// damage; the replay makes the walk's visitor calls, budget payments,
// depth checks and value-dependent decisions in the walk's order, so that
// a replayed instance is indistinguishable from a walked one.

#include "tools/msgtool/evtx/template_program.h"

namespace msgtool::evtx::detail {
namespace {

using namespace layout;

// The body's tokens read into steps; each function as the walk's of the
// same name, false where the walk fails or meets a template instance.
class Compiler {
 public:
  // Holds a reference to the caller's step vector, so that vector must outlive the Compiler; every
  // read is bounded by `end`, while `chunkSize` is only passed on to NameAt.
  Compiler(const std::uint8_t* chunk, std::uint32_t chunkSize, std::uint32_t end,
           std::vector<Step>& steps)
      : m_chunk(chunk), m_chunkSize(chunkSize), m_end(end), m_steps(steps) {}

  // Reads the body's top-level tokens into steps. An end-of-stream token is recorded and stops the
  // read with success even before m_end, and reaching m_end without one also succeeds; any token
  // it does not compile returns false.
  bool Document(std::uint32_t pos) {
    while (pos < m_end) {
      const std::uint8_t token = m_chunk[pos];
      if (token == kEndOfStream) {
        Add(StepKind::kEndOfStream, pos);
        return true;
      }
      if (token == kFragmentHeader) {
        if (!Need(pos, 4)) return false;
        Add(StepKind::kFragment, pos);
        pos += 4;
      } else if (token == kOpenStartElement || token == (kOpenStartElement | kMore)) {
        if (!Element(pos)) return false;
      } else if (token == kPITarget) {
        // A plain PI target is always either made into a step or rejected by ValuePart, so
        // `handled` needs no check here.
        bool handled = false;
        if (!ValuePart(pos, false, handled)) return false;
      } else {
        return false;  // a template instance (left to the walk), or damage
      }
    }
    return true;
  }

 private:
  // The `pos <= m_end` test comes first so that `m_end - pos` cannot wrap. Example: m_end 100, pos
  // 98, size 4 gives 2 >= 4, which is false.
  bool Need(std::uint32_t pos, std::uint32_t size) const {
    return pos <= m_end && m_end - pos >= size;
  }

  // Returns the step's index rather than a reference, because later push_backs may reallocate
  // m_steps; callers fill fields through m_steps[index].
  std::size_t Add(StepKind kind, std::uint32_t at) {
    Step step;
    step.kind = kind;
    step.at = at;
    m_steps.push_back(step);
    return m_steps.size() - 1;
  }

  // Reads a 4-byte name offset. When the name record starts right after it, the record is inline
  // and is skipped as well; otherwise only the 4 bytes are consumed. `errorAt` is not used here.
  bool ReadName(std::uint32_t& pos, Name& name) {
    std::uint32_t errorAt = 0;
    if (!Need(pos, 4) || !NameAt(m_chunk, m_chunkSize, pos, name, errorAt)) return false;
    pos += 4;
    if (name.offset == pos) {
      if (!Need(pos, NameRecordSize(name))) return false;
      pos += NameRecordSize(name);
    }
    return true;
  }

  // A 16-bit count of UTF-16 units, then 2 * count bytes that the step points into inside the
  // chunk. Example: a count of 3 moves pos by 2 + 6 = 8.
  bool ReadText(std::uint32_t& pos, Step& step) {
    if (!Need(pos, 2)) return false;
    const std::uint32_t count = Le16(m_chunk + pos);
    pos += 2;
    if (!Need(pos, 2 * count)) return false;
    step.text = m_chunk + pos;
    step.units = count;
    step.textAt = pos;
    pos += 2 * count;
    return true;
  }

  // Lays out the element step, then its attribute steps, then its content steps. `content` is the
  // index of the first content step and `next` is the index just past the whole element, so a
  // replay can skip it.
  bool Element(std::uint32_t& pos) {
    const std::uint32_t at = pos;
    const bool listed = (m_chunk[pos] & kMore) != 0;
    if (!Need(pos, 9)) return false;
    pos += ElementHeader(m_chunk, pos, m_end);
    Name name;
    if (!ReadName(pos, name)) return false;
    const std::size_t index = Add(StepKind::kElement, at);
    m_steps[index].name = name;
    m_steps[index].listed = listed;
    m_steps[index].textAt = pos;
    if (!Attributes(pos, listed)) return false;
    // Covers exactly the attribute steps that Attributes just appended, from the step after the
    // element up to the current end.
    m_steps[index].fixedCost = FixedCost(index + 1, m_steps.size());
    // When the content is a lone substitution, the substitution token is read at pos + 1 and its
    // 16-bit id at pos + 2. The close token at pos is still consumed below.
    if (SubstitutionAlone(m_chunk, pos, m_end)) {
      m_steps[index].alone = true;
      m_steps[index].optional = m_chunk[pos + 1] == kOptionalSubstitution;
      m_steps[index].id = Le16(m_chunk + pos + 2);
    }
    // This is set before the close token is read, so an empty element has content equal to next
    // and an empty content range.
    m_steps[index].content = static_cast<std::uint32_t>(m_steps.size());
    if (!Need(pos, 1)) return false;
    if (m_chunk[pos] == kCloseEmptyElement) {
      ++pos;
      m_steps[index].closedEmpty = true;
    } else if (m_chunk[pos] == kCloseStartElement) {
      ++pos;
      if (!Content(pos)) return false;
    } else {
      return false;
    }
    m_steps[index].next = static_cast<std::uint32_t>(m_steps.size());
    return true;
  }

  // What the walk of the attribute steps [first, last) pays when none of
  // them is a substitution (SIZE_MAX when one is): each as the replay pays.
  std::size_t FixedCost(std::size_t first, std::size_t last) const {
    // Worked example: an attribute whose name has 5 units, with one text of 3 units, costs
    // (kTokenCost + 10) + (6 + kTokenCost). Any substitution, CData or processing-instruction step
    // makes the result SIZE_MAX.
    std::size_t cost = 0;
    for (std::size_t i = first; i < last; ++i) {
      const Step& step = m_steps[i];
      switch (step.kind) {
        case StepKind::kAttribute:
          cost += kTokenCost + 2 * step.name.length;
          break;
        case StepKind::kText:
          cost += 2 * step.units + kTokenCost;
          break;
        case StepKind::kCharRef:
          cost += kTokenCost;
          break;
        case StepKind::kEntityRef:
          cost += 2 * step.name.length + kTokenCost;
          break;
        default:
          return SIZE_MAX;
      }
    }
    return cost;
  }

  // Attributes exist only when the element token carries kMore. The 4 bytes skipped first precede
  // the attribute tokens, and each attribute token is matched with its kMore bit masked off.
  bool Attributes(std::uint32_t& pos, bool listed) {
    if (!listed) return true;
    if (!Need(pos, 4)) return false;
    pos += 4;
    while (pos < m_end && (m_chunk[pos] & ~kMore) == kAttribute) {
      const std::uint32_t at = pos++;
      Name name;
      if (!ReadName(pos, name)) return false;
      const std::size_t index = Add(StepKind::kAttribute, at);
      m_steps[index].name = name;
      // An attribute whose whole value is one optional substitution is marked, and that
      // substitution's id is read at pos + 1.
      if (OptionalAlone(m_chunk, pos, m_end)) {
        m_steps[index].alone = true;
        m_steps[index].id = Le16(m_chunk + pos + 1);
      }
      // Keeps taking value parts until ValuePart handles none. That happens at a token it does not
      // take, or at a substitution or PI token carrying kMore.
      for (bool handled = true; handled;) {
        if (!ValuePart(pos, true, handled)) return false;
      }
      m_steps[index].next = static_cast<std::uint32_t>(m_steps.size());
    }
    return true;
  }

  // Unlike Document, running out of bytes before the end-element token is a failure. The end token
  // is always recorded, and it is what stops ReplayItems for this content.
  bool Content(std::uint32_t& pos) {
    for (;;) {
      if (pos >= m_end) return false;
      const std::uint8_t token = m_chunk[pos];
      if (token == kEndElement) {
        Add(StepKind::kEndElement, pos++);
        return true;
      }
      if (token == kFragmentHeader) {
        if (!Need(pos, 4)) return false;
        Add(StepKind::kFragment, pos);
        pos += 4;
        continue;
      }
      if (token == kOpenStartElement || token == (kOpenStartElement | kMore)) {
        if (!Element(pos)) return false;
        continue;
      }
      bool handled = false;
      if (token == kTemplateInstance || !ValuePart(pos, false, handled) || !handled) return false;
    }
  }

  // Turns one value token into one step. It returns true with `handled` false for a token it
  // leaves to the caller, and false for bytes it cannot read.
  bool ValuePart(std::uint32_t& pos, bool inAttribute, bool& handled) {
    handled = false;
    if (pos >= m_end) return true;
    const std::uint32_t at = pos;
    const std::uint8_t token = m_chunk[pos];
    Step step;
    step.at = at;
    switch (token & ~kMore) {
      case kValue:
        // Only a value of string type is compiled; any other value type stops compilation.
        if (!Need(pos, 2) || m_chunk[pos + 1] != kString) return false;
        pos += 2;
        step.kind = StepKind::kText;
        if (!ReadText(pos, step)) return false;
        break;
      case kNormalSubstitution:
      case kOptionalSubstitution:
        // With kMore set, the token is left unhandled, which also ends an attribute's value.
        if (token & kMore) return true;
        if (!Need(pos, 4)) return false;
        step.kind = StepKind::kSubstitution;
        step.optional = token == kOptionalSubstitution;
        step.id = Le16(m_chunk + pos + 1);
        // A substitution step consumes 4 bytes: the token, the 16-bit id at pos + 1, and one more
        // byte.
        pos += 4;
        break;
      case kCharRef:
        if (!Need(pos, 3)) return false;
        step.kind = StepKind::kCharRef;
        step.id = Le16(m_chunk + pos + 1);
        pos += 3;
        break;
      case kEntityRef:
        ++pos;
        step.kind = StepKind::kEntityRef;
        if (!ReadName(pos, step.name)) return false;
        break;
      case kCData:
        if (inAttribute) return false;
        ++pos;
        step.kind = StepKind::kCData;
        if (!ReadText(pos, step)) return false;
        break;
      case kPITarget:
        if (token & kMore) return true;
        if (inAttribute) return false;
        ++pos;
        step.kind = StepKind::kProcessingInstruction;
        if (!ReadName(pos, step.name)) return false;
        if (pos < m_end && m_chunk[pos] == kPIData) {
          ++pos;
          if (!ReadText(pos, step)) return false;
        }
        break;
      default:
        return true;
    }
    m_steps.push_back(step);
    handled = true;
    return true;
  }

  const std::uint8_t* m_chunk;
  std::uint32_t m_chunkSize;
  std::uint32_t m_end;
  std::vector<Step>& m_steps;
};

}  // namespace

// On failure, the steps appended so far stay in `steps`; CompiledBody removes them.
bool CompileBody(const std::uint8_t* chunk, std::uint32_t chunkSize, std::uint32_t begin,
                 std::uint32_t end, std::vector<Step>& steps) {
  return Compiler(chunk, chunkSize, end, steps).Document(begin);
}

// Keeps one Program per definition offset. A body is compiled only the first time its definition
// is seen, and only while `allowance` covers bodySize. The allowance is spent even when
// compilation fails, and a failed or skipped definition is never tried again.
bool Walker::CompiledBody(std::uint32_t definition, std::uint32_t body, std::uint32_t bodySize,
                          std::uint32_t& first, std::uint32_t& last) {
  Programs& programs = *m_programs;
  const auto [found, fresh] = programs.byDefinition.try_emplace(definition);
  Program& program = found->second;
  if (fresh && bodySize <= programs.allowance) {
    programs.allowance -= bodySize;
    const std::size_t start = programs.steps.size();
    if (CompileBody(m_chunk, m_chunkSize, body, body + bodySize, programs.steps)) {
      program = Program{static_cast<std::uint32_t>(start),
                        static_cast<std::uint32_t>(programs.steps.size()), true};
    } else {
      // Drops the partial steps so that a failed body leaves nothing behind in programs.steps.
      programs.steps.resize(start);
    }
  }
  first = program.first;
  last = program.last;
  return program.compiled;
}

// The steps may grow while they are replayed (a value of binary XML walked
// meets another template): they are read by index, never held across a
// call that walks.

bool Walker::ReplayDocument(std::uint32_t first, std::uint32_t last, const Values& values,
                            int depth, std::uint32_t at) {
  if (depth > kMaxDepth) return Fail("binary XML nested too deeply", at);
  return ReplayItems(first, last, values, depth);
}

// The steps of one level from `i`: up to the end of a document or element
// (its step consumed) or to `last`. The walk's Document and Content loops
// in one, since a compiled body holds neither's end token in the other.
bool Walker::ReplayItems(std::uint32_t& i, std::uint32_t last, const Values& values, int depth) {
  // Each step pays kTokenCost before it is handled. Element steps move `i` through ReplayElement
  // (to `next`); value parts advance it here.
  while (i < last) {
    const Step& step = m_programs->steps[i];
    if (!Spend(kTokenCost, step.at)) return false;
    switch (step.kind) {
      case StepKind::kEndOfStream:
      case StepKind::kEndElement:
        // The end step is consumed, so the caller resumes after it.
        ++i;
        return true;
      case StepKind::kFragment:
        ++i;
        break;
      case StepKind::kElement:
        if (!ReplayElement(i, values, depth + 1)) return false;
        break;
      default:
        if (!ReplayValuePart(i++, values, depth)) return false;
        break;
    }
  }
  return true;
}

bool Walker::ReplayElement(std::uint32_t& i, const Values& values, int depth) {
  // The step is copied rather than referenced, because rendering or substitutions may grow
  // programs.steps and move it.
  const Step step = m_programs->steps[i];
  if (depth > kMaxDepth) return Fail("binary XML nested too deeply", step.at);
  if (!Spend(2 * 2 * step.name.length, step.name.offset)) return false;
  // In the rendered shape, RenderedElement may produce the whole element itself; if it does,
  // replay skips to `next`.
  if (m_shape == Shape::kRendered) {
    bool handled = false;
    std::uint32_t end = 0;
    const Attributed element{&step.name, Range{step.textAt, 0}, step.listed, true,
                             i + 1,      step.content,          step.alone,  step.optional,
                             step.id,    step.fixedCost};
    if (!RenderedElement(element, values, depth, end, handled)) return false;
    if (handled) {
      i = step.next;
      return true;
    }
  }
  m_visitor->StartElement(step.name);
  if (!ReplayAttributes(i + 1, step.content, values, depth)) return false;
  if (step.closedEmpty) {
    m_visitor->EndElement(step.name, true);
  } else {
    m_visitor->StartContent();
    std::uint32_t content = step.content;
    // UINT32_MAX bounds nothing here: the content ends at the end-element step that Content always
    // compiles.
    if (!ReplayItems(content, UINT32_MAX, values, depth)) return false;
    m_visitor->EndElement(step.name, false);
  }
  i = step.next;
  return true;
}

bool Walker::ReplayAttributes(std::uint32_t first, std::uint32_t last, const Values& values,
                              int depth) {
  for (std::uint32_t i = first; i < last;) {
    const Step& attribute = m_programs->steps[i];
    // `next` is taken before any call that may grow the steps.
    const std::uint32_t next = attribute.next;
    // The token and name costs are paid before LeftOut is checked, so a left-out attribute still
    // pays them.
    if (!Spend(kTokenCost, attribute.at) ||
        !Spend(2 * attribute.name.length, attribute.name.offset))
      return false;
    if (attribute.alone && LeftOut(attribute.id, values)) {
      i = next;
      continue;
    }
    m_visitor->Attribute(attribute.name);
    m_inAttribute = true;
    for (++i; i < next; ++i) {
      if (!ReplayValuePart(i, values, depth)) return false;
    }
    m_inAttribute = false;
    m_visitor->AttributeEnd();
  }
  return true;
}

bool Walker::ReplayValuePart(std::uint32_t i, const Values& values, int depth) {
  const Step& step = m_programs->steps[i];
  const std::uint32_t at = step.at;
  switch (step.kind) {
    case StepKind::kText:
      if (!Spend(2 * step.units, step.textAt)) return false;
      m_visitor->Text(step.text, step.units);
      break;
    case StepKind::kSubstitution:
      // May walk binary XML: `step` is not read after it.
      if (!SubstituteValue(step.id, step.optional, at, values, depth)) return false;
      break;
    case StepKind::kCharRef:
      m_visitor->CharRef(step.id);
      break;
    case StepKind::kEntityRef:
      if (!Spend(2 * step.name.length, step.name.offset)) return false;
      m_visitor->EntityRef(step.name);
      break;
    case StepKind::kCData:
      if (!Spend(2 * step.units, step.textAt)) return false;
      m_visitor->CData(step.text, step.units);
      break;
    default:  // a processing instruction
      if (!Spend(2 * step.name.length, step.name.offset)) return false;
      if (step.text != nullptr && !Spend(2 * step.units, step.textAt)) return false;
      m_visitor->ProcessingInstruction(step.name, step.text, step.units);
      break;
  }
  // Every value part pays kTokenCost after its own costs. Those reached through ReplayItems have
  // already paid one before.
  return Spend(kTokenCost, at);
}

}  // namespace msgtool::evtx::detail
