// Variable expansion: %NAME% references and %% in a script text, copied once
// into a growable buffer in task memory.
#include <cstdint>
#include <limits>

#include "platform/platform.h"
#include "registrar/reg_object.h"
#include "registrar/script_parser.h"
#include "registrar/status.h"

namespace messages {

namespace {

// No growth beyond this capacity: the next one would overflow.
constexpr std::int32_t kLargestGrowableCapacity =
    std::numeric_limits<std::int32_t>::max() / CExpansionBuffer::kGrowthFactor;

// Byte count of `units` UTF-16 units, or 0 when it does not fit in 32 bits.
std::size_t BytesForUnits(std::int64_t units) {
  // The product is formed in 64 bits; a negative count turns into a huge unsigned value and also
  // yields 0, so capacity INT32_MAX (4294967294 bytes) is the largest count that passes.
  const std::uint64_t bytes = static_cast<std::uint64_t>(units) * sizeof(char16_t);
  return bytes > 0xFFFFFFFFull ? 0 : static_cast<std::size_t>(bytes);
}

}  // namespace

CExpansionBuffer::CExpansionBuffer(std::int32_t requestedCapacity) {
  m_capacity = requestedCapacity < kSmallRequestLimit ? kSmallRequestCapacity : requestedCapacity;
  m_length = 0;
  const std::size_t bytes = BytesForUnits(m_capacity);
  // A size that does not fit returns without allocating; ExpandVariables checks Data() for null
  // and reports E_OUTOFMEMORY.
  if (bytes == 0) return;
  m_data = static_cast<char16_t*>(platform::CoTaskMemAlloc(bytes));
  // The terminator makes a fresh buffer a valid empty string.
  if (m_data != nullptr) m_data[0] = u'\0';
}

CExpansionBuffer::~CExpansionBuffer() { platform::CoTaskMemFree(m_data); }

// Ownership passes to the caller; the buffer keeps no data, so the destructor does not free what
// was detached.
char16_t* CExpansionBuffer::Detach() {
  char16_t* data = m_data;
  m_data = nullptr;
  return data;
}

bool CExpansionBuffer::Append(const char16_t* source, std::int32_t count) {
  if (m_data == nullptr || source == nullptr) return false;
  // length + count + 1 must grow past both terms and stay a 32-bit count.
  const std::int64_t wide = static_cast<std::int64_t>(m_length) + count + 1;
  // For length 10 and count 3, wide is 14; a count of -5 gives 6, which is not above 10, and is
  // refused.
  if (wide > std::numeric_limits<std::int32_t>::max() || wide <= m_length || wide <= count) {
    return false;
  }
  const std::int32_t needed = static_cast<std::int32_t>(wide);
  // `needed` already counts the terminator; the capacity is multiplied until it is strictly
  // greater, stopping before it could overflow, and m_data changes only after a successful
  // reallocation.
  if (needed >= m_capacity) {
    std::int32_t capacity = m_capacity;
    while (capacity <= needed) {
      if (capacity > kLargestGrowableCapacity) return false;
      capacity *= kGrowthFactor;
    }
    const std::size_t bytes = BytesForUnits(capacity);
    if (bytes == 0) return false;
    void* grown = platform::CoTaskMemRealloc(m_data, bytes);
    if (grown == nullptr) return false;
    m_data = static_cast<char16_t*>(grown);
    m_capacity = capacity;
  }
  const int error =
      CopyUnitsChecked(m_data + m_length, static_cast<std::size_t>(m_capacity - m_length), source,
                       static_cast<std::size_t>(count));
  if (platform::FAILED(CrtResultStatus(error))) return false;
  m_length += count;
  // Rewriting the terminator after each append keeps the data a valid string at every point.
  m_data[m_length] = u'\0';
  return true;
}

bool CExpansionBuffer::AppendString(const char16_t* text) {
  if (text == nullptr) return false;
  return Append(text, platform::lstrlenW(text));
}

// For "a%%b%X%c" with X set to 1 the result is "a%b1c"; *out is set only on success, and on any
// failure the buffer frees its data.
HRESULT CScriptParser::ExpandVariables(const char16_t* text, char16_t** out) {
  if (text == nullptr || out == nullptr) return platform::E_POINTER;
  *out = nullptr;

  // Twice the script's length; a script too long for that count asks for the
  // largest buffer there is, which the allocation then refuses.
  const std::int64_t request =
      static_cast<std::int64_t>(platform::lstrlenW(text)) * CExpansionBuffer::kUnitsPerScriptUnit;
  CExpansionBuffer buffer(request > std::numeric_limits<std::int32_t>::max()
                              ? std::numeric_limits<std::int32_t>::max()
                              : static_cast<std::int32_t>(request));
  if (buffer.Data() == nullptr) return platform::E_OUTOFMEMORY;

  m_position = text;
  while (*m_position != u'\0') {
    if (*m_position == u'%') {
      // A '%' at the very end leaves m_position on the terminator; the scan for a closing '%' then
      // hits it and returns DISP_E_EXCEPTION.
      m_position = platform::CharNextW(m_position);
      if (*m_position == u'%') {
        // Only the second '%' is appended; the step at the loop's end moves past it.
        if (!buffer.Append(m_position, 1)) return platform::E_OUTOFMEMORY;
      } else {
        const char16_t* closing = m_position;
        while (*closing != u'%') {
          if (*closing == u'\0') return platform::DISP_E_EXCEPTION;
          closing = platform::CharNextW(closing);
        }
        const std::ptrdiff_t nameLength = closing - m_position;
        // The length is checked before the copy, so `name` always has room for the terminator.
        if (nameLength > MaxVariableNameLength) return platform::E_FAIL;
        char16_t name[MaxVariableNameLength + 1];
        RETURN_IF_FAILED(CrtResultStatus(CopyUnitsChecked(
            name, MaxVariableNameLength + 1, m_position, static_cast<std::size_t>(nameLength))));
        name[nameLength] = u'\0';
        const char16_t* value =
            m_registrar != nullptr ? m_registrar->LookupVariable(name) : nullptr;
        if (value == nullptr) return platform::DISP_E_EXCEPTION;
        if (!buffer.AppendString(value)) return platform::E_OUTOFMEMORY;
        // Left on the closing '%', which the step at the loop's end passes.
        m_position = closing;
      }
    } else {
      const char16_t* next = platform::CharNextW(m_position);
      if (!buffer.Append(m_position, static_cast<std::int32_t>(next - m_position))) {
        return platform::E_OUTOFMEMORY;
      }
      m_position = next;
      // The position has already advanced, so the shared step below is skipped.
      continue;
    }
    m_position = platform::CharNextW(m_position);
  }
  *out = buffer.Detach();
  return platform::S_OK;
}

}  // namespace messages
