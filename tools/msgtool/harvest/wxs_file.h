// The harvested registration as an installer fragment in the WiX v4 schema:
// one component group holding one component with a RegistryKey element for
// every key registration writes, and a RegistryValue for every value (string,
// integer, multiString, binary, expandable). Values that hold the module's
// install path name the installed file ([#FileId]) instead, and values that
// hold its directory name the directory ([DirectoryId]), so that the
// installer writes where it actually installs. Keys that removal deletes
// carry ForceDeleteOnUninstall; keys without values carry
// ForceCreateOnInstall; the installer removes the values on uninstall.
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

// UTF-8 XML. Raises HarvestError for a value the schema cannot carry (a type
// without a WiX form, or text that XML cannot hold).
std::string WriteWxsFile(const Harvest& harvest, Bitness bitness, const WxsNames& names);

}  // namespace msgtool::harvest
