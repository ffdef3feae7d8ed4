// Modules and resources of the emulated platform: this module and the
// program's file names, and emulated files that LoadLibraryExW loads as data
// files with their resources (machine::AddModuleFile).
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/backend.h"
#include "platform/host/host_state.h"
#include "platform/host/machine.h"
#include "platform/platform.h"

namespace platform {
namespace {

using machine::ModuleResource;

constexpr char16_t kDefaultModuleFileName[] = u"C:\\Program Files\\VTRA\\Messages.dll";
constexpr char16_t kDefaultProgramFileName[] = u"C:\\Windows\\System32\\regsvr32.exe";
// The platform's code for a file that LoadLibraryExW cannot find when it
// loads it as a data file.
constexpr LONG kMissingModuleError = ERROR_FILE_NOT_FOUND;

// The handle of this module: the address of an object of the emulation.
const unsigned char kThisModule = 0;

using Resources = std::vector<ModuleResource>;

struct ModuleFile {
  std::u16string name;
  std::shared_ptr<const Resources> resources;
};

struct LoadedModule {
  std::shared_ptr<const Resources> resources;
};

struct ModuleState {
  std::mutex mutex;
  std::map<HMODULE, std::u16string> fileNames;  // modules with a file name
  std::vector<ModuleFile> files;
  std::unordered_map<std::uintptr_t, LoadedModule> loaded;
  std::uintptr_t nextHandle = 0x7FFE0001;  // data-file handles are odd, as the platform's
};

ModuleState& Modules() {
  static ModuleState* state = [] {
    auto* s = new ModuleState;
    s->fileNames[machine::ThisModule()] = kDefaultModuleFileName;
    s->fileNames[nullptr] = kDefaultProgramFileName;
    return s;
  }();
  return *state;
}

void Fail(DWORD code) { SetLastError(code); }

// A resource name or type in the form ModuleResource uses: "#<decimal>" for an
// integer id, otherwise the name itself.
std::u16string ResourceKey(const WCHAR* name) {
  if (IS_INTRESOURCE(name)) {
    std::u16string key = u"#";
    const std::string digits = std::to_string(reinterpret_cast<std::uintptr_t>(name));
    key.append(digits.begin(), digits.end());
    return key;
  }
  std::u16string_view text(name);
  if (text.size() > 1 && text[0] == u'#') {
    // "#101" names the integer id 101.
    std::uint32_t id = 0;
    for (char16_t c : text.substr(1)) {
      if (c < u'0' || c > u'9') return std::u16string(text);
      id = id * 10 + static_cast<std::uint32_t>(c - u'0');
      if (id > 0xFFFF) return std::u16string(text);
    }
    return ResourceKey(MAKEINTRESOURCEW(static_cast<WORD>(id)));
  }
  return std::u16string(text);
}

std::u16string NormalizedKey(const std::u16string& key) {
  if (key.size() > 1 && key[0] == u'#') return ResourceKey(key.c_str());
  return key;
}

// Resources of a module handle: a loaded data file, or the file registered
// under the name of this module or of the program. Null when none.
std::shared_ptr<const Resources> ResourcesOf(ModuleState& state, HMODULE module) {
  auto loaded = state.loaded.find(reinterpret_cast<std::uintptr_t>(module));
  if (loaded != state.loaded.end()) return loaded->second.resources;
  auto named = state.fileNames.find(module);
  if (named == state.fileNames.end()) return nullptr;
  for (const ModuleFile& file : state.files) {
    if (host::EqualNoCase(file.name, named->second)) return file.resources;
  }
  return nullptr;
}

}  // namespace

}  // namespace platform

namespace PLATFORM_BACKEND {

HINSTANCE ThisModuleInstance() { return machine::ThisModule(); }

DWORD GetModuleFileNameW(HMODULE module, WCHAR* fileName, DWORD size) {
  std::u16string name;
  {
    ModuleState& state = Modules();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.fileNames.find(module);
    if (it == state.fileNames.end()) {
      Fail(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    name = it->second;
  }
  if (size == 0) {
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A name that does not fit is cut to size - 1 units and terminated.
  if (name.size() >= size) {
    std::memcpy(fileName, name.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    Fail(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(name.size());
}

HMODULE LoadLibraryExW(const WCHAR* fileName, HANDLE /*file*/, DWORD /*flags*/) {
  if (fileName == nullptr) {
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (const ModuleFile& file : state.files) {
    if (host::EqualNoCase(file.name, fileName)) {
      const std::uintptr_t handle = state.nextHandle;
      state.nextHandle += 0x10000;
      state.loaded.emplace(handle, LoadedModule{file.resources});
      return reinterpret_cast<HMODULE>(handle);
    }
  }
  Fail(kMissingModuleError);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.loaded.erase(reinterpret_cast<std::uintptr_t>(module)) == 1) {
    return TRUE;
  }
  if (module == machine::ThisModule()) return TRUE;
  Fail(ERROR_INVALID_HANDLE);
  return FALSE;
}

HRSRC FindResourceW(HMODULE module, const WCHAR* name, const WCHAR* type) {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::shared_ptr<const Resources> resources = ResourcesOf(state, module);
  if (!resources) {
    Fail(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  const std::u16string typeKey = ResourceKey(type);
  const std::u16string nameKey = ResourceKey(name);
  bool typeFound = false;
  for (const ModuleResource& resource : *resources) {
    if (!host::EqualNoCase(NormalizedKey(resource.type), typeKey)) continue;
    typeFound = true;
    if (host::EqualNoCase(NormalizedKey(resource.name), nameKey)) {
      return reinterpret_cast<HRSRC>(const_cast<ModuleResource*>(&resource));
    }
  }
  Fail(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource) {
  if (resource == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  static const std::uint8_t kEmpty = 0;
  const auto& data = reinterpret_cast<const ModuleResource*>(resource)->data;
  return const_cast<std::uint8_t*>(data.empty() ? &kEmpty : data.data());
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
  if (resource == nullptr) {
    Fail(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<const ModuleResource*>(resource)->data.size());
}

}  // namespace PLATFORM_BACKEND

namespace platform::machine {

HMODULE ThisModule() {
  return reinterpret_cast<HMODULE>(const_cast<unsigned char*>(&platform::kThisModule));
}

void SetModuleFileName(HMODULE module, const std::u16string& fileName) {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fileNames[module] = fileName;
}

void AddModuleFile(const std::u16string& fileName, const std::vector<ModuleResource>& resources) {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto shared = std::make_shared<const Resources>(resources);
  for (ModuleFile& file : state.files) {
    if (host::EqualNoCase(file.name, fileName)) {
      file.resources = shared;
      return;
    }
  }
  state.files.push_back({fileName, shared});
}

void RemoveModuleFiles() {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.files.clear();
}

}  // namespace platform::machine

namespace platform::host {

void ResetModuleNames() {
  ModuleState& state = Modules();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.fileNames.clear();
  state.fileNames[machine::ThisModule()] = kDefaultModuleFileName;
  state.fileNames[nullptr] = kDefaultProgramFileName;
}

}  // namespace platform::host
