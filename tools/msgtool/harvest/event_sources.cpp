// The event sources of a module: its registration harvested, the event-log
// keys among what it writes read as sources, and the installed module's
// file name taken back to the file on this system.
#include "tools/msgtool/harvest/event_sources.h"

#include "common/case_fold.h"
#include "common/utf8.h"
#include "tools/msgtool/harvest/harvest.h"

namespace msgtool::harvest {

namespace {

// The module's file name as installed: its host file's name where that can
// stand for one.
std::u16string InstalledName(const std::string& hostPath) {
  const std::string base = hostPath.substr(hostPath.find_last_of('/') + 1);
  std::u16string name;
  if (base.empty() || base == "-" || !common::Utf8ToUtf16(base, name)) return u"Messages.dll";
  return name;
}

}  // namespace

std::optional<std::vector<EventSource>> EventSourcesOfModule(const pe::Image& image,
                                                             const std::string& hostPath) {
  const std::optional<ModuleResources> resources = ModuleResourcesOf(image);
  if (!resources) return std::nullopt;
  const std::u16string installPath = kModuleInstallDirectory + InstalledName(hostPath);
  const Harvest registered = HarvestRegistration(*resources, {installPath, kDefaultCodePage});
  std::vector<EventSource> sources = EventSourcesOf(registered.keys, SourceOrigin::kModule);
  for (EventSource& source : sources) {
    for (std::vector<MessageFileName>* files : {&source.messageFiles, &source.parameterFiles}) {
      for (MessageFileName& file : *files) {
        if (file.form != MessageFileName::PathForm::kWindows ||
            !common::EqualNoCase(file.windowsPath, installPath))
          continue;
        file = MessageFileName{};
        file.form = MessageFileName::PathForm::kHost;
        file.hostPath = hostPath;
      }
    }
  }
  return sources;
}

}  // namespace msgtool::harvest
