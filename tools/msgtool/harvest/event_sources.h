// The event sources a module's own registration declares, for reading the
// events that the module's messages describe (msgtool evtx --module).
//
// The module's registration runs as HarvestRegistration runs it (harvest.h:
// on the emulated machine, so not on two threads at once), with the module
// installed as kModuleInstallDirectory followed by its file name on this
// system: the text of `hostPath` after its last '/', or "Messages.dll" when
// that is empty, "-" (standard input) or not UTF-8.
//
// The sources are the keys the registration leaves below
// Services\EventLog\LOG\SOURCE, read as the keys of a registry export are
// read (EventSourcesOf, core/event_text.h), with the origin
// SourceOrigin::kModule. A message or parameter file that names the
// installed module (its Windows path, ignoring case) is the module's file on
// this system: the host file `hostPath`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "tools/msgtool/core/event_text.h"

namespace msgtool::harvest {

// Where the module is taken to be installed while its registration runs.
inline constexpr char16_t kModuleInstallDirectory[] = u"C:\\Program Files\\VTRA Agent\\";

// None when the module has no registration script (resource REGISTRY 101).
// Raises HarvestError where registration refuses the module, pe::FormatError
// where its resources cannot be read and pe::TypeLibraryError where its type
// library cannot.
std::optional<std::vector<EventSource>> EventSourcesOfModule(const pe::Image& image,
                                                             const std::string& hostPath);

}  // namespace msgtool::harvest
