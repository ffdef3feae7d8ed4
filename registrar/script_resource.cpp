// Running a registration script stored as a resource of a module file: load
// the file as a data file, find the resource, convert its 8-bit text with the
// thread's ANSI code page and perform it.
#include <cstdint>

#include "platform/unique_handle.h"
#include "registrar/reg_object.h"
#include "registrar/scratch_buffer.h"
#include "registrar/script_parser.h"
#include "registrar/status.h"

namespace messages {

namespace {

const char16_t* IntegerResourceName(platform::UINT resourceId) {
  return platform::MAKEINTRESOURCEW(static_cast<platform::WORD>(resourceId & 0xFFFFu));
}

}  // namespace

HRESULT CRegObject::RegisterScriptResource(const char16_t* moduleFileName,
                                           platform::UINT resourceId,
                                           const char16_t* resourceType) {
  return RunScriptResource(moduleFileName, IntegerResourceName(resourceId), resourceType,
                           ScriptDirection::kRegister);
}

HRESULT CRegObject::UnregisterScriptResource(const char16_t* moduleFileName,
                                             platform::UINT resourceId,
                                             const char16_t* resourceType) {
  return RunScriptResource(moduleFileName, IntegerResourceName(resourceId), resourceType,
                           ScriptDirection::kRemove);
}

HRESULT CRegObject::RunScriptResource(const char16_t* moduleFileName, const char16_t* resourceName,
                                      const char16_t* resourceType, ScriptDirection direction) {
  // The module loaded as a data file is freed on every way out. Each status
  // is taken before that, so that freeing it cannot change the last error
  // it reports.
  const platform::UniqueModule module(
      platform::LoadLibraryExW(moduleFileName, nullptr, platform::LOAD_LIBRARY_AS_DATAFILE));
  if (module.Get() == nullptr) return StatusFromLastError();

  const platform::HRSRC resource =
      platform::FindResourceW(module.Get(), resourceName, resourceType);
  if (resource == nullptr) return StatusFromLastError();

  // The handle of a loaded resource is the address of its bytes.
  const platform::HGLOBAL loaded = platform::LoadResource(module.Get(), resource);
  if (loaded == nullptr) return StatusFromLastError();
  const char* bytes = static_cast<const char*>(loaded);

  const platform::DWORD size = platform::SizeofResource(module.Get(), resource);
  if (size == UINT32_MAX) return platform::E_OUTOFMEMORY;  // size + 1 units do not fit

  CScriptTextBuffer buffer;
  char16_t* text = nullptr;
  try {
    text = buffer.Allocate(static_cast<std::size_t>(size) + 1);
  } catch (...) {
    return platform::E_OUTOFMEMORY;
  }

  // The buffer holds (size + 1) * 2 bytes in 32 bits, so size fits an int.
  const int units = platform::MultiByteToWideChar(
      platform::CP_THREAD_ACP, 0, bytes, static_cast<int>(size), text, static_cast<int>(size));
  if (units == 0) return StatusFromLastError();
  text[units] = 0;

  CScriptParser parser(this);
  return parser.RunScript(text, direction);
}

}  // namespace messages
