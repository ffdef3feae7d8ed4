// Harvest's input: what registration would refuse, refused before it runs.
#include <algorithm>
#include <string>

#include "tools/msgtool/harvest/harvest_steps.h"

namespace msgtool::harvest {

// The checks run in order, and the first that fails raises, so only one problem is reported at a
// time.
pe::TypeLibraryHeader CheckInput(const ModuleResources& resources, const Options& options) {
  const std::u16string& path = options.installPath;
  if (path.empty()) throw HarvestError("the install path is empty");
  // The limit counts UTF-16 units: a path of MAX_PATH - 1 units passes, and one of MAX_PATH units
  // is refused.
  if (path.size() >= platform::MAX_PATH) {
    throw HarvestError("the install path has " + std::to_string(path.size()) +
                       " units; the module refuses paths of " + std::to_string(platform::MAX_PATH) +
                       " units or more");
  }
  // The code page must be one of kCodePages.
  if (std::find(std::begin(kCodePages), std::end(kCodePages), options.codePage) ==
      std::end(kCodePages)) {
    throw HarvestError("code page " + std::to_string(options.codePage) +
                       " is not one harvest reads (1252, 65001, 20127)");
  }
  if (resources.script.empty()) throw HarvestError("the registration script is empty");
  // A missing TYPELIB 1 resource is refused rather than searched for on disk.
  if (!resources.typeLibrary) {
    throw HarvestError(
        "no type library (TYPELIB 1) in the module; registration would look for a .tlb file "
        "beside it");
  }
  // Reading the header may itself raise pe::TypeLibraryError.
  return pe::ReadTypeLibraryHeader(*resources.typeLibrary);
}

}  // namespace msgtool::harvest
