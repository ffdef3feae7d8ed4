// The readers of the message table, the version block and string-table
// blocks: each structure walked through the checked view (byte_view.h) by
// the layout's names (pe_layout.h).

#include "pe/resource_formats.h"

#include <algorithm>

#include "pe/pe_layout.h"

namespace pe {

namespace {

using namespace layout;

// Rounds up to the next multiple of four by adding three and clearing the low two bits: 5 gives 8,
// and 8 stays 8.
std::size_t Align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// Fills from the last digit while shifting four bits right each time, so 0x1A gives "0000001A";
// the file uses it only in error text.
std::string Hex8(std::uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

// Reads `units` 16-bit units from `offset` one at a time through the view's U16, so each unit's
// range is checked as it is read.
std::u16string Utf16(ByteView data, std::size_t offset, std::size_t units) {
  std::u16string out;
  for (std::size_t i = 0; i < units; ++i) out += static_cast<char16_t>(data.U16(offset + 2 * i));
  return out;
}

}  // namespace

// ---- Message table ----------------------------------------------------------

MessageTable ParseMessageTable(ByteView data) {
  MessageTable table;
  std::uint32_t count = data.U32(kMessageBlockCount);
  // Checks the stored count against how many whole block records the data could hold before
  // reading any record, so a huge count fails at once instead of driving the loop.
  if (count > data.size() / kMessageBlockSize)
    throw FormatError("message table of " + std::to_string(data.size()) + " bytes claims " +
                      std::to_string(count) + " blocks");
  for (std::uint32_t b = 0; b < count; ++b) {
    const std::size_t block = kMessageBlocks + kMessageBlockSize * b;
    table.blocks.push_back({data.U32(block + kBlockLow), data.U32(block + kBlockHigh),
                            data.U32(block + kBlockEntries)});
  }
  // Every entry takes at least four bytes, so a table cannot hold more
  // entries than a quarter of its size: more means blocks that overlap.
  std::uint64_t total = 0;
  for (const MessageBlock& block : table.blocks) {
    if (block.high < block.low) {
      throw FormatError("message block 0x" + Hex8(block.low) + "-0x" + Hex8(block.high) +
                        " ends before it starts");
    }
    // The sum is 64-bit and adds high - low + 1 per block, so a block 0x0-0xFFFFFFFF counts 2^32
    // without wrapping; checking after each block stops before the entry loop runs that long.
    total += std::uint64_t{block.high} - block.low + 1;
    if (total > data.size() / 4) {
      throw FormatError("message blocks hold more entries than the table's " +
                        std::to_string(data.size()) + " bytes can");
    }
  }
  for (const MessageBlock& block : table.blocks) {
    std::uint32_t offset = block.entriesOffset;
    // A 64-bit counter lets the loop end when high is 0xFFFFFFFF; a 32-bit one would wrap to 0 and
    // never pass it.
    for (std::uint64_t id = block.low; id <= block.high; ++id) {
      MessageEntry e;
      e.id = static_cast<std::uint32_t>(id);
      e.offset = offset;
      e.length = data.U16(offset + kEntryLength);
      e.flags = data.U16(offset + kEntryFlags);
      // A stored length below the header size would make the payload length below wrap.
      if (e.length < kEntryText)
        throw FormatError("message 0x" + Hex8(e.id) + ": entry shorter than its header");
      e.payload = data.Slice(offset + kEntryText, e.length - kEntryText).Copy();
      // Only entries with flags 1 are decoded; the others keep an empty text and terminated false.
      if (e.flags == 1) {
        std::size_t units = e.payload.size() / 2;
        std::size_t i = 0;
        ByteView payload(e.payload);
        // An odd trailing byte is not a whole unit, so it is never read here.
        while (i < units && payload.U16(2 * i) != 0)
          e.text += static_cast<char16_t>(payload.U16(2 * i++));
        // Needs a NUL found before the end and an even payload, so "ab\0" plus one stray byte
        // fails on the odd size.
        e.terminated = i < units && e.payload.size() % 2 == 0;
        // Every unit after the first NUL must also be NUL: for "ab\0c" the flag starts true at
        // unit 2 and turns false at unit 3.
        for (; i < units; ++i) e.terminated = e.terminated && payload.U16(2 * i) == 0;
      }
      offset += e.length;
      // Taking the maximum keeps end at the furthest entry even when blocks are stored out of
      // offset order.
      table.end = std::max(table.end, offset);
      table.entries.push_back(std::move(e));
    }
  }
  return table;
}

// ---- Version block ----------------------------------------------------------

std::u16string VersionNode::Text() const {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
    // Bytes pair low then high, so {'a',0,0,0} yields u"a"; an odd last byte fails the loop test
    // and is dropped.
    char16_t c = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

namespace {

VersionNode ParseVersionNode(ByteView data, std::size_t at) {
  VersionNode node;
  node.length = data.U16(at + kNodeLength);
  node.valueLength = data.U16(at + kNodeValueLength);
  node.type = data.U16(at + kNodeType);
  // Every later read, children included, is bounded by the node's stored length through this
  // slice.
  ByteView whole = data.Slice(at, node.length);
  std::size_t p = kNodeKey;
  while (whole.U16(p) != 0) node.key += static_cast<char16_t>(whole.U16(p)), p += 2;
  // Skips the two-byte terminator, then pads to four bytes measured from the node's start.
  p = Align4(p + 2);
  // Text nodes count valueLength in 16-bit units, binary nodes in bytes.
  std::size_t valueBytes = node.type == kNodeText ? 2u * node.valueLength : node.valueLength;
  if (valueBytes) node.value = whole.Slice(p, valueBytes).Copy();
  p = Align4(p + valueBytes);
  while (p < node.length) {
    // Child offsets are relative to this node's slice, and the recursion walks grandchildren the
    // same way.
    VersionNode child = ParseVersionNode(whole, p);
    // A zero-length child would leave an aligned p unchanged, so the loop would never end.
    if (child.length == 0) throw FormatError("empty version node");
    p = Align4(p + child.length);
    node.children.push_back(std::move(child));
  }
  return node;
}

}  // namespace

VersionNode ParseVersionBlock(ByteView data) { return ParseVersionNode(data, 0); }

FixedFileInfo ParseFixedFileInfo(const std::vector<std::uint8_t>& value) {
  ByteView v(value);
  if (v.size() != kFixedFileInfoSize) throw FormatError("fixed file info is not 52 bytes");
  return {v.U32(0),  v.U32(4),  v.U32(8),  v.U32(12), v.U32(16), v.U32(20), v.U32(24),
          v.U32(28), v.U32(32), v.U32(36), v.U32(40), v.U32(44), v.U32(48)};
}

// ---- String table -----------------------------------------------------------

std::vector<std::u16string> ParseStringTableBlock(ByteView data, std::uint32_t* end) {
  std::vector<std::u16string> strings;
  std::size_t p = 0;
  // A zero count gives an empty string and advances two bytes; sixteen strings come back either
  // way.
  for (int i = 0; i < 16; ++i) {
    std::uint16_t count = data.U16(p);
    strings.push_back(Utf16(data, p + 2, count));
    // A block whose first count is 3 and other fifteen are 0 ends at 2 + 6 + 15 * 2 = 38.
    p += 2 + 2u * count;
  }
  // A null `end` is allowed and skips reporting the bytes used.
  if (end) *end = static_cast<std::uint32_t>(p);
  return strings;
}

}  // namespace pe
