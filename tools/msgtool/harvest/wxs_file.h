// The harvested registration as an installer fragment: one component group
// of registry entries, in the WiX v4 schema or in the v3 form that v3 tools
// (wixl among them) build as it is. Values that hold the module's install
// path name the installed file ([#FileId]) instead, and values that hold its
// directory name the directory ([DirectoryId]), so that the installer writes
// where it actually installs.
//
// The group holds up to three components, so that a package's removal
// leaves what the module's removal leaves:
//   <group>               this build's entries; keys that removal deletes are
//                         deleted with everything below them on uninstall
//   <group>.TypeLibrary   the type library's entries that both builds share
//                         (its name, FLAGS, HELPDIR), with one identity for
//                         both, so that the installer keeps them while the
//                         other build's package is installed
//   <group>.Kept          what removal never deletes (the log key, AppID):
//                         permanent, its identity a name-based UUID of its
//                         entries (the same in both builds' fragments)
// Keys without values are created on install.
#pragma once

#include <string>

#include "tools/msgtool/harvest/harvest.h"

namespace msgtool::harvest {

// The registry view of the module's registration: a 32-bit module's
// registration program runs as a 32-bit process.
enum class Bitness { Bits32, Bits64 };

struct WxsNames {
  std::string fileId;            // the File element that installs the module
  std::string directoryId;       // the Directory element it is installed in
  std::string componentGroupId;  // the group this fragment defines
};

// A valid WiX identifier made from `text` (letters, digits, '_' and '.';
// starting with a letter or '_').
std::string WixIdentifier(std::u16string_view text);

// The names derived from the install path's file name: Messages.dll gives
// the file Messages.dll, the directory INSTALLFOLDER and the group
// Messages.dll.Registration.
WxsNames DefaultWxsNames(const std::u16string& installPath);

enum class WxsSchema {
  kWix4,  // http://wixtoolset.org/schemas/v4/wxs: Bitness, ForceCreateOnInstall,
          // ForceDeleteOnUninstall
  kWix3,  // http://schemas.microsoft.com/wix/2006/wi: Win64, Guid="*", the
          // create and delete rows written as RegistryValue elements
};

// UTF-8 XML. Raises HarvestError for a value the schema cannot carry (a type
// without a WiX form, or text that XML cannot hold).
std::string WriteWxsFile(const Harvest& harvest, Bitness bitness, const WxsNames& names,
                         WxsSchema schema);

}  // namespace msgtool::harvest
