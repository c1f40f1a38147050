/*
 * Converts between the 512 raw bytes of a VHD footer and a VhdFooter, with the big-endian and
 * checksum helpers that other VHD structures can share. Reading reports a bad checksum in a flag
 * instead of failing, while writing computes a fresh one. Features, versions and creator host are
 * not kept in VhdFooter, so reading and rewriting a footer replaces them with the constants here.
 */
#include "host/images/vhd.h"

#include <cstring>

namespace quelm {

namespace {

constexpr size_t kChecksumOffset = 64;
constexpr uint32_t kFeatureReserved = 2;  // always set
constexpr uint32_t kFormatVersion = 0x00010000;
constexpr uint32_t kCreatorVersion = 0x00010000;
constexpr uint32_t kCreatorHostWindows = 0x5769326B;  // "Wi2k"

}  // namespace

uint32_t ReadBig32(const uint8_t* p) {
  // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would not
  // fit after shifting by 24.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t ReadBig64(const uint8_t* p) {
  return (static_cast<uint64_t>(ReadBig32(p)) << 32) | ReadBig32(p + 4);
}

void WriteBig32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void WriteBig64(uint8_t* p, uint64_t value) {
  WriteBig32(p, static_cast<uint32_t>(value >> 32));
  WriteBig32(p + 4, static_cast<uint32_t>(value));
}

uint32_t VhdChecksum(const uint8_t* bytes, size_t size, size_t checksumOffset) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) {
    // Skipping the field gives the same result whether it is still zero or already filled, so one
    // function serves both checking and writing.
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    sum += bytes[i];
  }
  return ~sum;
}

uint32_t VhdFooterChecksum(const uint8_t* footer) {
  return VhdChecksum(footer, kVhdFooterSize, kChecksumOffset);
}

bool ReadVhdFooter(const uint8_t* bytes, size_t size, VhdFooter* out) {
  if (bytes == nullptr || size < kVhdFooterSize) return false;
  // Only the last 512 bytes count, so a caller may pass a longer tail.
  const uint8_t* f = bytes + (size - kVhdFooterSize);
  if (std::memcmp(f, "conectix", 8) != 0) return false;
  VhdFooter footer;
  footer.dataOffset = ReadBig64(f + 16);
  footer.timeStamp = ReadBig32(f + 24);
  std::memcpy(footer.creatorApplication.data(), f + 28, 4);
  footer.originalSizeBytes = ReadBig64(f + 40);
  footer.currentSizeBytes = ReadBig64(f + 48);
  // The bytes 0x03 0xFF give 1023 cylinders.
  footer.cylinders = static_cast<uint16_t>((f[56] << 8) | f[57]);
  footer.heads = f[58];
  footer.sectorsPerTrack = f[59];
  footer.diskType = ReadBig32(f + 60);
  footer.checksumValid = ReadBig32(f + kChecksumOffset) == VhdFooterChecksum(f);
  std::memcpy(footer.uniqueId.data(), f + 68, 16);
  *out = footer;
  return true;
}

void WriteVhdFooter(const VhdFooter& footer, uint8_t* out) {
  // Clears the bytes that no field below covers, which the checksum also sums.
  std::memset(out, 0, kVhdFooterSize);
  std::memcpy(out, "conectix", 8);
  WriteBig32(out + 8, kFeatureReserved);
  WriteBig32(out + 12, kFormatVersion);
  WriteBig64(out + 16, footer.dataOffset);
  WriteBig32(out + 24, footer.timeStamp);
  std::memcpy(out + 28, footer.creatorApplication.data(), 4);
  WriteBig32(out + 32, kCreatorVersion);
  WriteBig32(out + 36, kCreatorHostWindows);
  WriteBig64(out + 40, footer.originalSizeBytes);
  WriteBig64(out + 48, footer.currentSizeBytes);
  out[56] = static_cast<uint8_t>(footer.cylinders >> 8);
  out[57] = static_cast<uint8_t>(footer.cylinders);
  out[58] = footer.heads;
  out[59] = footer.sectorsPerTrack;
  WriteBig32(out + 60, footer.diskType);
  std::memcpy(out + 68, footer.uniqueId.data(), 16);
  // Must stay last: the checksum covers all the fields written above.
  WriteBig32(out + kChecksumOffset, VhdFooterChecksum(out));
}

}  // namespace quelm
