// The footer of a Virtual PC / Hyper-V disk image (VHD): 512 bytes at the end
// of the file (a dynamic image also keeps a copy at its start), big-endian
// fields. A pure codec over bytes, no I/O.
#ifndef QUELM_HOST_IMAGES_VHD_H_
#define QUELM_HOST_IMAGES_VHD_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace quelm {

constexpr size_t kVhdFooterSize = 512;
// The data offset of a fixed image: it has no dynamic header.
constexpr uint64_t kVhdNoDataOffset = ~uint64_t{0};

enum class VhdDiskType : uint32_t {
  kNone = 0,
  kFixed = 2,
  kDynamic = 3,
  kDifferencing = 4,
};

struct VhdFooter {
  bool checksumValid = false;
  uint32_t diskType = 0;                   // VhdDiskType as stored
  uint64_t dataOffset = kVhdNoDataOffset;  // byte offset of the dynamic header
  uint32_t timeStamp = 0;                  // seconds since 2000-01-01 00:00 UTC
  std::array<uint8_t, 4> creatorApplication{};
  uint64_t originalSizeBytes = 0;
  uint64_t currentSizeBytes = 0;
  uint16_t cylinders = 0;  // the footer's CHS geometry
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 0;
  std::array<uint8_t, 16> uniqueId{};  // what a differencing child names its parent by
};

// Decodes the last `size` bytes of a file. False when they are not a VHD
// footer (fewer than 512 bytes, or no "conectix" cookie at the start of the
// last 512); true otherwise, with `out` filled even when the checksum fails.
bool ReadVhdFooter(const uint8_t* bytes, size_t size, VhdFooter* out);

// Encodes `footer` into 512 bytes with the cookie, the format version, the
// features every image sets, a Windows creator host and a valid checksum.
void WriteVhdFooter(const VhdFooter& footer, uint8_t* out);

// The checksum the footer must carry: the one's complement of the sum of all
// its bytes except the four checksum bytes.
uint32_t VhdFooterChecksum(const uint8_t* footer);

// The same sum over any VHD structure of `size` bytes whose checksum field
// starts at `checksumOffset`.
uint32_t VhdChecksum(const uint8_t* bytes, size_t size, size_t checksumOffset);

// The format's byte order.
uint32_t ReadBig32(const uint8_t* p);
uint64_t ReadBig64(const uint8_t* p);
void WriteBig32(uint8_t* p, uint32_t value);
void WriteBig64(uint8_t* p, uint64_t value);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_VHD_H_
