// Mutex objects of the emulated platform. The emulated machine is the test
// process: a name stands for one object for every thread that opens it, as
// long as a handle to it is open. Object namespaces ("Global\", "Local\") are
// not emulated: a name is compared as it stands, case-sensitively.
//
// A thread that ends while it owns mutexes abandons them: the next thread to
// wait for one is told WAIT_ABANDONED and owns it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"

namespace platform {
namespace {

struct MutexObject {
  std::u16string name;  // empty: unnamed
  int handles = 0;
  bool owned = false;
  std::thread::id owner;
  int recursion = 0;
  bool abandoned = false;
};

struct MutexTable {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::uintptr_t, std::shared_ptr<MutexObject>> handles;
  std::map<std::u16string, std::weak_ptr<MutexObject>> names;
  std::uintptr_t nextHandle = 0x7100;
};

MutexTable& Table() {
  static MutexTable* table = new MutexTable;  // never destroyed: threads may end late
  return *table;
}

std::uintptr_t HandleValue(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

std::shared_ptr<MutexObject> Find(MutexTable& table, HANDLE handle) {
  const auto it = table.handles.find(HandleValue(handle));
  return it == table.handles.end() ? nullptr : it->second;
}

// The mutexes the calling thread has owned; when the thread ends, those it
// still owns are abandoned.
struct OwnedByThread {
  std::vector<std::weak_ptr<MutexObject>> objects;
  ~OwnedByThread() {
    MutexTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    const std::thread::id self = std::this_thread::get_id();
    for (const std::weak_ptr<MutexObject>& weak : objects) {
      const std::shared_ptr<MutexObject> object = weak.lock();
      if (object == nullptr || !object->owned || object->owner != self) continue;
      object->owned = false;
      object->recursion = 0;
      object->abandoned = true;
    }
    table.released.notify_all();
  }
};
thread_local OwnedByThread t_owned;

void TakeOwnership(MutexObject& object, const std::shared_ptr<MutexObject>& shared) {
  object.owned = true;
  object.owner = std::this_thread::get_id();
  object.recursion = 1;
  t_owned.objects.push_back(shared);
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

HANDLE CreateMutexW(void* /*securityAttributes*/, BOOL initialOwner, const WCHAR* name) {
  MutexTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::shared_ptr<MutexObject> object;
  if (name != nullptr) {
    const auto it = table.names.find(name);
    if (it != table.names.end()) object = it->second.lock();
  }
  const bool existed = object != nullptr;
  if (!existed) {
    object = std::make_shared<MutexObject>();
    if (name != nullptr) {
      object->name = name;
      table.names[object->name] = object;
    }
    if (initialOwner) TakeOwnership(*object, object);
  }
  ++object->handles;
  const std::uintptr_t handle = table.nextHandle;
  table.nextHandle += 4;
  table.handles[handle] = object;
  SetLastError(existed ? static_cast<DWORD>(ERROR_ALREADY_EXISTS) : 0);
  return reinterpret_cast<HANDLE>(handle);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  MutexTable& table = Table();
  std::unique_lock<std::mutex> lock(table.mutex);
  const std::shared_ptr<MutexObject> object = Find(table, handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const std::thread::id self = std::this_thread::get_id();
  if (object->owned && object->owner == self) {
    ++object->recursion;
    return WAIT_OBJECT_0;
  }
  const auto free = [&object] { return !object->owned; };
  if (milliseconds == INFINITE) {
    table.released.wait(lock, free);
  } else if (!table.released.wait_for(lock, std::chrono::milliseconds(milliseconds), free)) {
    return WAIT_TIMEOUT;
  }
  TakeOwnership(*object, object);
  const bool abandoned = object->abandoned;
  object->abandoned = false;
  return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
}

BOOL ReleaseMutex(HANDLE handle) {
  MutexTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const std::shared_ptr<MutexObject> object = Find(table, handle);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->owned || object->owner != std::this_thread::get_id()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  if (--object->recursion == 0) {
    object->owned = false;
    table.released.notify_all();
  }
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  MutexTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.handles.find(HandleValue(handle));
  if (it == table.handles.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const std::shared_ptr<MutexObject> object = it->second;
  table.handles.erase(it);
  // The last handle takes the object, and its name, along; ownership does
  // not keep it.
  if (--object->handles == 0 && !object->name.empty()) table.names.erase(object->name);
  return TRUE;
}

}  // namespace PLATFORM_BACKEND
