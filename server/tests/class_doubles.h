// Test doubles for class tables: a reference-counted class object and a
// factory whose outcome a test chooses.
#pragma once

#include <stdexcept>

#include "platform/platform.h"
#include "server/records.h"

namespace messages::test {

// Counts its references and queries; answers every interface with itself
// unless a failure status is set.
class FakeClassObject : public platform::IUnknown {
 public:
  virtual ~FakeClassObject() = default;
  platform::HRESULT PLATFORM_STDCALL QueryInterface(platform::REFIID, void** out) override {
    ++queries;
    if (platform::FAILED(queryStatus)) {
      *out = nullptr;
      return queryStatus;
    }
    *out = this;
    AddRef();
    return platform::S_OK;
  }
  platform::ULONG PLATFORM_STDCALL AddRef() override { return ++references; }
  platform::ULONG PLATFORM_STDCALL Release() override { return --references; }

  platform::ULONG references = 0;
  int queries = 0;
  platform::HRESULT queryStatus = platform::S_OK;
};

// The factory's state, handed to it as the entry's creator.
struct FactoryDouble {
  int calls = 0;
  platform::HRESULT status = platform::S_OK;
  bool raises = false;
  FakeClassObject* creates = nullptr;  // null: the factory creates nothing
  bool askedForIUnknown = true;
};

inline platform::HRESULT Factory(void* creator, platform::REFIID iid, void** out) {
  auto* factory = static_cast<FactoryDouble*>(creator);
  ++factory->calls;
  factory->askedForIUnknown = factory->askedForIUnknown && iid == platform::IID_IUnknown;
  if (factory->raises) throw std::runtime_error("factory raised");
  if (factory->creates != nullptr) {
    factory->creates->AddRef();
    *out = factory->creates;
  }
  return factory->status;
}

inline constexpr platform::CLSID kClassA = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
inline constexpr platform::CLSID kClassB = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};

// An entry served by `factory`.
inline ClassTableEntry EntryFor(const platform::CLSID& classId, FactoryDouble& factory) {
  ClassTableEntry entry{};
  entry.classId = &classId;
  entry.factory = &Factory;
  entry.creator = &factory;
  return entry;
}

}  // namespace messages::test
