#include "pe/pe_image.h"

#include <algorithm>
#include <set>

#include "common/little_endian.h"
#include "common/whole_file.h"

namespace pe {

namespace {

// Bounds on the work a hostile file can ask for: strings that run on,
// names far longer than any resource compiler writes, trees with more
// entries than any module carries.
constexpr std::size_t kMaxCString = 4096;
constexpr std::uint16_t kMaxSections = 96;
constexpr std::uint16_t kMaxResourceNameUnits = 1024;
constexpr std::size_t kMaxResourceEntries = 65536;
constexpr std::size_t kMaxImports = 1000;

std::string Hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value);
  return "0x" + out;
}

}  // namespace

void ByteView::Check(std::size_t offset, std::size_t length) const {
  if (offset > m_size || length > m_size - offset) {
    throw FormatError("read of " + std::to_string(length) + " bytes at offset " + Hex(offset) +
                      " runs past the end of its " + std::to_string(m_size) + " bytes");
  }
}

std::uint8_t ByteView::U8(std::size_t offset) const {
  Check(offset, 1);
  return m_data[offset];
}

std::uint16_t ByteView::U16(std::size_t offset) const {
  Check(offset, 2);
  return common::Le16(m_data + offset);
}

std::uint32_t ByteView::U32(std::size_t offset) const {
  Check(offset, 4);
  return common::Le32(m_data + offset);
}

std::uint64_t ByteView::U64(std::size_t offset) const {
  Check(offset, 8);
  return common::Le64(m_data + offset);
}

ByteView ByteView::Slice(std::size_t offset, std::size_t length) const {
  Check(offset, length);
  return ByteView(m_data + offset, length);
}

std::string ByteView::CString(std::size_t offset) const {
  std::string out;
  for (std::size_t i = offset;; ++i) {
    char c = static_cast<char>(U8(i));
    if (c == '\0') return out;
    if (out.size() == kMaxCString) throw FormatError("string at " + Hex(offset) + " without end");
    out += c;
  }
}

std::string ResourceId::Describe() const {
  if (isNumber) return std::to_string(number);
  std::string out = "\"";
  for (char16_t c : name) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out + "\"";
}

Image Image::Load(const std::string& path) {
  common::WholeFile file = common::ReadWholeFile(path, common::Files::kRegular);
  if (!file.error.empty()) throw FormatError(file.error);
  return FromBytes(std::move(file.bytes));
}

Image Image::FromBytes(std::vector<std::uint8_t> bytes) {
  Image image;
  image.m_bytes = std::move(bytes);
  image.m_file = ByteView(image.m_bytes);
  image.Parse();
  return image;
}

void Image::Parse() {
  if (m_file.size() < 0x40 || m_file.U16(0) != 0x5A4D)
    throw FormatError("not a PE image (no MZ header)");
  std::size_t pe = m_file.U32(0x3C);
  if (pe > m_file.size() - 4 || m_file.U32(pe) != 0x00004550)
    throw FormatError("not a PE image (no PE signature at " + Hex(pe) + ")");
  std::size_t coff = pe + 4;
  m_machine = m_file.U16(coff);
  std::uint16_t sectionCount = m_file.U16(coff + 2);
  if (sectionCount > kMaxSections)
    throw FormatError(std::to_string(sectionCount) + " sections (at most 96)");
  std::uint16_t optionalSize = m_file.U16(coff + 16);
  m_characteristics = m_file.U16(coff + 18);
  std::size_t optional = coff + 20;
  m_magic = m_file.U16(optional);
  std::size_t directoryCountAt;
  if (m_magic == kMagicPe32) {
    directoryCountAt = optional + 92;
  } else if (m_magic == kMagicPe32Plus) {
    directoryCountAt = optional + 108;
  } else {
    throw FormatError("unknown optional header magic " + Hex(m_magic));
  }
  if (directoryCountAt + 4 > optional + optionalSize)
    throw FormatError("data directory count outside the header");
  std::uint32_t directoryCount = m_file.U32(directoryCountAt);
  if (directoryCount > 16)
    throw FormatError(std::to_string(directoryCount) + " data directories (at most 16)");
  for (std::uint32_t i = 0; i < directoryCount; ++i) {
    std::size_t at = directoryCountAt + 4 + 8 * i;
    if (at + 8 > optional + optionalSize) throw FormatError("data directory outside the header");
    m_directories.push_back({m_file.U32(at), m_file.U32(at + 4)});
  }
  std::size_t table = optional + optionalSize;
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    std::size_t at = table + 40 * i;
    m_sections.push_back(
        {m_file.U32(at + 12), m_file.U32(at + 8), m_file.U32(at + 20), m_file.U32(at + 16)});
  }
}

std::size_t Image::Offset(std::uint32_t rva, std::size_t length) const {
  for (const Section& s : m_sections) {
    std::uint64_t start = s.virtualAddress;
    std::uint64_t end = start + std::min(s.virtualSize ? s.virtualSize : s.rawSize, s.rawSize);
    if (rva >= start && rva + static_cast<std::uint64_t>(length) <= end) {
      return s.rawOffset + (rva - s.virtualAddress);
    }
  }
  throw FormatError("RVA " + Hex(rva) + " (" + std::to_string(length) +
                    " bytes) is in no section's file data");
}

std::string Image::CStringAt(std::uint32_t rva) const {
  std::size_t at = Offset(rva, 1);
  return m_file.CString(at);
}

std::vector<std::string> Image::ExportNames() const {
  std::vector<std::string> names;
  if (m_directories.empty() || m_directories[0].rva == 0) return names;
  ByteView dir = At(m_directories[0].rva, 40);
  std::uint32_t count = dir.U32(24);
  std::uint32_t namesRva = dir.U32(32);
  At(namesRva, std::size_t{4} * count);  // the whole name table lies in the file
  for (std::uint32_t i = 0; i < count; ++i) {
    names.push_back(CStringAt(At(namesRva + 4 * i, 4).U32(0)));
  }
  return names;
}

std::vector<std::string> Image::ImportedDlls() const {
  std::vector<std::string> dlls;
  if (m_directories.size() < 2 || m_directories[1].rva == 0) return dlls;
  for (std::uint32_t at = m_directories[1].rva;; at += 20) {
    ByteView descriptor = At(at, 20);
    std::uint32_t nameRva = descriptor.U32(12);
    if (nameRva == 0 && descriptor.U32(16) == 0) break;
    dlls.push_back(CStringAt(nameRva));
    if (dlls.size() > kMaxImports) throw FormatError("import directory without end");
  }
  return dlls;
}

namespace {

struct ResourceWalk {
  ByteView section;  // the resource directory, from its start
  std::set<std::uint32_t> visited;
  std::size_t entries = 0;

  ResourceId Id(std::uint32_t field) const {
    if ((field & 0x80000000u) == 0) {
      if (field > 0xFFFF) throw FormatError("resource number " + Hex(field) + " above 0xFFFF");
      return ResourceId::Number(static_cast<std::uint16_t>(field));
    }
    std::uint32_t at = field & 0x7FFFFFFFu;
    std::uint16_t length = section.U16(at);
    if (length > kMaxResourceNameUnits)
      throw FormatError("resource name at " + Hex(at) + " of " + std::to_string(length) + " units");
    section.Slice(at + 2u, 2u * length);
    std::u16string name;
    for (std::uint16_t i = 0; i < length; ++i)
      name += static_cast<char16_t>(section.U16(at + 2 + 2 * i));
    return ResourceId::Name(name);
  }

  // Entries of the directory at `at`: (id field, offset field).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Entries(std::uint32_t at) {
    if (!visited.insert(at).second)
      throw FormatError("resource directory at " + Hex(at) + " reached twice (a loop)");
    std::uint32_t count = static_cast<std::uint32_t>(section.U16(at + 12)) + section.U16(at + 14);
    section.Slice(at + 16u, std::size_t{8} * count);  // every entry lies in the section
    entries += count;
    if (entries > kMaxResourceEntries)
      throw FormatError("resource tree with more than " + std::to_string(kMaxResourceEntries) +
                        " entries");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t i = 0; i < count; ++i) {
      out.emplace_back(section.U32(at + 16 + 8 * i), section.U32(at + 20 + 8 * i));
    }
    return out;
  }
};

std::uint32_t Subdirectory(std::uint32_t field) {
  if ((field & 0x80000000u) == 0) throw FormatError("resource leaf where a directory belongs");
  return field & 0x7FFFFFFFu;
}

}  // namespace

std::vector<Resource> Image::Resources() const {
  std::vector<Resource> out;
  if (m_directories.size() < 3 || m_directories[2].rva == 0) return out;
  std::uint32_t base = m_directories[2].rva;
  ResourceWalk walk{At(base, m_directories[2].size), {}};
  for (auto [typeField, typeDir] : walk.Entries(0)) {
    ResourceId type = walk.Id(typeField);
    for (auto [nameField, nameDir] : walk.Entries(Subdirectory(typeDir))) {
      ResourceId name = walk.Id(nameField);
      for (auto [langField, leaf] : walk.Entries(Subdirectory(nameDir))) {
        if (leaf & 0x80000000u) throw FormatError("resource directory below the language level");
        if (langField & 0x80000000u) throw FormatError("named resource language");
        ByteView entry = walk.section.Slice(leaf, 16);
        Resource r;
        r.type = type;
        r.name = name;
        r.language = static_cast<std::uint16_t>(langField);
        r.codePage = entry.U32(8);
        r.data = At(entry.U32(0), entry.U32(4));
        out.push_back(std::move(r));
      }
    }
  }
  return out;
}

}  // namespace pe
