// A strict reader of PE images (PE32 and PE32+), for files nobody vouches
// for: headers, export names, imported DLLs and the resource tree. Used by
// msgtool and by the static checks of the built DLLs.
//
// Every read is bounds-checked against the file; a file that is not a PE
// image, is truncated, or whose headers, sections or resource directories
// point outside it, loop, nest too deep or hold more entries than fit,
// raises pe::FormatError with one line saying what is wrong. Every field is
// read by its name in the layout (pe_layout.h) through the checked view
// (byte_view.h): nothing is read outside the bytes the Image owns, and the
// work done is bounded by the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/byte_view.h"

namespace pe {

constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kMagicPe32 = 0x010B;
constexpr std::uint16_t kMagicPe32Plus = 0x020B;
constexpr std::uint16_t kFileDll = 0x2000;
constexpr std::uint16_t kResourceTypeMessageTable = 11;

// A resource type or name: a number, or a string (stored upper-case by the
// resource compiler, as the platform looks them up).
struct ResourceId {
  bool isNumber = true;
  std::uint16_t number = 0;
  std::u16string name;

  static ResourceId Number(std::uint16_t n) { return {true, n, {}}; }
  static ResourceId Name(std::u16string s) { return {false, 0, std::move(s)}; }
  bool operator==(const ResourceId& o) const {
    return isNumber == o.isNumber && (isNumber ? number == o.number : name == o.name);
  }
  bool operator!=(const ResourceId& o) const { return !(*this == o); }
  std::string Describe() const;
};

// One leaf of the resource tree. `data` views the bytes of the Image it came
// from and is valid as long as that Image lives.
struct Resource {
  ResourceId type;
  ResourceId name;
  std::uint16_t language = 0;
  std::uint32_t codePage = 0;
  ByteView data;
};

class Image {
 public:
  // Reads the whole file (a regular file, as common/whole_file.h reads it);
  // raises FormatError when it cannot be read or is not a PE image.
  static Image Load(const std::string& path);
  static Image FromBytes(std::vector<std::uint8_t> bytes);

  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  std::uint16_t Machine() const { return m_machine; }
  std::uint16_t Magic() const { return m_magic; }
  std::uint16_t Characteristics() const { return m_characteristics; }
  // 64 for PE32+ images, 32 for PE32.
  unsigned PointerBits() const { return m_magic == kMagicPe32Plus ? 64 : 32; }

  // Names of the export name table, in its (sorted) order.
  std::vector<std::string> ExportNames() const;
  // Names of the imported DLLs, in the order of the import directory.
  std::vector<std::string> ImportedDlls() const;
  // Every leaf of the resource tree, in directory order (type, name, language).
  std::vector<Resource> Resources() const;

 private:
  struct Section {
    std::uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
  };
  struct Directory {
    std::uint32_t rva = 0, size = 0;
  };
  Image() = default;
  void Parse();
  // The data directory at `index` (pe_layout.h), or null when the image
  // has none there.
  const Directory* DirectoryAt(std::size_t index) const;
  // The file offset of an RVA, checked against the section holding it.
  std::size_t Offset(std::uint32_t rva, std::size_t length) const;
  ByteView At(std::uint32_t rva, std::size_t length) const {
    return m_file.Slice(Offset(rva, length), length);
  }
  std::string CStringAt(std::uint32_t rva) const;

  std::vector<std::uint8_t> m_bytes;
  ByteView m_file;
  std::uint16_t m_machine = 0, m_magic = 0, m_characteristics = 0;
  std::vector<Section> m_sections;
  std::vector<Directory> m_directories;
};

}  // namespace pe
