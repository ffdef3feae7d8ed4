// Readers of the platform's resource formats, as stored in an image: the
// message table, the version block and a string-table block (the type
// library's header has its own reader, pe/type_library_header.h). They report the stored fields as
// they are, so that tests can check the layout rules themselves; a structure that runs past its
// data raises pe::FormatError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

namespace pe {

// ---- Message table (MESSAGE_RESOURCE_DATA) ---------------------------------
struct MessageBlock {
  std::uint32_t low = 0, high = 0, entriesOffset = 0;
};
struct MessageEntry {
  std::uint32_t id = 0;
  std::uint32_t offset = 0;  // of the entry, from the start of the resource
  std::uint16_t length = 0;  // as stored, header included
  std::uint16_t flags = 0;
  std::vector<std::uint8_t> payload;  // the length - 4 bytes after the header
  // The payload decoded as UTF-16LE up to its first NUL unit (flags 1 only).
  std::u16string text;
  // The payload's units from the first NUL on are all NUL, and there is one.
  bool terminated = false;
};
struct MessageTable {
  std::vector<MessageBlock> blocks;
  std::vector<MessageEntry> entries;  // in resource order
  std::uint32_t end = 0;              // offset just after the last entry read
};
MessageTable ParseMessageTable(ByteView data);

// ---- Version block (VS_VERSIONINFO) ----------------------------------------
struct VersionNode {
  std::uint16_t length = 0, valueLength = 0, type = 0;
  std::u16string key;
  std::vector<std::uint8_t> value;  // binary: valueLength bytes; text: valueLength units
  std::vector<VersionNode> children;
  // The value as text without its terminator (type 1 nodes).
  std::u16string Text() const;
};
VersionNode ParseVersionBlock(ByteView data);

struct FixedFileInfo {
  std::uint32_t signature, structVersion, fileVersionMS, fileVersionLS, productVersionMS,
      productVersionLS, flagsMask, flags, os, fileType, fileSubtype, dateMS, dateLS;
};
FixedFileInfo ParseFixedFileInfo(const std::vector<std::uint8_t>& value);

// ---- String table block -----------------------------------------------------
// The sixteen strings of one block, without terminators.
std::vector<std::u16string> ParseStringTableBlock(ByteView data, std::uint32_t* end);

}  // namespace pe
