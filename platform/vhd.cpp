/*
 * Decodes the VHD footer from the end of a buffer, field by field from big-endian bytes, and
 * computes its checksum. ReadVhdFooter reports a mismatch through checksumValid and still
 * succeeds.
 */
#include "platform/vhd.h"

#include <cstring>

namespace quelm {

namespace {

constexpr size_t kChecksumOffset = 64;

uint32_t ReadBig32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t ReadBig64(const uint8_t* p) {
  return (static_cast<uint64_t>(ReadBig32(p)) << 32) | ReadBig32(p + 4);
}

}  // namespace

uint32_t VhdFooterChecksum(const uint8_t* footer) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kVhdFooterSize; ++i) {
    // The stored checksum cannot be part of its own sum, so bytes 64 to 67 are left out.
    if (i >= kChecksumOffset && i < kChecksumOffset + 4) continue;
    sum += footer[i];
  }
  return ~sum;
}

bool ReadVhdFooter(const uint8_t* bytes, size_t size, VhdFooter* out) {
  if (bytes == nullptr || size < kVhdFooterSize) return false;
  // The buffer may be longer than the footer: with 1024 bytes it starts at 512.
  const uint8_t* f = bytes + (size - kVhdFooterSize);
  if (std::memcmp(f, "conectix", 8) != 0) return false;
  VhdFooter footer;
  footer.currentSizeBytes = ReadBig64(f + 48);
  footer.cylinders = static_cast<uint16_t>((f[56] << 8) | f[57]);
  footer.heads = f[58];
  footer.sectorsPerTrack = f[59];
  footer.diskType = ReadBig32(f + 60);
  footer.checksumValid = ReadBig32(f + kChecksumOffset) == VhdFooterChecksum(f);
  *out = footer;
  return true;
}

}  // namespace quelm
