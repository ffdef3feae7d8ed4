// The PE reader: the headers and section table parsed once, RVAs mapped to
// file offsets through the sections, and the export names, imported DLLs
// and resource tree read on demand, every field by its name in the layout
// (pe_layout.h) through the checked view (byte_view.h).

#include "pe/pe_image.h"

#include <algorithm>
#include <set>

#include "common/whole_file.h"
#include "pe/pe_layout.h"

namespace pe {

namespace {

using namespace layout;

// Bounds on the work a hostile file can ask for: strings that run on,
// names far longer than any resource compiler writes, trees with more
// entries than any module carries.
constexpr std::size_t kMaxCString = 4096;
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint16_t kMaxResourceNameUnits = 1024;
constexpr std::size_t kMaxResourceEntries = 65536;
constexpr std::size_t kMaxImports = 1000;

// A NUL-terminated 8-bit string starting at `offset` of `bytes`.
std::string CString(ByteView bytes, std::size_t offset) {
  std::string out;
  // Each byte goes through U8, so a string that reaches the end of the view raises FormatError.
  // kMaxCString non-NUL bytes are accepted and the next one raises, so the loop ends after at most
  // 4097 reads.
  for (std::size_t i = offset;; ++i) {
    char c = static_cast<char>(bytes.U8(i));
    if (c == '\0') return out;
    if (out.size() == kMaxCString) throw FormatError("string at " + Hex(offset) + " without end");
    out += c;
  }
}

}  // namespace

// Numbers print in decimal. A name prints in quotes, with every unit at or above 0x80 shown as
// '?', so two different names can describe alike.
std::string ResourceId::Describe() const {
  if (isNumber) return std::to_string(number);
  std::string out = "\"";
  for (char16_t c : name) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out + "\"";
}

Image Image::Load(const std::string& path) {
  common::WholeFile file = common::ReadWholeFile(path, common::Files::kRegular);
  // A failed read surfaces as FormatError carrying the reader's own message.
  if (!file.error.empty()) throw FormatError(file.error);
  return FromBytes(std::move(file.bytes));
}

Image Image::FromBytes(std::vector<std::uint8_t> bytes) {
  Image image;
  image.m_bytes = std::move(bytes);
  // The view is taken only once the bytes live in the Image, so it points at the buffer the Image
  // owns, which Parse then reads through it.
  image.m_file = ByteView(image.m_bytes);
  image.Parse();
  return image;
}

void Image::Parse() {
  // Checking the size first keeps the signature read from raising the generic out-of-bounds
  // message instead of this one.
  if (m_file.size() < kDosHeaderSize || m_file.U16(0) != kDosSignature)
    throw FormatError("not a PE image (no MZ header)");
  std::size_t pe = m_file.U32(kDosPeOffset);
  // The size is at least kDosHeaderSize here, so the subtraction cannot wrap; the check keeps all
  // four signature bytes inside the file.
  if (pe > m_file.size() - kPeSignatureSize || m_file.U32(pe) != kPeSignature)
    throw FormatError("not a PE image (no PE signature at " + Hex(pe) + ")");
  std::size_t coff = pe + kPeSignatureSize;
  m_machine = m_file.U16(coff + kCoffMachine);
  std::uint16_t sectionCount = m_file.U16(coff + kCoffSectionCount);
  if (sectionCount > kMaxSections)
    throw FormatError(std::to_string(sectionCount) + " sections (at most 96)");
  std::uint16_t optionalSize = m_file.U16(coff + kCoffOptionalHeaderSize);
  m_characteristics = m_file.U16(coff + kCoffCharacteristics);
  std::size_t optional = coff + kCoffHeaderSize;
  m_magic = m_file.U16(optional + kOptionalMagic);
  std::size_t directoryCountAt;
  if (m_magic == kMagicPe32) {
    directoryCountAt = optional + kOptionalDirectoryCountPe32;
  } else if (m_magic == kMagicPe32Plus) {
    directoryCountAt = optional + kOptionalDirectoryCountPe32Plus;
  } else {
    throw FormatError("unknown optional header magic " + Hex(m_magic));
  }
  // The count must lie inside the size the COFF header declares for the optional header, so a PE32
  // header declared shorter than 96 bytes (92 + 4) is rejected here.
  if (directoryCountAt + 4 > optional + optionalSize)
    throw FormatError("data directory count outside the header");
  std::uint32_t directoryCount = m_file.U32(directoryCountAt);
  if (directoryCount > kMaxDirectories)
    throw FormatError(std::to_string(directoryCount) + " data directories (at most 16)");
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    std::size_t at = directoryCountAt + 4 + kDirectoryEntrySize * i;
    // Each directory entry, too, must fit inside the declared optional header, not merely inside
    // the file.
    if (at + kDirectoryEntrySize > optional + optionalSize)
      throw FormatError("data directory outside the header");
    m_directories.push_back({m_file.U32(at + kDirectoryRva), m_file.U32(at + kDirectorySize)});
  }
  // The section table follows the optional header at its declared size; a truncated table raises
  // FormatError from U32.
  std::size_t table = optional + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    std::size_t at = table + kSectionHeaderSize * i;
    m_sections.push_back({m_file.U32(at + kSectionVirtualAddress),
                          m_file.U32(at + kSectionVirtualSize), m_file.U32(at + kSectionRawOffset),
                          m_file.U32(at + kSectionRawSize)});
  }
}

std::size_t Image::Offset(std::uint32_t rva, std::size_t length) const {
  for (const Section& s : m_sections) {
    std::uint64_t start = s.virtualAddress;
    // Only the part of a section backed by file data counts: a zero virtual size falls back to the
    // raw size, and a larger one is cut to it. Example: address 0x1000, virtual size 0x200, raw
    // size 0x400 gives end 0x1200, so RVA 0x11F0 for 16 bytes maps to rawOffset + 0x1F0, while
    // 0x11F8 for 16 bytes does not fit.
    std::uint64_t end = start + std::min(s.virtualSize ? s.virtualSize : s.rawSize, s.rawSize);
    // The sum is taken in 64 bits so an RVA near 0xFFFFFFFF cannot wrap past the end; the first
    // section that holds the whole range wins.
    if (rva >= start && rva + static_cast<std::uint64_t>(length) <= end) {
      return s.rawOffset + (rva - s.virtualAddress);
    }
  }
  throw FormatError("RVA " + Hex(rva) + " (" + std::to_string(length) +
                    " bytes) is in no section's file data");
}

std::string Image::CStringAt(std::uint32_t rva) const {
  // Only the first byte is checked against a section; the rest of the string is bounded by the
  // file and by kMaxCString in CString.
  std::size_t at = Offset(rva, 1);
  return CString(m_file, at);
}

const Image::Directory* Image::DirectoryAt(std::size_t index) const {
  // A directory the header does not count, or one whose RVA is zero, is treated as absent.
  if (m_directories.size() <= index || m_directories[index].rva == 0) return nullptr;
  return &m_directories[index];
}

std::vector<std::string> Image::ExportNames() const {
  std::vector<std::string> names;
  const Directory* exports = DirectoryAt(kExportDirectory);
  if (!exports) return names;
  ByteView dir = At(exports->rva, kExportDirectorySize);
  std::uint32_t count = dir.U32(kExportNameCount);
  std::uint32_t namesRva = dir.U32(kExportNamesRva);
  // Checking the whole table first makes a huge count fail at once, instead of after reading that
  // many names.
  At(namesRva, kExportNameEntrySize * count);  // the whole name table lies in the file
  for (std::uint32_t i = 0; i < count; ++i) {
    names.push_back(CStringAt(
        At(namesRva + static_cast<std::uint32_t>(kExportNameEntrySize) * i, kExportNameEntrySize)
            .U32(0)));
  }
  return names;
}

std::vector<std::string> Image::ImportedDlls() const {
  std::vector<std::string> dlls;
  const Directory* imports = DirectoryAt(kImportDirectory);
  if (!imports) return dlls;
  for (std::uint32_t at = imports->rva;; at += kImportDescriptorSize) {
    ByteView descriptor = At(at, kImportDescriptorSize);
    std::uint32_t nameRva = descriptor.U32(kImportNameRva);
    // A descriptor whose name RVA and first thunk are both zero ends the table; otherwise only a
    // failed read or the kMaxImports bound stops the loop.
    if (nameRva == 0 && descriptor.U32(kImportFirstThunk) == 0) break;
    dlls.push_back(CStringAt(nameRva));
    // Up to kMaxImports names are kept; the descriptor that would add one more raises FormatError.
    if (dlls.size() > kMaxImports) throw FormatError("import directory without end");
  }
  return dlls;
}

namespace {

struct ResourceWalk {
  ByteView section;  // the resource directory, from its start
  // Offsets of the directories entered so far: any directory reached a second time, through a loop
  // or through two entries sharing it, raises FormatError.
  std::set<std::uint32_t> visited;
  // Entries counted over the whole tree, checked against kMaxResourceEntries.
  std::size_t entries = 0;

  ResourceId Id(std::uint32_t field) const {
    // With the high bit clear the field is a number that must fit 16 bits; with it set, the low 31
    // bits are the offset, within the resource section, of a count of units followed by the units.
    if ((field & kResourceHighBit) == 0) {
      if (field > 0xFFFF) throw FormatError("resource number " + Hex(field) + " above 0xFFFF");
      return ResourceId::Number(static_cast<std::uint16_t>(field));
    }
    std::uint32_t at = field & ~kResourceHighBit;
    std::uint16_t length = section.U16(at);
    if (length > kMaxResourceNameUnits)
      throw FormatError("resource name at " + Hex(at) + " of " + std::to_string(length) + " units");
    // The whole name, at most 2048 bytes, is checked before its units are read one by one.
    section.Slice(at + kResourceNameUnits, 2u * length);
    std::u16string name;
    for (std::uint16_t i = 0; i < length; ++i)
      name += static_cast<char16_t>(section.U16(at + kResourceNameUnits + 2 * i));
    return ResourceId::Name(name);
  }

  // Entries of the directory at `at`: (id field, target field).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Entries(std::uint32_t at) {
    if (!visited.insert(at).second)
      throw FormatError("resource directory at " + Hex(at) + " reached twice (a loop)");
    // Two 16-bit counts add up to at most 131070 entries, and all of them are checked to lie in
    // the section before any is read.
    std::uint32_t count = static_cast<std::uint32_t>(section.U16(at + kResourceNamedCount)) +
                          section.U16(at + kResourceIdCount);
    // every entry lies in the section
    section.Slice(at + kResourceEntries, kResourceEntrySize * count);
    // The running total is added before the check, so a tree whose directories together hold 65537
    // entries raises FormatError.
    entries += count;
    if (entries > kMaxResourceEntries)
      throw FormatError("resource tree with more than " + std::to_string(kMaxResourceEntries) +
                        " entries");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t entry = at + kResourceEntries + kResourceEntrySize * i;
      out.emplace_back(section.U32(entry + kResourceEntryId),
                       section.U32(entry + kResourceEntryTarget));
    }
    return out;
  }
};

std::uint32_t Subdirectory(std::uint32_t field) {
  // Above the language level every target must name a subdirectory.
  if ((field & kResourceHighBit) == 0) throw FormatError("resource leaf where a directory belongs");
  return field & ~kResourceHighBit;
}

}  // namespace

std::vector<Resource> Image::Resources() const {
  std::vector<Resource> out;
  const Directory* resources = DirectoryAt(kResourceDirectory);
  if (!resources) return out;
  // The view spans the size the data directory declares; offsets in the tree are relative to its
  // start.
  ResourceWalk walk{At(resources->rva, resources->size), {}};
  for (auto [typeField, typeDir] : walk.Entries(0)) {
    ResourceId type = walk.Id(typeField);
    for (auto [nameField, nameDir] : walk.Entries(Subdirectory(typeDir))) {
      ResourceId name = walk.Id(nameField);
      for (auto [langField, leaf] : walk.Entries(Subdirectory(nameDir))) {
        if (leaf & kResourceHighBit)
          throw FormatError("resource directory below the language level");
        if (langField & kResourceHighBit) throw FormatError("named resource language");
        // The data entry's offset is relative to the resource section, but its data RVA is an
        // image RVA, mapped through the sections by At.
        ByteView entry = walk.section.Slice(leaf, kResourceDataEntrySize);
        Resource r;
        r.type = type;
        r.name = name;
        r.language = static_cast<std::uint16_t>(langField);
        r.codePage = entry.U32(kResourceDataCodePage);
        r.data = At(entry.U32(kResourceDataRva), entry.U32(kResourceDataSize));
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

}  // namespace pe
