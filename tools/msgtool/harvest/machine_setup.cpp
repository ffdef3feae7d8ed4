// The emulated machine set up as the target system for the module's
// registration (platform/host/machine.h).
#include <optional>
#include <string>

#include "platform/host/machine.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "tools/msgtool/harvest/harvest_steps.h"

namespace msgtool::harvest {

namespace {

namespace machine = platform::machine;

// The locale that the module's registration switches the thread to stands
// for the system's default locale; its ANSI code page reads the 8-bit texts.
constexpr platform::LCID kSystemLocale = 0x0409;

// Where the other build's type library is registered from; only its own
// entry names it, and removal never reads it.
constexpr char16_t kOtherBuildFile[] = u"C:\\Other build\\Messages.dll";
constexpr char16_t kOtherBuildDirectory[] = u"C:\\Other build\\";

// 8-bit text of the type library in the target's code page, as the
// platform's loader reads it.
std::u16string Decode(const std::string& bytes, platform::UINT codePage, const char* what) {
  if (bytes.empty()) return {};
  std::u16string text(bytes.size(), u'\0');
  const int units =
      platform::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    text.data(), static_cast<int>(text.size()));
  if (units == 0) {
    throw HarvestError(std::string(what) + " is not text in code page " + std::to_string(codePage));
  }
  text.resize(static_cast<std::size_t>(units));
  return text;
}

}  // namespace

void SetUpMachine(const ModuleResources& resources, const pe::TypeLibraryHeader& typeLibrary,
                  const Options& options) {
  machine::Reset();
  machine::SetAnsiCodePage(kSystemLocale, options.codePage);
  std::optional<std::u16string> helpString;
  if (typeLibrary.helpString) {
    helpString =
        Decode(*typeLibrary.helpString, options.codePage, "the type library's help string");
  }
  const std::u16string& path = options.installPath;
  machine::SetModuleFileName(machine::ThisModule(), path);
  machine::AddModuleFile(path, {{u"REGISTRY", u"#101", resources.script}});
  platform::TLIBATTR attributes{};
  attributes.guid = typeLibrary.id;
  attributes.lcid = typeLibrary.locale;
  attributes.syskind = typeLibrary.systemKind;
  attributes.wMajorVerNum = typeLibrary.majorVersion;
  attributes.wMinorVerNum = typeLibrary.minorVersion;
  attributes.wLibFlags = typeLibrary.flags;
  machine::AddTypeLibFile(path, attributes, helpString);
}

void RegisterOtherBuildTypeLibrary(const pe::TypeLibraryHeader& typeLibrary) {
  platform::TLIBATTR attributes{};
  attributes.guid = typeLibrary.id;
  attributes.lcid = typeLibrary.locale;
  attributes.syskind =
      typeLibrary.systemKind == platform::SYS_WIN64 ? platform::SYS_WIN32 : platform::SYS_WIN64;
  attributes.wMajorVerNum = typeLibrary.majorVersion;
  attributes.wMinorVerNum = typeLibrary.minorVersion;
  attributes.wLibFlags = typeLibrary.flags;
  machine::AddTypeLibFile(kOtherBuildFile, attributes, std::nullopt);
  platform::ComPtr<platform::ITypeLib> library;
  if (platform::FAILED(platform::LoadTypeLib(kOtherBuildFile, library.Put())) ||
      platform::FAILED(
          platform::RegisterTypeLib(library.Get(), kOtherBuildFile, kOtherBuildDirectory))) {
    throw HarvestError("the other build's type library cannot be registered beside this one");
  }
}

}  // namespace msgtool::harvest
