// Harvest: the module's registration sequence on the emulated machine, the
// registry read back after each direction.
#include "tools/msgtool/harvest/harvest.h"

#include "platform/host/machine.h"
#include "server/typelib.h"
#include "tools/msgtool/harvest/harvest_steps.h"

namespace msgtool::harvest {

// Two refs are equal only when both the key path and the value name match unit for unit; no case
// is ignored here.
bool ValueRef::operator==(const ValueRef& other) const {
  return key == other.key && name == other.name;
}

namespace {

const pe::ResourceId kScriptType = pe::ResourceId::Name(u"REGISTRY");
const pe::ResourceId kScriptName = pe::ResourceId::Number(101);
const pe::ResourceId kTypeLibraryType = pe::ResourceId::Name(u"TYPELIB");
const pe::ResourceId kTypeLibraryName = pe::ResourceId::Number(1);

// Returns a copy of the data of the first resource whose type and name both match, in the order
// Resources() lists them, so the resource's language plays no part; none when nothing matches.
std::optional<std::vector<std::uint8_t>> FindResource(const std::vector<pe::Resource>& resources,
                                                      const pe::ResourceId& type,
                                                      const pe::ResourceId& name) {
  for (const pe::Resource& resource : resources) {
    if (resource.type == type && resource.name == name) return resource.data.Copy();
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModuleResources> ModuleResourcesOf(const pe::Image& image) {
  const std::vector<pe::Resource> resources = image.Resources();
  std::optional<std::vector<std::uint8_t>> script =
      FindResource(resources, kScriptType, kScriptName);
  // A missing script is the only case that gives none; a missing type library stays an empty
  // optional here and is refused later, by CheckInput.
  if (!script) return std::nullopt;
  ModuleResources module;
  module.script = std::move(*script);
  module.typeLibrary = FindResource(resources, kTypeLibraryType, kTypeLibraryName);
  return module;
}

Harvest HarvestRegistration(const ModuleResources& resources, const Options& options) {
  // The input is checked before the machine is touched, so refused input leaves the emulated
  // machine as it was.
  const pe::TypeLibraryHeader typeLibrary = CheckInput(resources, options);
  SetUpMachine(resources, typeLibrary, options);

  Harvest harvest;
  RunModuleRegistration(Direction::kRegister);
  harvest.keys = ReadKeys();
  // The removal diff compares the keys after registration with those left after removal.
  RunModuleRegistration(Direction::kRemove);
  harvest.removal = Difference(harvest.keys, ReadKeys());

  // The second round starts from whatever the first removal left and registers this build again,
  // so both builds' entries can sit under the one shared version key.
  RunModuleRegistration(Direction::kRegister);
  // The other build is registered after this build, so its entry sits beside this build's entry.
  RegisterOtherBuildTypeLibrary(typeLibrary);
  const std::vector<platform::RegistryKey> besideOtherBuild = ReadKeys();
  RunModuleRegistration(Direction::kRemove);
  harvest.removalBesideOtherBuild = Difference(besideOtherBuild, ReadKeys());

  const std::u16string& path = options.installPath;
  harvest.modulePath = path;
  // The directory part keeps its trailing separator: "C:\\Program Files\\VTRA Agent\\Messages.dll"
  // gives "C:\\Program Files\\VTRA Agent\\".
  harvest.moduleDirectory =
      path.substr(0, static_cast<std::size_t>(messages::DirectoryPartLength(path.c_str())));
  // The harvest holds its own copies of the keys, so resetting the machine here loses nothing it
  // returns.
  platform::machine::Reset();
  return harvest;
}

}  // namespace msgtool::harvest
