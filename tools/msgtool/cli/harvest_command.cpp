// msgtool harvest FILE --install-path PATH [--format reg|wxs|wxs3]
//   [--remove [--alone]] [--codepage N] [--file-id ID] [--directory-id ID] [--output FILE]
// What the module's DllRegisterServer writes to the registry (or, with
// --remove, what its DllUnregisterServer deletes), found from the file alone
// by running its registration script through the module's own registration
// code on an emulated registry.
#include <memory>
#include <optional>
#include <vector>

#include "common/utf8.h"
#include "pe/pe_image.h"
#include "pe/type_library_header.h"
#include "tools/msgtool/cli/command.h"
#include "tools/msgtool/harvest/harvest.h"
#include "tools/msgtool/harvest/reg_file.h"
#include "tools/msgtool/harvest/wxs_file.h"

namespace msgtool {

namespace {

// The command's settings, filled in by the option parser; any option left unset keeps the default
// written here.
struct HarvestOptions {
  std::string file, installPath, format = "reg", output, fileId, directoryId;
  bool remove = false;
  bool alone = false;
  unsigned codePage = harvest::kDefaultCodePage;
};

// Reads the module, finds its registration resources, runs the registration on the emulated
// registry and returns the result as the text to write. Each failure is rethrown as a ToolError
// that names the input.
std::string Harvest(const HarvestOptions& options) {
  const std::string file = InputName(options.file);
  std::u16string installPath;
  // The harvest works on UTF-16 paths, so a path that is not UTF-8 is rejected before the file is
  // read.
  if (!common::Utf8ToUtf16(options.installPath, installPath)) {
    throw ToolError(file, "the install path is not UTF-8 text");
  }
  harvest::ModuleResources module;
  // The image lives only inside the try block below, so its pointer width is kept here for
  // choosing the WiX bitness later.
  unsigned pointerBits = 0;
  try {
    const pe::Image image = pe::Image::FromBytes(ReadWholeFile(options.file));
    pointerBits = image.PointerBits();
    std::optional<harvest::ModuleResources> found = harvest::ModuleResourcesOf(image);
    if (!found) {
      // A readable module that has no script exits with kExitNotFound rather than the general
      // error status.
      throw ToolError(file, "no registration script (resource REGISTRY 101)", kExitNotFound);
    }
    module = std::move(*found);
  } catch (const pe::FormatError& e) {
    throw ToolError(file, e.what());
  }

  // Failures from the emulated registration and from reading the type library are reported the
  // same way as format errors.
  try {
    const harvest::Harvest result =
        harvest::HarvestRegistration(module, {installPath, options.codePage});
    // The option parser only accepts reg, wxs or wxs3, so any other value here is one of the two
    // WiX forms. An empty --file-id or --directory-id keeps the default name taken from the
    // install path.
    if (options.format != "reg") {
      harvest::WxsNames names = harvest::DefaultWxsNames(installPath);
      if (!options.fileId.empty()) names.fileId = options.fileId;
      if (!options.directoryId.empty()) names.directoryId = options.directoryId;
      // A pointer width of 64 selects Bits64; PE32, and any other width, selects Bits32. "wxs"
      // selects the WiX v4 schema and "wxs3" the v3 schema.
      return harvest::WriteWxsFile(
          result, pointerBits == 64 ? harvest::Bitness::Bits64 : harvest::Bitness::Bits32, names,
          options.format == "wxs" ? harvest::WxsSchema::kWix4 : harvest::WxsSchema::kWix3);
    }
    // Without --remove the register form is written. With --remove it is RemoveAlone or Remove,
    // depending on --alone. The run step has already rejected --alone without --remove.
    const harvest::RegForm form = !options.remove ? harvest::RegForm::Register
                                  : options.alone ? harvest::RegForm::RemoveAlone
                                                  : harvest::RegForm::Remove;
    const std::vector<std::uint8_t> bytes = harvest::WriteRegFile(result, form);
    // The .reg bytes are copied one for one into the string, so the UTF-16 text reaches the output
    // unchanged.
    return std::string(bytes.begin(), bytes.end());
  } catch (const harvest::HarvestError& e) {
    throw ToolError(file, e.what());
  } catch (const pe::TypeLibraryError& e) {
    throw ToolError(file, e.what());
  }
}

}  // namespace

void RegisterHarvestCommand(CLI::App& app, CommandRun& run) {
  // The options are shared so that they outlive this function: the parser fills them, and the run
  // step reads them later.
  auto options = std::make_shared<HarvestOptions>();
  CLI::App* command = app.add_subcommand(
      "harvest",
      "The registry entries the module's DllRegisterServer writes (its registration script and "
      "its type library), from the file alone: as a .reg file in the platform's export form "
      "(UTF-16), as its removal form (--remove: what DllUnregisterServer deletes), or as a WiX "
      "fragment that names the installed file instead of its path: WiX v4 (--format wxs) or the "
      "v3 form that wixl builds as it is (--format wxs3)");
  command->add_option("FILE", options->file, "Module (PE32 or PE32+); - reads standard input")
      ->required();
  command
      ->add_option("--install-path", options->installPath,
                   "The module's full path on the target system (under 260 UTF-16 units)")
      ->required()
      ->option_text("PATH");
  command
      ->add_option("-f,--format", options->format, "reg (default), wxs (WiX v4) or wxs3 (WiX v3)")
      ->check(CLI::IsMember({"reg", "wxs", "wxs3"}));
  command->add_flag(
      "--remove", options->remove,
      "Write the .reg file that removes what DllUnregisterServer removes: [-key] for the keys "
      "it deletes, \"name\"=- for values of keys it keeps. The type library's keys that both "
      "builds share stay (this build's own entry goes), as where the other build is registered "
      "too");
  command->add_flag("--alone", options->alone,
                    "With --remove: this build is the only one registered; delete the type "
                    "library's whole key, as DllUnregisterServer does there");
  command
      ->add_option("--codepage", options->codePage,
                   "ANSI code page of the target system, which reads the script's 8-bit text: "
                   "1252 (default), 65001 or 20127")
      ->option_text("N");
  command
      ->add_option("--file-id", options->fileId,
                   "wxs: Id of the File element that installs the module (default: its file "
                   "name)")
      ->option_text("ID");
  command
      ->add_option("--directory-id", options->directoryId,
                   "wxs: Id of the Directory it is installed in (default: INSTALLFOLDER)")
      ->option_text("ID");
  AddOutputOption(command, options->output);
  // The callback only stores the run step. The checks below therefore run after parsing and fail
  // as ToolError lines that name the input.
  command->callback([options, &run] {
    run = [options] {
      if (options->alone && !options->remove) {
        throw ToolError(InputName(options->file), "--alone qualifies --remove");
      }
      if (options->format != "reg" && options->remove) {
        throw ToolError(InputName(options->file),
                        "--remove writes the .reg removal form; a WiX fragment removes its "
                        "entries on uninstall itself");
      }
      // Commit is reached only after the whole text has been written, so a failed harvest throws
      // before it.
      OutputFile out(options->output, {options->file});
      out.Write(Harvest(*options));
      out.Commit();
      return kExitOk;
    };
  });
}

}  // namespace msgtool
