// Static checks of the resources the built DLLs carry: which resources in
// which language, and each one's content and layout, read from the image;
// the message texts also against the published record of version 3.0.33.0.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pe/pe_image.h"
#include "pe/resource_formats.h"
#include "pe/type_library_header.h"
#include "resources/registered_names.h"
#include "tests/pe/product_builds.h"
#include "tests/resources/catalog_file.h"

namespace pe {
namespace {

// 0x0409, the language every resource must carry. The type library's compilerLocale is checked
// against the same number.
constexpr std::uint16_t kEnglishUs = 1033;

// Throws instead of returning empty, so a missing source file shows up as an error rather than as
// a mismatch against nothing.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FormatError("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Bytes(ByteView data) { return {data.begin(), data.end()}; }

// Each test loads its build's image in SetUp. An image that fails to load throws there, and gtest
// reports that build's tests as failed.
class ProductResourcesTest : public ::testing::TestWithParam<ProductBuild> {
 protected:
  void SetUp() override {
    m_image = std::make_unique<Image>(Image::Load(GetParam().path));
    // Filled after m_image is set, because the resources view bytes owned by that image.
    m_resources = m_image->Resources();
  }

  // The one resource of this type and name; fails the test when absent.
  const Resource& Get(const ResourceId& type, std::uint16_t name) {
    // Linear search that takes the first match on type and numeric name. Language is not compared,
    // since the list test checks it separately.
    for (const Resource& r : m_resources) {
      if (r.type == type && r.name == ResourceId::Number(name)) return r;
    }
    // A non-fatal failure. The test goes on with a default-constructed Resource, whose parsing
    // then fails on its own terms instead of crashing the run.
    ADD_FAILURE() << "no resource " << type.Describe() << "/" << name;
    static const Resource kNone;
    return kNone;
  }

  std::unique_ptr<Image> m_image;  // owns the bytes the resources view
  std::vector<Resource> m_resources;
};

// ---- The list of resources --------------------------------------------------

TEST_P(ProductResourcesTest, CarriesExactlyTheSixResourcesInEnglishUs) {
  // Entries are (type, name, language) with named ids in quotes and numbers in decimal. 6, 11, 16
  // and 24 are the string table, message table, version and manifest types that the tests below
  // read.
  std::vector<std::tuple<std::string, std::string, std::uint16_t>> got,
      want = {{"\"REGISTRY\"", "101", kEnglishUs},
              {"\"TYPELIB\"", "1", kEnglishUs},
              {"6", "7", kEnglishUs},
              {"11", "1", kEnglishUs},
              {"16", "1", kEnglishUs},
              {"24", "2", kEnglishUs}};
  for (const Resource& r : m_resources)
    got.emplace_back(r.type.Describe(), r.name.Describe(), r.language);
  // The image's directory order is not part of the check, so both lists are sorted before the
  // comparison.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// ---- Registration script ----------------------------------------------------

// The script's statements in order, blank lines and indentation left out.
std::vector<std::string> ExpectedScriptStatements() {
  // Event source names in the order the script lists them. Each one yields five statements below.
  static const char* const kSources[] = {
      "VTRA Wren",    "VTRA Heron",  "VTRA Plover",     "VTRA Kestrel", "VTRA Lark",
      "VTRA Egret",   "VTRA Petrel", "VTRA Finch",      "VTRA Robin",   "VTRA Merlin",
      "VTRA Osprey",  "VTRA Gannet", "VTRA Godwit",     "VTRA Avocet",  "VTRA Curlew",
      "VTRA Bunting", "VTRA Siskin", "Vantrell Merlin", "Shrike",       "Jackdaw"};
  // The %APPID% and %MODULE% placeholders stay unexpanded in the resource; the script is stored as
  // written.
  std::vector<std::string> s = {"HKCR",
                                "{",
                                "NoRemove AppID",
                                "{",
                                "'%APPID%' = s 'Messages'",
                                "'Messages.DLL'",
                                "{",
                                "val AppID = s '%APPID%'",
                                "}",
                                "}",
                                "}",
                                "HKLM",
                                "{"};
  // Five nested NoRemove levels. Each opens a brace that the six closing braces at the end must
  // match.
  for (const char* key : {"SYSTEM", "CurrentControlSet", "Services", "Eventlog", "VTRA"}) {
    s.push_back(std::string("NoRemove ") + key);
    s.push_back("{");
  }
  for (const char* source : kSources) {
    s.insert(s.end(), {std::string("ForceRemove '") + source + "'", "{",
                       "val EventMessageFile = s '%MODULE%'", "val TypesSupported = d 7", "}"});
  }
  // Six closing braces: the five NoRemove levels plus HKLM's own.
  s.insert(s.end(), 6, "}");
  return s;
}

TEST_P(ProductResourcesTest, RegistrationScriptIsStoredByteForByte) {
  const Resource& script = Get(ResourceId::Name(u"REGISTRY"), 101);
  std::string text = Bytes(script.data);
  std::string source = ReadFile(MESSAGES_SOURCE_DIR "/resources/Messages.rgs");
  // The first differing position, used only to make the failure message point at a byte.
  auto differ = std::mismatch(text.begin(), text.end(), source.begin(), source.end());
  EXPECT_TRUE(text == source) << "differs from Messages.rgs at byte "
                              << (differ.first - text.begin()) << " (" << text.size() << " against "
                              << source.size() << " bytes)";

  ASSERT_FALSE(text.empty());
  // The file ends at the brace. A trailing NUL or line break would also make it differ from
  // Messages.rgs.
  EXPECT_EQ(text.back(), '}') << "no NUL and no line break after the final brace";
  // Every byte must be in 0x01..0x7F. CR and LF may only appear as a CRLF pair, so a lone CR or LF
  // fails.
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    ASSERT_TRUE(c >= 0x01 && c <= 0x7F) << "non-ASCII or NUL byte at " << i;
    if (c == '\r') ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "lone CR at " << i;
    if (c == '\n') ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "lone LF at " << i;
  }

  std::vector<std::string> statements;
  std::size_t start = 0;
  // Splits on CRLF. Using `<=` and taking the min of find with size keeps the last line even with
  // no CRLF after it. Example: "A\r\n  B" gives "A", then "B" with start at 8, which ends the
  // loop. Lines that are only blanks and tabs are dropped.
  while (start <= text.size()) {
    std::size_t end = std::min(text.find("\r\n", start), text.size());
    std::string line = text.substr(start, end - start);
    std::size_t first = line.find_first_not_of(" \t"), last = line.find_last_not_of(" \t");
    if (first != std::string::npos) statements.push_back(line.substr(first, last - first + 1));
    start = end + 2;
  }
  EXPECT_EQ(statements, ExpectedScriptStatements());
}

// ---- Message table ----------------------------------------------------------

// The catalog's blocks: maximal runs of consecutive identifiers, in unsigned order.
const std::array<std::pair<std::uint32_t, std::uint32_t>, 51> kBlocks = {{
    {0x000003E8, 0x000003E9}, {0x000003F2, 0x000003F3}, {0x400003F4, 0x400003F5},
    {0x4000044D, 0x4000044D}, {0x40000457, 0x4000045A}, {0x4000101C, 0x4000101C},
    {0x4000102F, 0x4000102F}, {0x40001032, 0x40001033}, {0x40001068, 0x40001068},
    {0x4000106C, 0x4000106C}, {0x4000106F, 0x4000106F}, {0x40001071, 0x40001071},
    {0x400010B1, 0x400010B3}, {0x80000BB8, 0x80000BD1}, {0x8000100B, 0x80001013},
    {0x80001017, 0x80001017}, {0x8000101A, 0x8000101A}, {0x80001029, 0x8000102C},
    {0x80001030, 0x80001031}, {0x80001034, 0x80001038}, {0x80001041, 0x80001041},
    {0x8000104B, 0x80001055}, {0x80001058, 0x8000105A}, {0x80001069, 0x8000106B},
    {0x80001070, 0x80001070}, {0x80001072, 0x80001072}, {0x80001074, 0x80001074},
    {0x80001076, 0x80001079}, {0x80001094, 0x80001094}, {0x800010A4, 0x800010A4},
    {0x800010A6, 0x800010B0}, {0x800010B7, 0x800010B7}, {0xC00003F6, 0xC00003F6},
    {0xC0000FA0, 0xC000100A}, {0xC0001014, 0xC0001016}, {0xC0001018, 0xC0001019},
    {0xC000101B, 0xC000101B}, {0xC000101D, 0xC0001028}, {0xC000102D, 0xC000102E},
    {0xC0001039, 0xC0001040}, {0xC0001042, 0xC000104A}, {0xC0001056, 0xC0001057},
    {0xC000105B, 0xC0001067}, {0xC000106D, 0xC000106E}, {0xC0001073, 0xC0001073},
    {0xC0001075, 0xC0001075}, {0xC000107A, 0xC0001093}, {0xC0001095, 0xC00010A3},
    {0xC00010A5, 0xC00010A5}, {0xC00010B4, 0xC00010B6}, {0xC00010B8, 0xC00010BA},
}};

// The table must keep its block partition exactly, since the layout checks below walk these
// blocks.
TEST_P(ProductResourcesTest, MessageTableHasThePublishedLayout) {
  const Resource& resource = Get(ResourceId::Number(11), 1);
  MessageTable table = ParseMessageTable(resource.data);

  using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  Ranges ranges;
  for (const MessageBlock& b : table.blocks) ranges.emplace_back(b.low, b.high);
  // A fatal assertion, so the walk below never indexes past the blocks or entries the parser
  // returned.
  ASSERT_EQ(ranges, Ranges(kBlocks.begin(), kBlocks.end()));

  // Entries: the first block's directly after the block records, each
  // further block's directly after the one before, the last one ending the
  // resource; every entry Unicode, NUL-terminated and padded to four bytes.
  std::uint32_t expectedOffset = 4 + 12 * 51;
  // 4 + 12 * 51 = 616: the first entry sits right after the header.
  EXPECT_EQ(table.blocks.front().entriesOffset, expectedOffset);
  // Runs through table.entries in block order, so entry e is the one for identifier id.
  std::size_t e = 0;
  for (const MessageBlock& b : table.blocks) {
    EXPECT_EQ(b.entriesOffset, expectedOffset) << "block 0x" << std::hex << b.low;
    for (std::uint32_t id = b.low; id <= b.high; ++id, ++e) {
      const MessageEntry& entry = table.entries[e];
      // Four header bytes plus the UTF-16 text and its NUL, rounded up to four. Example: "%1\r\n"
      // has 4 units, giving 4 + 10 = 14, which rounds to 16.
      std::uint32_t length =
          (4 + 2 * (static_cast<std::uint32_t>(entry.text.size()) + 1) + 3) & ~3u;
      EXPECT_EQ(entry.flags, 1) << std::hex << id;
      EXPECT_TRUE(entry.terminated) << std::hex << id;
      EXPECT_EQ(entry.length, length) << std::hex << id;
      // Advanced by the stored length, so each next block's offset is checked against where the
      // previous entries really end.
      expectedOffset += entry.length;
    }
  }
  EXPECT_EQ(table.end, resource.data.size());
  // Both the parser's end and the summed entries must reach the resource's size exactly, leaving
  // no trailing bytes.
  EXPECT_EQ(expectedOffset, resource.data.size());
}

TEST_P(ProductResourcesTest, MessageTableHoldsExactlyTheCatalogTexts) {
  const Resource& resource = Get(ResourceId::Number(11), 1);
  MessageTable table = ParseMessageTable(resource.data);
  catalog::Catalog expected =
      catalog::ParseCatalog(ReadFile(MESSAGES_SOURCE_DIR "/resources/catalog.tsv"));
  // 321 is the catalog's size; ExpectPublishedTexts holds the published record to the same count.
  ASSERT_EQ(expected.size(), 321u);

  catalog::Catalog carried;
  for (const MessageEntry& entry : table.entries) carried.emplace(entry.id, entry.text);
  // Checks both directions: every catalog id must be carried with the same text, and every carried
  // id must exist in the catalog.
  for (const auto& [id, text] : expected) {
    auto it = carried.find(id);
    if (it == carried.end()) {
      ADD_FAILURE() << "missing 0x" << std::hex << id;
    } else {
      EXPECT_EQ(catalog::Printable(it->second), catalog::Printable(text)) << "0x" << std::hex << id;
    }
  }
  for (const auto& entry : carried) {
    EXPECT_TRUE(expected.count(entry.first)) << "extra 0x" << std::hex << entry.first;
  }

  int perSeverity[4] = {};
  for (const auto& entry : carried) {
    // Bits 16 to 29 must be clear, so each identifier is only its two top severity bits and a
    // 16-bit code.
    EXPECT_EQ(entry.first & 0x3FFF0000u, 0u) << std::hex << entry.first;
    ++perSeverity[catalog::Severity(entry.first)];
  }
  // The counts sum to 321. The first two agree with kBlocks: 4 identifiers in the 0x0000xxxx
  // blocks and 18 in the 0x4000xxxx blocks.
  EXPECT_EQ(std::vector<int>(perSeverity, perSeverity + 4), (std::vector<int>{4, 18, 87, 212}));
}

// ---- The published texts of version 3.0.33.0 --------------------------------

using Digests = std::map<std::uint32_t, std::string>;

// SHA-256 of the text's UTF-16LE units, in lower-case hexadecimal.
std::string Sha256(const std::u16string& text) {
  // Each unit is written low byte first. For example, u'A' (0x0041) becomes 41 00, so the digest
  // covers the same bytes the resource stores.
  std::vector<unsigned char> bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes.push_back(static_cast<unsigned char>(unit >> 8));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw FormatError("SHA-256 failed");
  }
  // Lower-case, high nibble first, because the record's digests are compared to this as plain
  // strings.
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The record: "0x" and eight digits, a blank, 64 digits; '#' starts a comment.
Digests PublishedDigests() {
  std::istringstream in(
      ReadFile(MESSAGES_SOURCE_DIR "/tests/pe/published_catalog_3.0.33.0.sha256"));
  Digests digests;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A valid line is exactly 75 characters: "0x", eight digits, a blank at index 10, and 64
    // digits from index 11. Anything else throws rather than being skipped.
    if (line.size() != 10 + 1 + 64 || line.compare(0, 2, "0x") != 0 || line[10] != ' ') {
      throw FormatError("bad record line: " + line);
    }
    const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(line.substr(2, 8), nullptr, 16));
    // A repeated identifier throws, so the record can never hold two digests for one message.
    if (!digests.emplace(id, line.substr(11)).second) throw FormatError("twice: " + line);
  }
  return digests;
}

void ExpectPublishedTexts(const catalog::Catalog& texts, const std::string& what) {
  const Digests published = PublishedDigests();
  // The record itself must hold 321 entries. The size check catches extra texts, and the loop
  // catches missing or differing ones.
  ASSERT_EQ(published.size(), 321u);
  EXPECT_EQ(texts.size(), published.size()) << what;
  for (const auto& [id, digest] : published) {
    const auto it = texts.find(id);
    if (it == texts.end()) {
      ADD_FAILURE() << what << ": no text for 0x" << std::hex << id;
      continue;
    }
    EXPECT_EQ(Sha256(it->second), digest)
        << what << ": 0x" << std::hex << id
        << " differs from its published text: " << catalog::Printable(it->second);
  }
}

TEST_P(ProductResourcesTest, EveryMessageTextIsThePublishedOne) {
  const Resource& resource = Get(ResourceId::Number(11), 1);
  catalog::Catalog carried;
  for (const MessageEntry& entry : ParseMessageTable(ByteView(resource.data)).entries) {
    carried.emplace(entry.id, entry.text);
  }
  ExpectPublishedTexts(carried, GetParam().name);
}

// Not parameterized: it checks the source catalog against the record, so a mismatch can be told
// apart from one introduced by the build.
TEST(PublishedCatalog, TheCatalogFileHoldsThePublishedTexts) {
  ExpectPublishedTexts(
      catalog::ParseCatalog(ReadFile(MESSAGES_SOURCE_DIR "/resources/catalog.tsv")), "catalog.tsv");
}

// A few texts whose characters are easy to lose on the way from the catalog
// file to the resource.
TEST_P(ProductResourcesTest, MessageTableKeepsUnusualCharacters) {
  const Resource& resource = Get(ResourceId::Number(11), 1);
  std::map<std::uint32_t, std::u16string> texts;
  // operator[] yields an empty text for an absent id, so a missing message fails the comparisons
  // below instead of throwing.
  for (const MessageEntry& e : ParseMessageTable(resource.data).entries) texts[e.id] = e.text;

  EXPECT_EQ(texts[0x000003E9], u"%1\r\n");
  EXPECT_EQ(texts[0xC0001060], u"%1\r\n");
  for (std::uint32_t id : {0x4000102Fu, 0x80000BBDu, 0xC0000FC8u, 0xC0001067u}) {
    EXPECT_NE(texts[id].find(u"\u00E6Enable monitoring'"), std::u16string::npos) << std::hex << id;
  }
  // The catalog's backslash-n stays two literal characters rather than becoming a line break, and
  // the entry still ends with CRLF.
  EXPECT_EQ(texts[0x80001051].substr(0, 33), u"Failed to parse a SOAP fault.\\n\r\n");
  EXPECT_EQ(texts[0xC00010BA].substr(0, 8), u"%1%n%n\r\n");
  EXPECT_EQ(texts[0xC0000FA3], u" %8  %9\r\n");
}

// ---- Version block ----------------------------------------------------------

TEST_P(ProductResourcesTest, VersionBlockHasItsFixedPartAndBothChildrenInOrder) {
  const Resource& resource = Get(ResourceId::Number(16), 1);
  VersionNode root = ParseVersionBlock(resource.data);
  EXPECT_EQ(root.key, u"VS_VERSION_INFO");
  EXPECT_EQ(root.length, resource.data.size());
  EXPECT_EQ(root.type, 0);
  // 52 bytes is the thirteen 32-bit fields of the fixed part read below.
  ASSERT_EQ(root.valueLength, 52);

  FixedFileInfo f = ParseFixedFileInfo(root.value);
  EXPECT_EQ(f.signature, 0xFEEF04BDu);
  EXPECT_EQ(f.structVersion, 0x00010000u);
  EXPECT_EQ(f.fileVersionMS, 0x00030000u);
  EXPECT_EQ(f.fileVersionLS, 0x00210000u);
  EXPECT_EQ(f.productVersionMS, 0x00030000u);
  EXPECT_EQ(f.productVersionLS, 0x00210000u);
  EXPECT_EQ(f.flagsMask, 0x3Fu);
  EXPECT_EQ(f.flags, 0u);
  EXPECT_EQ(f.os, 4u);
  EXPECT_EQ(f.fileType, 2u);
  EXPECT_EQ(f.fileSubtype, 0u);
  EXPECT_EQ(f.dateMS, 0u);
  EXPECT_EQ(f.dateLS, 0u);

  ASSERT_EQ(root.children.size(), 2u);
  const VersionNode& var = root.children[0];
  EXPECT_EQ(var.key, u"VarFileInfo");
  ASSERT_EQ(var.children.size(), 1u);
  EXPECT_EQ(var.children[0].key, u"Translation");
  EXPECT_EQ(var.children[0].type, 0);
  // Two little-endian words, 0x0409 and 0x04B0, matching the table key "040904b0" checked below.
  EXPECT_EQ(var.children[0].value, (std::vector<std::uint8_t>{0x09, 0x04, 0xB0, 0x04}));

  const VersionNode& strings = root.children[1];
  EXPECT_EQ(strings.key, u"StringFileInfo");
  ASSERT_EQ(strings.children.size(), 1u);
  EXPECT_EQ(strings.children[0].key, u"040904b0");

  std::vector<std::u16string> keys;
  std::map<std::u16string, std::u16string> values;
  // Type 1 marks a text value. Key order is recorded because the list is compared in order.
  for (const VersionNode& s : strings.children[0].children) {
    EXPECT_EQ(s.type, 1) << catalog::Printable(s.key);
    keys.push_back(s.key);
    values[s.key] = s.Text();
  }
  EXPECT_EQ(keys, (std::vector<std::u16string>{
                      u"CompanyName", u"FileDescription", u"FileVersion", u"InternalName",
                      u"LegalCopyright", u"LegalTrademarks", u"OriginalFilename", u"ProductName",
                      u"ProductVersion", u"OLESelfRegister"}));
  EXPECT_EQ(values[u"FileDescription"], u"VTRA Agent Messages");
  EXPECT_EQ(values[u"InternalName"], u"Messages.dll");
  EXPECT_EQ(values[u"OriginalFilename"], u"Messages.dll");
  EXPECT_EQ(values[u"ProductName"], u"Orvane Vantrell for Shrike");
  EXPECT_EQ(values[u"OLESelfRegister"], u"");
  for (const char16_t* maker : {u"CompanyName", u"LegalCopyright", u"LegalTrademarks"}) {
    EXPECT_NE(values[maker].find(u"Orvane"), std::u16string::npos) << catalog::Printable(maker);
  }

  // The version texts agree with the fixed part.
  auto dotted = [](std::uint32_t ms, std::uint32_t ls) {
    std::string s = std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." +
                    std::to_string(ls >> 16) + "." + std::to_string(ls & 0xFFFF);
    return std::u16string(s.begin(), s.end());
  };
  EXPECT_EQ(values[u"FileVersion"], u"3.0.33.0");
  EXPECT_EQ(values[u"FileVersion"], dotted(f.fileVersionMS, f.fileVersionLS));
  EXPECT_EQ(values[u"ProductVersion"], dotted(f.productVersionMS, f.productVersionLS));
}

// ---- String table, manifest, type library ------------------------------------

TEST_P(ProductResourcesTest, StringTableBlockSevenHoldsOnlyString100) {
  const Resource& resource = Get(ResourceId::Number(6), 7);
  std::uint32_t end = 0;
  std::vector<std::u16string> strings = ParseStringTableBlock(resource.data, &end);
  // A block holds 16 strings. Block 7 covers ids 96 to 111, so string 100 sits at index 4 and the
  // other 15 must be empty.
  std::vector<std::u16string> expected(16);
  expected[100 - 96] = u"Messages";
  EXPECT_EQ(strings, expected);
  // The parser must consume the whole resource, so nothing may follow the sixteen strings.
  EXPECT_EQ(end, resource.data.size());
}

TEST_P(ProductResourcesTest, ManifestIsTheEightySixBytes) {
  const Resource& resource = Get(ResourceId::Number(24), 2);
  EXPECT_EQ(Bytes(resource.data),
            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
            "</assembly>");
  // 86 bytes with a CRLF inside and nothing after </assembly>.
  EXPECT_EQ(resource.data.size(), 86u);
}

TEST_P(ProductResourcesTest, TypeLibraryHeaderDeclaresTheEmptyLibrary) {
  const Resource& resource = Get(ResourceId::Name(u"TYPELIB"), 1);
  const TypeLibraryHeader h = ReadTypeLibraryHeader(
      std::vector<std::uint8_t>(resource.data.data(), resource.data.data() + resource.data.size()));
  EXPECT_EQ(h.name, "Messages");
  // The library's identifier is the module's AppID.
  const platform::GUID& libraryId = messages::registered::kAppIdGuid;
  // Compared bytewise with the AppID GUID, as its raw in-memory layout.
  EXPECT_EQ(std::memcmp(&h.id, &libraryId, sizeof libraryId), 0);
  EXPECT_EQ(h.majorVersion, 1);
  EXPECT_EQ(h.minorVersion, 0);
  EXPECT_EQ(h.helpString, "VTRA Agent Messages 1.0 Type Library");
  EXPECT_FALSE(h.hasHelpFile);
  EXPECT_EQ(h.helpContext, 0u);
  EXPECT_EQ(h.helpStringContext, 0u);
  EXPECT_EQ(h.flags, 0u);
  // Taken from the build: 1 for x86 and 3 for x64, as listed in kProductBuilds.
  EXPECT_EQ(static_cast<std::uint32_t>(h.systemKind), GetParam().sysKind);
  EXPECT_EQ(h.compilerLocale, 0x0409u);
  EXPECT_EQ(h.locale, 0u);
  // No types and no imports: the library declares nothing beyond its header.
  EXPECT_EQ(h.typeCount, 0u);
  EXPECT_EQ(h.importCount, 0u);
  EXPECT_EQ(h.importFilesLength, 0u);
}

// Names each instance after its build ("x86" or "x64"), so a failure names the DLL it read.
INSTANTIATE_TEST_SUITE_P(Builds, ProductResourcesTest, ::testing::ValuesIn(kProductBuilds),
                         [](const auto& caseInfo) { return std::string(caseInfo.param.name); });

}  // namespace
}  // namespace pe
