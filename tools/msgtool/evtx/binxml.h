// The binary XML of a record walked token by token, with its templates
// expanded and its substitution values put in place, for a visitor that
// sees the document as XML parts. Markup where XML cannot hold it (an
// element, CDATA or a processing instruction in an attribute value) is
// damage. Every offset is checked against the chunk
// and every step against a budget: damaged data ends the walk with a reason,
// never reads outside the chunk, recurses without bound or loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/msgtool/evtx/values.h"

namespace msgtool::evtx::detail {

// An element, attribute, entity or processing-instruction name: UTF-16LE
// units in the chunk.
struct Name {
  const std::uint8_t* text = nullptr;
  std::size_t length = 0;    // in UTF-16 units
  std::uint32_t offset = 0;  // of the name's record in the chunk
};

class Visitor {
 public:
  virtual ~Visitor() = default;
  virtual void StartElement(const Name& name) = 0;
  // An attribute's name; its value parts follow, then AttributeEnd.
  virtual void Attribute(const Name& name) = 0;
  virtual void AttributeEnd() = 0;
  // The end of a start tag that has content ('>').
  virtual void StartContent() = 0;
  // The end of the element: '/>' when `empty`, the end tag otherwise.
  virtual void EndElement(const Name& name, bool empty) = 0;
  // Value parts, in an attribute or in content.
  virtual void Text(const std::uint8_t* utf16, std::size_t units) = 0;
  virtual void Substitution(const Value& value) = 0;  // never binary XML: that is walked
  virtual void CharRef(std::uint16_t unit) = 0;
  virtual void EntityRef(const Name& name) = 0;
  virtual void CData(const std::uint8_t* utf16, std::size_t units) = 0;
  virtual void ProcessingInstruction(const Name& target, const std::uint8_t* utf16,
                                     std::size_t units) = 0;
};

// How the walk hands over an element whose content is one substitution.
enum class Shape : std::uint8_t {
  // As stored: the element once, its value (an array whole, a NULL value
  // as nothing) as one substitution. The fields read it so.
  kStored,
  // As the platform renders it: the element left out when the
  // substitution is an optional one of a NULL value or of one the instance
  // lacks (a normal one keeps it, empty), written once per item when the
  // value is an array (each item a substitution of its own; an array of no
  // items gives the element once, empty).
  kRendered,
};

// Bounds on one record's walk.
constexpr int kMaxDepth = 48;  // elements, templates and nested binary XML, together
// The fuzz target (fuzz/evtx_fuzzer.cpp) walks with the two expansion bounds
// below a sixteenth of the tool's, so that an input that reaches them costs
// it milliseconds, not seconds.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr std::size_t kBoundsShift = 4;
#else
constexpr std::size_t kBoundsShift = 0;
#endif
// Token, value and name bytes one record may expand to: a template that uses
// its values many times, or templates that use each other, end there. A
// name is paid for each time it is written (an element's twice: its start
// and end tags).
constexpr std::size_t kMaxExpansion = (std::size_t{8} << 20) >> kBoundsShift;
// The same bytes all the walks of one chunk's records may expand to
// together, the fields' walk and each walk for the XML: a chunk of many
// records that each stay under kMaxExpansion ends there too. What a chunk
// gives is so bounded whatever it holds: the output is at most a few bytes
// for each byte paid (a value's text, its escapes, the separators of an
// array's items). The public sample logs use under one MiB a chunk.
constexpr std::size_t kMaxChunkExpansion = (std::size_t{32} << 20) >> kBoundsShift;

// How the walk expands the template definitions it meets.
enum class Templates : std::uint8_t {
  // Each definition compiled once per chunk (template_program.h) and
  // replayed with each instance's values: the same visitor calls, damage
  // reasons, offsets and budget as the walk of its tokens.
  kCompiled,
  // Each instance walks its definition's tokens afresh (the fuzz target
  // compares the two on every input).
  kWalked,
};

struct Programs;

class Walker {
 public:
  explicit Walker(Templates templates = Templates::kCompiled);
  ~Walker();
  // Walks the binary XML in [begin, end) of `chunk` (`chunkSize` bytes;
  // offsets in the data are relative to the chunk). Returns false when the
  // data is damaged, with Error() and ErrorOffset() saying what and where;
  // the visitor has then seen part of the document.
  bool Walk(const std::uint8_t* chunk, std::size_t chunkSize, std::uint32_t begin,
            std::uint32_t end, Visitor& visitor, Shape shape = Shape::kStored);
  const char* Error() const { return m_error != nullptr ? m_error : "binary XML damaged"; }
  std::uint32_t ErrorOffset() const { return m_errorOffset; }

  // A new chunk's budget (kMaxChunkExpansion) for the walks that follow,
  // and its templates compiled afresh: call it before the first walk of
  // every chunk.
  void StartChunk();
  // Whether the last walk ended because the chunk's budget was spent: every
  // walk of the chunk's records ends so from then on.
  bool ChunkSpent() const { return m_chunkSpent; }

 private:
  struct Range {
    std::uint32_t pos;
    std::uint32_t end;
  };
  struct Values {
    const Value* values = nullptr;
    std::uint32_t count = 0;
  };

  bool Fail(const char* what, std::uint32_t offset);
  bool Need(const Range& r, std::uint32_t size);
  bool Spend(std::size_t cost, std::uint32_t offset) {
    if (cost > m_budget) return OverBudget(offset);
    m_budget -= cost;
    return true;
  }
  bool OverBudget(std::uint32_t offset);
  bool Document(Range& r, const Values& values, int depth);
  bool Element(Range& r, const Values& values, int depth);
  bool Attributes(Range& r, const Values& values, int depth, bool listed);
  // An element's attribute list, as tokens (the walk) or as steps (the
  // replay), and for the replay whether its content is one substitution
  // alone (the walk reads that after the attributes).
  struct Attributed {
    const Name* name;
    Range tokens;
    bool listed;
    bool replayed;
    std::uint32_t first, last;
    bool alone, optional;
    std::uint16_t id;
    // What walking the attributes costs when no value changes it (none is
    // a substitution); SIZE_MAX otherwise and for the walk.
    std::size_t fixedCost;
  };
  bool WalkAttributes(const Attributed& element, Range& tokens, const Values& values, int depth);
  bool RenderedElement(const Attributed& element, const Values& values, int depth,
                       std::uint32_t& end, bool& handled);
  bool Content(Range& r, const Values& values, int depth);
  bool Structure(Range& r, const Values& values, int depth, bool& handled);
  bool ValuePart(Range& r, const Values& values, int depth, bool& handled);
  bool TemplateInstance(Range& r, int depth);
  bool Substitution(Range& r, const Values& values, int depth);
  // Reads a name and pays for `uses` writings of it.
  bool ReadName(Range& r, Name& name, std::size_t uses = 1);
  bool ReadText(Range& r, const std::uint8_t*& text, std::size_t& units);
  // Whether an attribute whose value is an optional substitution alone is
  // left out for the value in slot `id`.
  static bool LeftOut(std::uint16_t id, const Values& values);
  bool SubstituteValue(std::uint16_t id, bool optional, std::uint32_t at, const Values& values,
                       int depth);

  // The compiled form's side (template_program.cpp): the steps of the
  // definition at `definition` (compiled at its first use in the chunk),
  // and their replay, each part as the walk's function of the same name
  // (ReplayItems: the loops of Document and Content).
  bool CompiledBody(std::uint32_t definition, std::uint32_t body, std::uint32_t bodySize,
                    std::uint32_t& first, std::uint32_t& last);
  bool ReplayDocument(std::uint32_t first, std::uint32_t last, const Values& values, int depth,
                      std::uint32_t at);
  bool ReplayElement(std::uint32_t& i, const Values& values, int depth);
  bool ReplayAttributes(std::uint32_t first, std::uint32_t last, const Values& values, int depth);
  bool ReplayItems(std::uint32_t& i, std::uint32_t last, const Values& values, int depth);
  bool ReplayValuePart(std::uint32_t i, const Values& values, int depth);

  const std::uint8_t* m_chunk = nullptr;
  std::uint32_t m_chunkSize = 0;
  Visitor* m_visitor = nullptr;
  Shape m_shape = Shape::kStored;
  Templates m_templateMode;
  std::unique_ptr<Programs> m_programs;  // of the chunk walked
  std::size_t m_budget = 0;              // of the walk: the record's, or what the chunk has left
  std::size_t m_chunkBudget = kMaxChunkExpansion;
  bool m_chunkLimited = false;  // m_budget is what the chunk has left
  bool m_chunkSpent = false;
  const char* m_error = nullptr;
  std::uint32_t m_errorOffset = 0;
  // The values of the template instance at each depth, reused from record
  // to record.
  std::vector<std::vector<Value>> m_values;
  // The definitions of the templates being expanded, outermost first (at
  // most one per depth).
  std::uint32_t m_templates[kMaxDepth + 2] = {};
  std::size_t m_activeTemplates = 0;
  // An attribute's value is being read: text, substitutions and references
  // only (no element, CDATA or processing instruction: XML has no form for
  // them there).
  bool m_inAttribute = false;
};

}  // namespace msgtool::evtx::detail
