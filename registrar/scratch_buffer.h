// CScratchBuffer: a temporary buffer for a known number of elements. A request
// that fits the inline area uses it; a larger one comes from the C heap
// (platform::malloc) and is freed by the destructor. Not copyable or movable:
// the data pointer may point into the object itself.
//
// Allocate() raises CStatusException: E_INVALIDARG when the byte count does
// not fit in 32 bits, E_OUTOFMEMORY when the heap fails. Each caller catches
// it at the allocation and turns it into its own status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "registrar/status.h"

namespace messages {

template <typename T, std::size_t InlineBytes>
class CScratchBuffer {
 public:
  static constexpr std::size_t kInlineBytes = InlineBytes;

  CScratchBuffer() = default;
  CScratchBuffer(const CScratchBuffer&) = delete;
  CScratchBuffer& operator=(const CScratchBuffer&) = delete;
  ~CScratchBuffer() { Release(); }

  // Storage for `count` elements. A second call releases the first storage.
  T* Allocate(std::size_t count) {
    Release();
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    if (count != 0 && (bytes / sizeof(T) != count || bytes > 0xFFFFFFFFull)) {
      throw CStatusException(platform::E_INVALIDARG);
    }
    if (bytes <= InlineBytes) {
      m_data = reinterpret_cast<T*>(m_inline);
      return m_data;
    }
    void* block = platform::malloc(static_cast<std::size_t>(bytes));
    if (block == nullptr) throw CStatusException(platform::E_OUTOFMEMORY);
    m_data = static_cast<T*>(block);
    return m_data;
  }

  T* Data() const { return m_data; }
  bool UsesHeap() const { return m_data != nullptr && !IsInline(); }

 private:
  bool IsInline() const { return reinterpret_cast<const unsigned char*>(m_data) == m_inline; }
  void Release() {
    if (m_data != nullptr && !IsInline()) platform::free(m_data);
    m_data = nullptr;
  }

  T* m_data = nullptr;
  alignas(T) unsigned char m_inline[InlineBytes];
};

// The three instances the engine uses.
using CScriptTextBuffer = CScratchBuffer<char16_t, 1024>;
using CMultiStringBuffer = CScratchBuffer<char16_t, 256>;
using CBinaryBuffer = CScratchBuffer<std::uint8_t, 256>;

}  // namespace messages
