// The on-disk layout of a PE image as the PE reader reads it: signatures,
// sizes and field offsets of the DOS stub's header, the COFF header, the
// optional header and its data directories, the section table, the export
// and import directories, the resource tree, the message table and the
// version block. Offsets are from the start of the structure named by their
// prefix.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pe::layout {

// The DOS header: "MZ", and where the PE signature stands.
constexpr std::uint16_t kDosSignature = 0x5A4D;  // "MZ"
constexpr std::size_t kDosHeaderSize = 0x40, kDosPeOffset = 0x3C;

// The PE signature, then the COFF header.
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::size_t kPeSignatureSize = 4;
constexpr std::size_t kCoffMachine = 0, kCoffSectionCount = 2, kCoffOptionalHeaderSize = 16,
                      kCoffCharacteristics = 18, kCoffHeaderSize = 20;

// The optional header: its magic, and where the count of data directories
// stands for either kind (the directories follow it).
constexpr std::size_t kOptionalMagic = 0, kOptionalDirectoryCountPe32 = 92,
                      kOptionalDirectoryCountPe32Plus = 108;
// A data directory: the RVA and size of what it locates.
constexpr std::size_t kDirectoryRva = 0, kDirectorySize = 4, kDirectoryEntrySize = 8;
constexpr std::size_t kMaxDirectories = 16;
// The data directories the reader follows, by index.
constexpr std::size_t kExportDirectory = 0, kImportDirectory = 1, kResourceDirectory = 2;

// A section header.
constexpr std::size_t kSectionVirtualSize = 8, kSectionVirtualAddress = 12, kSectionRawSize = 16,
                      kSectionRawOffset = 20, kSectionHeaderSize = 40;

// The export directory.
constexpr std::size_t kExportNameCount = 24, kExportNamesRva = 32, kExportDirectorySize = 40;
constexpr std::size_t kExportNameEntrySize = 4;  // the RVA of a name

// An import descriptor; one of zeros ends the table.
constexpr std::size_t kImportNameRva = 12, kImportFirstThunk = 16, kImportDescriptorSize = 20;

// A resource directory, and its entries (an id or name field, then the
// offset of a subdirectory or of a data entry) after it.
constexpr std::size_t kResourceNamedCount = 12, kResourceIdCount = 14, kResourceEntries = 16;
constexpr std::size_t kResourceEntryId = 0, kResourceEntryTarget = 4, kResourceEntrySize = 8;
// Set in an id field: the offset of a name (a count of UTF-16 units, then
// the units); in a target field: the offset of a subdirectory.
constexpr std::uint32_t kResourceHighBit = 0x80000000u;
constexpr std::size_t kResourceNameUnits = 2;  // the name's units after its count
// A resource data entry.
constexpr std::size_t kResourceDataRva = 0, kResourceDataSize = 4, kResourceDataCodePage = 8,
                      kResourceDataEntrySize = 16;

// A message table: a count of blocks, then the blocks (lowest id, highest
// id, offset of the block's first entry); an entry is its length, its flags
// and its text.
constexpr std::size_t kMessageBlockCount = 0, kMessageBlocks = 4;
constexpr std::size_t kBlockLow = 0, kBlockHigh = 4, kBlockEntries = 8, kMessageBlockSize = 12;
constexpr std::size_t kEntryLength = 0, kEntryFlags = 2, kEntryText = 4;

// A node of the version block: its length, its value's length (in UTF-16
// units for a text value, else in bytes), its type, then its key (UTF-16, up
// to a NUL unit); the value and the child nodes follow, each at a multiple
// of four bytes.
constexpr std::size_t kNodeLength = 0, kNodeValueLength = 2, kNodeType = 4, kNodeKey = 6;
constexpr std::uint16_t kNodeText = 1;
// The value of the VS_VERSION_INFO node: thirteen 32-bit fields.
constexpr std::size_t kFixedFileInfoSize = 52;

}  // namespace pe::layout
