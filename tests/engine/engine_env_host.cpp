// Whole-script tests on the emulated platform: an emulated module file holds
// the script files as REGISTRY resources.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/emulation.h"
#include "tests/engine/engine_env.h"

namespace engine_test {
namespace {

namespace pt = platform::testing;

constexpr char16_t kModuleFile[] = u"C:\\EngineTest\\engine_script_test.exe";

struct ScriptFile {
  int id;
  const char* name;
};

// Built from engine_scripts.inc: each ENGINE_SCRIPT(id, name) entry becomes {id, "name"}, the same
// list the tests turn into their Script ids.
constexpr ScriptFile kScripts[] = {
#define ENGINE_SCRIPT(id, name) {id, #name},
#include "engine_scripts.inc"
#undef ENGINE_SCRIPT
};

// Reads the whole file as bytes; a file that cannot be opened throws, which stops the suite's
// setup.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::u16string PrepareScriptModule() {
  std::vector<pt::FakeResource> resources;
  for (const ScriptFile& script : kScripts) {
    // The numeric id is named in its text form, for example id 101 gives "#101".
    const std::string id = "#" + std::to_string(script.id);
    resources.push_back(
        {u"REGISTRY", std::u16string(id.begin(), id.end()),
         ReadFile(std::string(MESSAGES_ENGINE_SCRIPT_DIR) + "/" + script.name + ".rgs")});
  }
  // The scripts exist only inside the emulation, under this made-up path.
  pt::AddModuleFile(kModuleFile, resources);
  return kModuleFile;
}

bool RunningOnWine() { return false; }

}  // namespace engine_test
