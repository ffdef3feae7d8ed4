// Static checks of the built DLLs' headers, exports and imports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pe/pe_image.h"
#include "tests/pe/product_builds.h"

namespace pe {
namespace {

// The only DLLs the module may import: system DLLs. The MinGW run time
// (libgcc_s*, libstdc++*, libwinpthread*) must be linked in statically.
const char* const kSystemDlls[] = {"kernel32.dll", "advapi32.dll", "ole32.dll",
                                   "oleaut32.dll", "msvcrt.dll",   "user32.dll"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

class ProductImageTest : public ::testing::TestWithParam<ProductBuild> {};

TEST_P(ProductImageTest, IsADllForItsMachine) {
  Image image = Image::Load(GetParam().path);
  EXPECT_EQ(image.Machine(), GetParam().machine);
  EXPECT_EQ(image.Magic(), GetParam().magic);
  EXPECT_TRUE(image.Characteristics() & kFileDll);
}

TEST_P(ProductImageTest, ExportsExactlyTheFiveEntryPointsUndecorated) {
  Image image = Image::Load(GetParam().path);
  EXPECT_EQ(image.ExportNames(),
            (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain",
                                      "DllRegisterServer", "DllUnregisterServer"}));
}

TEST_P(ProductImageTest, ImportsOnlySystemDlls) {
  Image image = Image::Load(GetParam().path);
  std::vector<std::string> imports = image.ImportedDlls();
  EXPECT_FALSE(imports.empty());
  for (const std::string& dll : imports) {
    EXPECT_NE(std::find(std::begin(kSystemDlls), std::end(kSystemDlls), Lower(dll)),
              std::end(kSystemDlls))
        << "imports " << dll;
  }
}

// The module stays small: a larger file means the run time brought in more of
// itself (a terminate handler that prints, the posix thread library) or the
// module's own code grew; scripts/size-report.py shows which.
TEST_P(ProductImageTest, StaysWithinItsSizeLimit) {
  std::ifstream in(GetParam().path, std::ios::binary | std::ios::ate);
  ASSERT_TRUE(in) << "cannot open " << GetParam().path;
  EXPECT_LE(static_cast<std::uint64_t>(in.tellg()), GetParam().maxBytes);
}

// The file's bytes; empty when it cannot be read.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The run time's printing terminate handler (and the demangler it needs)
// stays out: the module has its own.
TEST_P(ProductImageTest, CarriesNoPrintingTerminateHandler) {
  const std::string bytes = FileBytes(GetParam().path);
  ASSERT_FALSE(bytes.empty()) << "cannot read " << GetParam().path;
  EXPECT_EQ(bytes.find("terminate called after throwing"), std::string::npos);
}

// The fault layer of the test programs stays out: the module calls the
// platform directly. Its table of fault points names the objects' methods,
// which nothing else in the module spells.
TEST_P(ProductImageTest, CarriesNoFaultLayer) {
  const std::string bytes = FileBytes(GetParam().path);
  ASSERT_FALSE(bytes.empty()) << "cannot read " << GetParam().path;
  EXPECT_EQ(bytes.find("ITypeLib::GetLibAttr"), std::string::npos);
  EXPECT_EQ(bytes.find("ICatRegister::RegisterClassImplCategories"), std::string::npos);
}

// The reader is the test's own instrument: a damaged image must be reported
// as a format error, never read out of bounds (the sanitizers watch).
TEST_P(ProductImageTest, TruncatedImageIsReadWithinBounds) {
  std::ifstream in(GetParam().path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot open " << GetParam().path;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  EXPECT_THROW(Image::FromBytes({}), FormatError);
  EXPECT_THROW(Image::FromBytes({bytes.begin(), bytes.begin() + 0x40}), FormatError);
  for (std::size_t keep = 0x80; keep < bytes.size(); keep += bytes.size() / 61) {
    try {
      Image damaged =
          Image::FromBytes({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)});
      damaged.ExportNames();
      damaged.ImportedDlls();
      damaged.Resources();
    } catch (const FormatError&) {
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ProductImageTest, ::testing::ValuesIn(kProductBuilds),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace pe
