// Owners of platform resources: UniqueHandle for a handle and the call that
// releases it, ComPtr for one reference to a COM interface.
//
// Contract (both templates):
// - Empty, or owning one handle (one reference). The empty value is the
//   handle type's null value.
// - Move-only: a move hands the handle over and leaves the source empty.
// - Closes only what it owns: the destructor and Reset release the owned
//   handle once; Detach hands it to the caller, who releases it, and nothing
//   is released here afterwards; an empty owner releases nothing.
// - Changes state only on success: nothing here can fail. A call that fills
//   Put()'s slot and fails leaves null there (the platform's convention), so
//   the owner stays empty.
// - Never raises an exception. The release call's answer is not examined:
//   an owner that needs it (a key's close code) calls it itself.
//
//   UniqueHandle<HMODULE, FreeLibrary> module(LoadLibraryExW(...));
//   ComPtr<ITypeLib> library;
//   HRESULT status = LoadTypeLib(file, library.Put());
#pragma once

#include <utility>

#include "platform/platform.h"

namespace platform {

template <typename Handle, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Handle handle) noexcept : m_handle(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Detach()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  Handle Get() const noexcept { return m_handle; }
  explicit operator bool() const noexcept { return m_handle != Handle{}; }

  // Releases the owned handle (if any) and owns `handle` instead.
  void Reset(Handle handle = Handle{}) noexcept {
    const Handle old = std::exchange(m_handle, handle);
    if (old != Handle{}) static_cast<void>(Close(old));
  }
  // Hands the handle to the caller without releasing it.
  [[nodiscard]] Handle Detach() noexcept { return std::exchange(m_handle, Handle{}); }
  // Releases the owned handle and returns the empty slot, for a call that
  // hands out a new handle through a pointer.
  [[nodiscard]] Handle* Put() noexcept {
    Reset();
    return &m_handle;
  }

 private:
  Handle m_handle{};
};

template <typename Interface>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  // Takes over one reference that the caller holds.
  explicit ComPtr(Interface* reference) noexcept : m_pointer(reference) {}
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : m_pointer(other.Detach()) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  Interface* Get() const noexcept { return m_pointer; }
  Interface* operator->() const noexcept { return m_pointer; }
  explicit operator bool() const noexcept { return m_pointer != nullptr; }

  // Releases the owned reference (if any) and owns `reference` instead.
  void Reset(Interface* reference = nullptr) noexcept {
    Interface* const old = std::exchange(m_pointer, reference);
    if (old != nullptr) old->Release();
  }
  // Hands the reference to the caller without releasing it.
  [[nodiscard]] Interface* Detach() noexcept { return std::exchange(m_pointer, nullptr); }
  // Releases the owned reference and returns the empty slot, for a call that
  // hands out a reference through a pointer.
  [[nodiscard]] Interface** Put() noexcept {
    Reset();
    return &m_pointer;
  }
  // The slot as the void** that CoCreateInstance and QueryInterface fill.
  [[nodiscard]] void** PutVoid() noexcept { return reinterpret_cast<void**>(Put()); }

 private:
  Interface* m_pointer = nullptr;
};

// The owners the module uses.
using UniqueModule = UniqueHandle<HMODULE, FreeLibrary>;
using UniqueBstr = UniqueHandle<BSTR, SysFreeString>;

}  // namespace platform
