// The on-disk layout of an event log: sizes, signatures and offsets of the
// file header, the chunk header and the record header, with the helpers
// that read little-endian fields. Shared by the reader and the test-log
// writer, which must agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

namespace msgtool::evtx::layout {

constexpr std::size_t kFileHeaderSize = 4096;  // the file header's block
constexpr std::size_t kChunkSize = 65536;
constexpr std::size_t kChunkHeaderSize = 512;  // header, string and template tables

constexpr char kFileSignature[8] = {'E', 'l', 'f', 'F', 'i', 'l', 'e', '\0'};
constexpr char kChunkSignature[8] = {'E', 'l', 'f', 'C', 'h', 'n', 'k', '\0'};
constexpr std::uint32_t kRecordSignature = 0x00002A2A;  // "**\0\0"

// File header fields.
constexpr std::size_t kFileFirstChunk = 8, kFileLastChunk = 16, kFileNextRecord = 24,
                      kFileHeaderLength = 32, kFileMinorVersion = 36, kFileMajorVersion = 38,
                      kFileBlockSize = 40, kFileChunkCount = 42, kFileFlags = 120,
                      kFileChecksum = 124, kFileChecksummed = 120;
// File header flags: a log written without checksums (file header and chunks).
constexpr std::uint32_t kFileFlagNoChecksums = 0x4;
// Chunk header fields.
constexpr std::size_t kChunkFirstNumber = 8, kChunkLastNumber = 16, kChunkFirstId = 24,
                      kChunkLastId = 32, kChunkHeaderLength = 40, kChunkLastRecord = 44,
                      kChunkFreeSpace = 48, kChunkRecordsChecksum = 52, kChunkFlags = 120,
                      kChunkChecksum = 124, kChunkStringTable = 128, kChunkTemplateTable = 384;
// Record header: signature, size, number, time written; the size again at its end.
constexpr std::size_t kRecordSize = 4, kRecordNumber = 8, kRecordWritten = 16,
                      kRecordHeaderSize = 24, kRecordMinimumSize = 28;

// Binary XML tokens; kMore (0x40) marks "more follows" on some of them.
enum Token : std::uint8_t {
  kEndOfStream = 0x00,
  kOpenStartElement = 0x01,
  kCloseStartElement = 0x02,
  kCloseEmptyElement = 0x03,
  kEndElement = 0x04,
  kValue = 0x05,
  kAttribute = 0x06,
  kCData = 0x07,
  kCharRef = 0x08,
  kEntityRef = 0x09,
  kPITarget = 0x0A,
  kPIData = 0x0B,
  kTemplateInstance = 0x0C,
  kNormalSubstitution = 0x0D,
  kOptionalSubstitution = 0x0E,
  kFragmentHeader = 0x0F,
};
constexpr std::uint8_t kMore = 0x40;

// Value types of substitutions; kArray (0x80) makes an array of the type.
enum ValueType : std::uint8_t {
  kNull = 0x00,
  kString = 0x01,
  kAnsiString = 0x02,
  kInt8 = 0x03,
  kUInt8 = 0x04,
  kInt16 = 0x05,
  kUInt16 = 0x06,
  kInt32 = 0x07,
  kUInt32 = 0x08,
  kInt64 = 0x09,
  kUInt64 = 0x0A,
  kReal32 = 0x0B,
  kReal64 = 0x0C,
  kBool = 0x0D,
  kBinary = 0x0E,
  kGuid = 0x0F,
  kSizeT = 0x10,
  kFileTime = 0x11,
  kSystemTime = 0x12,
  kSid = 0x13,
  kHexInt32 = 0x14,
  kHexInt64 = 0x15,
  kEvtHandle = 0x20,
  kBinXml = 0x21,
  kEvtXml = 0x23,
};
constexpr std::uint8_t kArray = 0x80;

using common::Le16;
using common::Le32;
using common::Le64;

// The CRC-32 of RFC 1952 (zlib's crc32 with an initial value of 0); `crc`
// continues an earlier call's result.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

}  // namespace msgtool::evtx::layout
