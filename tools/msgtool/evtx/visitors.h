// The two readers of a record's binary XML: the fields an event viewer shows
// (FieldCollector, run on every record) and the XML as the platform renders
// it (XmlWriter, run on request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "tools/msgtool/evtx/binxml.h"
#include "tools/msgtool/evtx/evtx.h"
#include "tools/msgtool/evtx/names.h"
#include "tools/msgtool/evtx/text.h"

namespace msgtool::evtx::detail {

// Array values in attributes and beside other content are written item by
// item, separated by this.
constexpr char kArraySeparator[] = ", ";

// A value as text, appended: UTF-16 for the fields, UTF-8 for the XML.
// Returns false for a value too short for its type.
bool AppendValue(const Value& value, std::u16string& out, std::string& scratch);
bool AppendValue(const Value& value, Escape escape, std::string& out);

class FieldCollector final : public Visitor {
 public:
  // Clears the fields of `event` (keeping its buffers) for a new record of
  // the chunk whose names `names` caches.
  void Start(Event& event, NameCache& names);
  // Completes the fields once the walk is over.
  void Finish();

  void StartElement(const Name& name) override;
  void Attribute(const Name& name) override;
  void AttributeEnd() override;
  void StartContent() override {}
  void EndElement(const Name& name, bool empty) override;
  void Text(const std::uint8_t* utf16, std::size_t units) override;
  void Substitution(const Value& value) override;
  void CharRef(std::uint16_t unit) override;
  void EntityRef(const Name& name) override;
  void CData(const std::uint8_t* utf16, std::size_t units) override;
  void ProcessingInstruction(const Name&, const std::uint8_t*, std::size_t) override {}

 public:  // the tables of known elements and attributes use them
  // The element being read: one of the list (names.h), none open (kRoot),
  // one the fields do not come from (kOther), or one below UserData.
  enum class Element : std::uint8_t {
    kRoot,
    kOther,
#define MSGTOOL_EVTX_ELEMENT(name, ...) k##name,
    MSGTOOL_EVTX_FIELD_ELEMENTS(MSGTOOL_EVTX_ELEMENT)
#undef MSGTOOL_EVTX_ELEMENT
        kUserValue,
  };
  // The attribute being read: one of the list's, or none of them.
  enum class Field : std::uint8_t {
    kNone,
#define MSGTOOL_EVTX_FIELD(name, element, field) k##field,
    MSGTOOL_EVTX_FIELD_ATTRIBUTES(MSGTOOL_EVTX_FIELD)
#undef MSGTOOL_EVTX_FIELD
  };
  struct Frame {
    Element element;
    bool hasChild;
  };

 private:
  Element ElementOf(const Name& name);
  Element Parent() const;  // the innermost open element
  // Where a value part goes: the attribute's field, the element's text
  // (which then holds a value), or nowhere.
  std::u16string* Capture();
  // m_text as the next insertion string, named m_itemName; `value`: false
  // for an item without a value, which stands as an empty string only
  // where a later item has one.
  void AddString(bool value = true);
  // Whether the value part being read goes to a number field.
  bool NumberField() const;
  // Sets a number field from m_number, or else from m_text.
  template <typename Target>
  void TakeNumber(Target& field);

  Event* m_event = nullptr;
  NameCache* m_names = nullptr;
  Frame m_stack[kMaxDepth + 2];
  int m_depth = 0;
  Field m_field = Field::kNone;
  bool m_capturing = false;
  bool m_inAttribute = false;  // an attribute's value is being read
  bool m_arrayDone = false;    // the element's array value gave its strings
  bool m_valued = false;       // the element holds a value (anything but a NULL one)
  std::u16string m_text;       // the text of the element or attribute being read
  // A number field's value while it is all the field has read (m_text
  // empty): taken as a number, written as text only when more follows.
  Value m_number;
  bool m_hasNumber = false;
  std::u16string m_itemName;  // the name of the insertion string being read
  std::string m_scratch;
  std::size_t m_strings = 0;
  std::size_t m_kept = 0;  // the strings up to the last one with a value
  // Strings and names of earlier records, for their buffers.
  std::vector<std::u16string> m_spare;
  std::optional<std::uint64_t> m_time;  // TimeCreated@SystemTime as a time value
  std::uint8_t m_guid[16] = {};         // the last provider GUID, and as text
  std::u16string m_guidText;
};

// Writes the event's XML: well-formed XML 1.0 whatever the log holds, and,
// for a log the platform wrote, as the platform renders it. Names are
// written by common/xml_text.h's rule (a name that is no XML Name gets its
// unfit characters encoded), CDATA sections split at "]]>", processing
// instructions kept apart from the declaration; an entity reference other
// than XML's five (amp lt gt quot apos) is written as the text "&name;"; an
// attribute whose name its element already has is left out (the first
// stands). Markup inside an attribute value is damage the walker reports.
// It is walked with Shape::kRendered: an element filled by an optional NULL
// value is left out, one filled by an array repeated once per item.
class XmlWriter final : public Visitor {
 public:
  // `lastChildren`: XML written as the last children of the root element.
  XmlWriter(std::string& out, NameCache& names, std::string_view lastChildren = {})
      : m_out(out), m_names(names), m_lastChildren(lastChildren) {}
  // Ends what a walk stopped early (at its budget) left open: the
  // attribute, the start tag and the elements, the last children in the
  // root as ever. The XML is then well-formed, cut where the walk stopped.
  // Where the walk wrote no element (a record of none, or one cut before
  // its first), an Event element holding the last children alone.
  void Close();
  void StartElement(const Name& name) override;
  void Attribute(const Name& name) override;
  void AttributeEnd() override;
  void StartContent() override;
  void EndElement(const Name& name, bool empty) override;
  void Text(const std::uint8_t* utf16, std::size_t units) override;
  void Substitution(const Value& value) override;
  void CharRef(std::uint16_t unit) override;
  void EntityRef(const Name& name) override;
  void CData(const std::uint8_t* utf16, std::size_t units) override;
  void ProcessingInstruction(const Name& target, const std::uint8_t* utf16,
                             std::size_t units) override;

 private:
  // Whether the element being started has an attribute of this name
  // already; records it if not.
  bool Repeated(const std::string& name);

  std::string& m_out;
  NameCache& m_names;
  std::string_view m_lastChildren;
  std::size_t m_depth = 0;     // elements open
  Name m_open[kMaxDepth + 2];  // their names, outermost first
  bool m_inTag = false;        // a start tag is being written
  bool m_rooted = false;       // an element was written
  Escape m_escape = Escape::kContent;
  // The attribute names of the start tag being written: the first few in
  // a list, all of them in a set once there are more.
  static constexpr std::size_t kListed = 8;
  std::string m_listed[kListed];
  std::size_t m_attributes = 0;
  std::unordered_set<std::string> m_named;
  std::size_t m_attributeStart = 0;  // where the attribute being written starts
  bool m_leftOut = false;            // the attribute is a repeat: AttributeEnd takes it out
};

}  // namespace msgtool::evtx::detail
