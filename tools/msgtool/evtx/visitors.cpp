// The two readers of a record's binary XML (visitors.h): FieldCollector,
// which keeps the fields an event viewer shows and the event data's strings,
// and XmlWriter, which writes the event's XML as the platform renders it.

#include "tools/msgtool/evtx/visitors.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>

#include "common/utf8.h"
#include "common/xml_text.h"
#include "tools/msgtool/evtx/file_time.h"
#include "tools/msgtool/evtx/format_layout.h"
#include "tools/msgtool/evtx/text.h"

namespace msgtool::evtx::detail {
namespace {

using namespace layout;

// The units of a UTF-16 string value without its terminating zeros.
std::size_t StringUnits(const std::uint8_t* data, std::size_t size) {
  std::size_t units = size / 2;
  while (units > 0 && (data[2 * units - 2] | data[2 * units - 1]) == 0) --units;
  return units;
}

std::size_t AnsiSize(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  return size;
}

// Writes a value with `scalar(type, data, size)`, array items one by one
// with `separator()` between them.
template <typename Scalar, typename Separator>
bool AppendValueWith(const Value& value, Scalar&& scalar, Separator&& separator) {
  if (value.type & kArray) {
    bool first = true;
    bool ok = true;
    const bool split =
        ForEachItem(value, [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
          if (!first) separator();
          first = false;
          ok = scalar(type, p, n) && ok;
        });
    return split && ok;
  }
  return scalar(value.type, value.data, value.size);
}

// A decimal number of at most `max`; false for anything else.
bool ParseNumber(std::u16string_view text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - u'0');
    if (value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The number type of a field, optional or not.
template <typename T>
struct NumberOf {
  using type = T;
};
template <typename T>
struct NumberOf<std::optional<T>> {
  using type = T;
};

// A decimal field: set when the text is a number its type holds, else left
// as it is.
template <typename Field>
void SetNumber(std::u16string_view text, Field& field) {
  using T = typename NumberOf<Field>::type;
  std::uint64_t value;
  if (ParseNumber(text, std::numeric_limits<T>::max(), value)) field = static_cast<T>(value);
}

// A hexadecimal number written 0x and up to 16 digits; false for anything else.
bool ParseHex(std::u16string_view text, std::uint64_t& value) {
  if (text.size() < 3 || text.size() > 18 || text[0] != u'0' ||
      (text[1] != u'x' && text[1] != u'X'))
    return false;
  value = 0;
  for (char16_t c : text.substr(2)) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<unsigned>(c - u'0');
    } else if (c >= u'a' && c <= u'f') {
      digit = static_cast<unsigned>(c - u'a' + 10);
    } else if (c >= u'A' && c <= u'F') {
      digit = static_cast<unsigned>(c - u'A' + 10);
    } else {
      return false;
    }
    value = (value << 4) | digit;
  }
  return true;
}

// The number an unsigned or hexadecimal integer value's text states
// (AppendScalarText: decimal, or 0x and hex digits), read from the value
// itself; false for any other value, whose text is read instead.
bool IntegerOf(const Value& value, std::uint64_t& number, bool& hex) {
  const std::size_t need = FixedSize(value.type, value.size);
  if (need == 0 || value.size < need) return false;
  const std::uint8_t* p = value.data;
  hex = value.type == kHexInt32 || value.type == kHexInt64;
  switch (value.type) {
    case kUInt8:
      number = p[0];
      return true;
    case kUInt16:
      number = Le16(p);
      return true;
    case kUInt32:
    case kHexInt32:
      number = Le32(p);
      return true;
    case kUInt64:
    case kHexInt64:
      number = Le64(p);
      return true;
    default:
      return false;
  }
}

// XML's predefined entities: the only references a document without a
// DTD, as the event's XML is, may hold.
struct PredefinedEntity {
  std::string_view name;
  char16_t unit;
};
constexpr PredefinedEntity kPredefinedEntities[] = {
    {"amp", u'&'}, {"lt", u'<'}, {"gt", u'>'}, {"quot", u'"'}, {"apos", u'\''}};

const PredefinedEntity* PredefinedEntityOf(const Name& name) {
  for (const PredefinedEntity& entity : kPredefinedEntities) {
    if (NameIs(name.text, name.length, entity.name)) return &entity;
  }
  return nullptr;
}

}  // namespace

bool AppendValue(const Value& value, std::u16string& out, std::string& scratch) {
  return AppendValueWith(
      value,
      [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        if (type == kString) {
          AppendUtf16(p, StringUnits(p, n), out);
          return true;
        }
        if (type == kAnsiString) {
          for (std::size_t i = 0, size = AnsiSize(p, n); i < size; ++i) out += char16_t{p[i]};
          return true;
        }
        scratch.clear();
        const bool ok = AppendScalarText(type, p, n, scratch);
        // ASCII widened a block at a time, appended without a zero fill.
        char16_t block[64];
        for (std::size_t i = 0; i < scratch.size();) {
          std::size_t count = 0;
          for (; count < std::size(block) && i < scratch.size(); ++count, ++i)
            block[count] = static_cast<char16_t>(static_cast<unsigned char>(scratch[i]));
          out.append(block, count);
        }
        return ok;
      },
      [&out] {
        for (const char* s = kArraySeparator; *s; ++s) out += static_cast<char16_t>(*s);
      });
}

bool AppendValue(const Value& value, Escape escape, std::string& out) {
  return AppendValueWith(
      value,
      [&](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        if (type == kString) {
          AppendUtf8(p, StringUnits(p, n), escape, out);
          return true;
        }
        if (type == kAnsiString) {
          AppendLatin1Utf8(p, AnsiSize(p, n), escape, out);
          return true;
        }
        return AppendScalarText(type, p, n, out);
      },
      [&out] { out += kArraySeparator; });
}

// FieldCollector

void FieldCollector::Start(Event& event, NameCache& names) {
  m_event = &event;
  m_names = &names;
  event.eventRecordId.reset();
  event.provider.clear();
  event.providerGuid.clear();
  event.source.clear();
  event.id = 0;
  event.qualifiers.reset();
  event.level.reset();
  event.channel.clear();
  event.computer.clear();
  event.created.reset();
  event.task.reset();
  event.opcode.reset();
  event.keywords.reset();
  event.user.clear();
  event.processId.reset();
  event.threadId.reset();
  event.binary.clear();
  event.processingError.reset();
  m_strings = 0;
  m_kept = 0;
  m_depth = 0;
  m_field = Field::kNone;
  m_capturing = false;
  m_inAttribute = false;
  m_text.clear();
  m_hasNumber = false;
  m_time.reset();
}

void FieldCollector::Finish() {
  Event& e = *m_event;
  // Items without a value after the last with one give no strings; strings
  // beyond this record's count keep their buffers for later ones.
  for (std::vector<std::u16string>* list : {&e.strings, &e.names}) {
    while (list->size() > m_kept) {
      m_spare.push_back(std::move(list->back()));
      list->pop_back();
    }
  }
  if (e.source.empty()) e.source = e.provider;
}

FieldCollector::Element FieldCollector::Parent() const {
  return m_depth > 0 && m_depth <= kMaxDepth + 2 ? m_stack[m_depth - 1].element : Element::kOther;
}

// Which element the fields come from: by its parent and its name.
constexpr struct {
  FieldCollector::Element parent;
  KnownName name;
  FieldCollector::Element element;
} kElements[] = {
#define MSGTOOL_EVTX_ELEMENT(name, parent, text) \
  {FieldCollector::Element::k##parent, KnownName::k##name, FieldCollector::Element::k##name},
    MSGTOOL_EVTX_FIELD_ELEMENTS(MSGTOOL_EVTX_ELEMENT)
#undef MSGTOOL_EVTX_ELEMENT
};

// Which attribute a field comes from: by its element and its name.
constexpr struct {
  FieldCollector::Element element;
  KnownName name;
  FieldCollector::Field field;
} kAttributes[] = {
#define MSGTOOL_EVTX_ATTRIBUTE(name, element, field) \
  {FieldCollector::Element::k##element, KnownName::k##name, FieldCollector::Field::k##field},
    MSGTOOL_EVTX_FIELD_ATTRIBUTES(MSGTOOL_EVTX_ATTRIBUTE)
#undef MSGTOOL_EVTX_ATTRIBUTE
};

FieldCollector::Element FieldCollector::ElementOf(const Name& name) {
  const Element parent = m_depth == 0 ? Element::kRoot : Parent();
  // Every element below UserData is a value, or holds values.
  if (parent == Element::kUserData || parent == Element::kUserValue) return Element::kUserValue;
  const KnownName known = m_names->Get(name).known;
  for (const auto& entry : kElements) {
    if (entry.parent == parent && entry.name == known) return entry.element;
  }
  return Element::kOther;
}

// Whether the text of an element is a field, by Element.
constexpr bool kCaptured[] = {
    false,  // kRoot
    false,  // kOther
#define MSGTOOL_EVTX_ELEMENT(name, parent, text) text,
    MSGTOOL_EVTX_FIELD_ELEMENTS(MSGTOOL_EVTX_ELEMENT)
#undef MSGTOOL_EVTX_ELEMENT
        true,  // kUserValue
};
static_assert(std::size(kCaptured) ==
              static_cast<std::size_t>(FieldCollector::Element::kUserValue) + 1);

void FieldCollector::StartElement(const Name& name) {
  const Element element = ElementOf(name);
  if (m_depth > 0 && m_depth <= kMaxDepth + 2) m_stack[m_depth - 1].hasChild = true;
  if (m_depth < kMaxDepth + 2) m_stack[m_depth] = Frame{element, false};
  ++m_depth;
  m_arrayDone = false;
  m_valued = false;
  m_capturing = kCaptured[static_cast<std::size_t>(element)];
  m_text.clear();
  m_hasNumber = false;
  if (element == Element::kData) m_itemName.clear();
  if (element == Element::kUserValue) {
    m_itemName.clear();
    AppendUtf16(name.text, name.length, m_itemName);
  }
  if (element == Element::kProcessingErrorData) m_event->processingError.emplace();
}

void FieldCollector::Attribute(const Name& name) {
  const Element element = Parent();
  m_field = Field::kNone;
  if (element != Element::kOther && element != Element::kUserValue) {
    const KnownName known = m_names->Get(name).known;
    for (const auto& attribute : kAttributes) {
      if (attribute.element == element && attribute.name == known) m_field = attribute.field;
    }
  }
  m_inAttribute = true;
  m_text.clear();
  m_hasNumber = false;
  m_time.reset();
}

bool FieldCollector::NumberField() const {
  if (m_inAttribute) {
    return m_field == Field::kQualifiers || m_field == Field::kProcessId ||
           m_field == Field::kThreadId;
  }
  if (!m_capturing) return false;
  switch (Parent()) {
    case Element::kEventID:
    case Element::kLevel:
    case Element::kTask:
    case Element::kOpcode:
    case Element::kKeywords:
    case Element::kEventRecordID:
    case Element::kErrorCode:
      return true;
    default:
      return false;
  }
}

template <typename Target>
void FieldCollector::TakeNumber(Target& field) {
  if (!m_hasNumber) return SetNumber(m_text, field);
  std::uint64_t number;
  bool hex;
  using T = typename NumberOf<Target>::type;
  if (IntegerOf(m_number, number, hex) && !hex && number <= std::numeric_limits<T>::max())
    field = static_cast<T>(number);
}

void FieldCollector::AttributeEnd() {
  Event& e = *m_event;
  switch (m_field) {
    case Field::kProviderName:
      e.provider = m_text;
      break;
    case Field::kProviderGuid:
      e.providerGuid = m_text;
      break;
    case Field::kSourceName:
      e.source = m_text;
      break;
    case Field::kQualifiers:
      TakeNumber(e.qualifiers);
      break;
    case Field::kCreated:
      // A time value, or the text forwarded logs store.
      e.created = m_time ? m_time : ParseStoredTime(m_text);
      break;
    case Field::kUser:
      e.user = m_text;
      break;
    case Field::kProcessId:
      TakeNumber(e.processId);
      break;
    case Field::kThreadId:
      TakeNumber(e.threadId);
      break;
    case Field::kDataName:
      m_itemName = m_text;
      break;
    case Field::kNone:
      break;
  }
  m_field = Field::kNone;
  m_inAttribute = false;
  m_text.clear();
  m_hasNumber = false;
}

void FieldCollector::EndElement(const Name&, bool) {
  if (m_depth == 0) return;
  --m_depth;
  if (m_depth >= kMaxDepth + 2) return;
  const Frame frame = m_stack[m_depth];
  Event& e = *m_event;
  std::uint64_t number;
  switch (frame.element) {
    case Element::kEventID:
      TakeNumber(e.id);
      break;
    case Element::kLevel:
      TakeNumber(e.level);
      break;
    case Element::kTask:
      TakeNumber(e.task);
      break;
    case Element::kOpcode:
      TakeNumber(e.opcode);
      break;
    case Element::kKeywords:
      if (m_hasNumber) {
        bool hex;
        if (IntegerOf(m_number, number, hex) && hex) e.keywords = number;
      } else if (ParseHex(m_text, number)) {
        e.keywords = number;
      }
      break;
    case Element::kEventRecordID:
      TakeNumber(e.eventRecordId);
      break;
    case Element::kChannel:
      e.channel = m_text;
      break;
    case Element::kComputer:
      e.computer = m_text;
      break;
    case Element::kBinary:
      e.binary = m_text;
      break;
    case Element::kErrorCode:
      if (e.processingError) TakeNumber(e.processingError->code);
      break;
    case Element::kDataItemName:
      if (e.processingError) e.processingError->dataItem = m_text;
      break;
    case Element::kEventPayload:
      if (e.processingError) e.processingError->payload = m_text;
      break;
    case Element::kData:
    case Element::kUserValue:
      if (frame.element == Element::kUserValue && frame.hasChild) break;
      if (!m_arrayDone || !m_text.empty()) AddString(m_valued);
      break;
    default:
      break;
  }
  m_capturing = false;
  m_text.clear();
  m_hasNumber = false;
}

void FieldCollector::AddString(bool value) {
  Event& e = *m_event;
  // The two lists grow together (Finish trims both), with buffers of
  // earlier records where there are any.
  if (m_strings == e.strings.size()) {
    for (std::vector<std::u16string>* list : {&e.strings, &e.names}) {
      if (m_spare.empty()) {
        list->emplace_back();
      } else {
        list->push_back(std::move(m_spare.back()));
        m_spare.pop_back();
      }
    }
  }
  e.strings[m_strings].assign(m_text);
  e.names[m_strings].assign(m_itemName);
  ++m_strings;
  if (value) m_kept = m_strings;
}

std::u16string* FieldCollector::Capture() {
  // An attribute's value is a field's or nothing: never the element's text.
  if (m_inAttribute && m_field == Field::kNone) return nullptr;
  if (!m_inAttribute && !m_capturing) return nullptr;
  if (!m_inAttribute) m_valued = true;  // the caller appends a value's part
  if (m_hasNumber) {
    // More than the number: the field is the text of all of it.
    m_hasNumber = false;
    AppendValue(m_number, m_text, m_scratch);
  }
  return &m_text;
}

void FieldCollector::Text(const std::uint8_t* utf16, std::size_t units) {
  if (std::u16string* text = Capture()) AppendUtf16(utf16, units, *text);
}

void FieldCollector::Substitution(const Value& value) {
  // An array in an insertion string's element: each item is a string of
  // its own, as the platform passes them to the message.
  if ((value.type & kArray) && !m_inAttribute && m_capturing) {
    const Element element = Parent();
    if (element == Element::kData || element == Element::kUserValue) {
      ForEachItem(value, [this](std::uint8_t type, const std::uint8_t* p, std::size_t n) {
        m_text.clear();
        m_hasNumber = false;
        AppendValue(Value{type, p, static_cast<std::uint32_t>(n)}, m_text, m_scratch);
        AddString();
      });
      m_text.clear();
      m_hasNumber = false;
      m_arrayDone = true;
      return;
    }
  }
  // A provider's GUID comes with each of its records: written once.
  if (m_field == Field::kProviderGuid && value.type == kGuid && value.size == 16) {
    if (m_guidText.empty() || std::memcmp(m_guid, value.data, 16) != 0) {
      std::memcpy(m_guid, value.data, 16);
      m_guidText.clear();
      AppendValue(value, m_guidText, m_scratch);
    }
    m_text += m_guidText;
    return;
  }
  if (m_field == Field::kCreated) {
    std::uint64_t time;
    if (value.type == kFileTime && value.size == 8) m_time = Le64(value.data);
    if (value.type == kSystemTime && value.size == 16 && SystemTimeToFileTime(value.data, time))
      m_time = time;
    if (IsStringType(value.type)) AppendValue(value, m_text, m_scratch);
    return;
  }
  if (value.type == kNull) return;  // no value: the element is as if empty
  // A number field's value alone is read as the number it is, not turned
  // into text and back (Capture writes it as text if more follows).
  std::uint64_t number;
  bool hex;
  if (!m_hasNumber && m_text.empty() && NumberField() && IntegerOf(value, number, hex)) {
    if (!m_inAttribute) m_valued = true;
    m_number = value;
    m_hasNumber = true;
    return;
  }
  if (std::u16string* text = Capture()) AppendValue(value, *text, m_scratch);
}

void FieldCollector::CharRef(std::uint16_t unit) {
  if (std::u16string* text = Capture()) *text += static_cast<char16_t>(unit);
}

void FieldCollector::EntityRef(const Name& name) {
  std::u16string* text = Capture();
  if (text == nullptr) return;
  if (const PredefinedEntity* entity = PredefinedEntityOf(name)) *text += entity->unit;
}

void FieldCollector::CData(const std::uint8_t* utf16, std::size_t units) {
  if (std::u16string* text = Capture()) AppendUtf16(utf16, units, *text);
}

// XmlWriter

void XmlWriter::StartElement(const Name& name) {
  if (m_depth < std::size(m_open)) m_open[m_depth] = name;
  ++m_depth;
  m_inTag = true;
  m_rooted = true;
  m_out += '<';
  m_out += m_names.Get(name).xml;
  m_attributes = 0;
  if (!m_named.empty()) m_named = {};  // a set grown by a long tag goes with it
}

bool XmlWriter::Repeated(const std::string& name) {
  const std::size_t listed = m_attributes < kListed ? m_attributes : kListed;
  for (std::size_t i = 0; i < listed; ++i) {
    if (m_listed[i] == name) return true;
  }
  if (m_attributes >= kListed) {
    if (m_named.empty()) m_named.insert(std::begin(m_listed), std::end(m_listed));
    if (!m_named.insert(name).second) return true;
  } else {
    m_listed[m_attributes] = name;
  }
  ++m_attributes;
  return false;
}

void XmlWriter::Attribute(const Name& name) {
  const std::string& xml = m_names.Get(name).xml;
  m_leftOut = Repeated(xml);
  m_attributeStart = m_out.size();
  m_out += ' ';
  m_out += xml;
  m_out += "='";
  m_escape = Escape::kAttribute;
}

void XmlWriter::AttributeEnd() {
  m_out += '\'';
  if (m_leftOut) m_out.resize(m_attributeStart);
  m_leftOut = false;
  m_escape = Escape::kContent;
}

void XmlWriter::StartContent() {
  m_inTag = false;
  m_out += '>';
}

void XmlWriter::EndElement(const Name& name, bool empty) {
  m_inTag = false;
  const bool root = --m_depth == 0 && !m_lastChildren.empty();
  if (empty && !root) {
    m_out += "/>";
    return;
  }
  if (empty) m_out += '>';
  if (root) m_out += m_lastChildren;
  m_out += "</";
  m_out += m_names.Get(name).xml;
  m_out += '>';
}

void XmlWriter::Close() {
  if (m_escape == Escape::kAttribute) AttributeEnd();
  if (m_inTag) StartContent();
  while (m_depth > 0) {
    const std::size_t open = m_depth - 1;
    if (open < std::size(m_open)) {
      EndElement(m_open[open], false);
    } else {
      --m_depth;  // deeper than a walk opens
    }
  }
  if (!m_rooted) {
    m_out += "<Event>";
    m_out += m_lastChildren;
    m_out += "</Event>";
  }
}

void XmlWriter::Text(const std::uint8_t* utf16, std::size_t units) {
  AppendUtf8(utf16, units, m_escape, m_out);
}

void XmlWriter::Substitution(const Value& value) {
  // An array here is one beside other content (the walk repeats an element
  // that holds an array alone): its items in a row, as in an attribute.
  AppendValue(value, m_escape, m_out);
}

void XmlWriter::CharRef(std::uint16_t unit) {
  // A reference to a character XML cannot carry (a C0 control, a surrogate,
  // U+FFFE, U+FFFF) is no more well-formed than the character: U+FFFD in
  // its place, as in text.
  if (!common::IsXmlChar(unit)) {
    common::AppendUtf8(m_out, common::kReplacementCharacter);
    return;
  }
  m_out += "&#";
  m_out += std::to_string(unit);
  m_out += ';';
}

void XmlWriter::EntityRef(const Name& name) {
  // XML's own five stand as references; any other would need a
  // declaration the event has not: it is written as the text it was.
  if (PredefinedEntityOf(name) != nullptr) {
    m_out += '&';
    AppendUtf8(name.text, name.length, Escape::kNone, m_out);
  } else {
    m_out += "&amp;";
    AppendUtf8(name.text, name.length, m_escape, m_out);
  }
  m_out += ';';
}

void XmlWriter::CData(const std::uint8_t* utf16, std::size_t units) {
  common::AppendXmlCData(m_out, common::Utf16LeUnits{utf16, units});
}

void XmlWriter::ProcessingInstruction(const Name& target, const std::uint8_t* utf16,
                                      std::size_t units) {
  m_out += "<?";
  common::AppendXmlPiTarget(m_out, common::Utf16LeUnits{target.text, target.length});
  if (units > 0) {
    m_out += ' ';
    common::AppendXmlPiData(m_out, common::Utf16LeUnits{utf16, units});
  }
  m_out += "?>";
}

}  // namespace msgtool::evtx::detail
