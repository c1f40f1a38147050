// The footer of a Virtual PC / Hyper-V disk image (VHD): 512 bytes at the end
// of the file, big-endian fields. A pure decoder over bytes, no I/O.
#ifndef QUELM_PLATFORM_VHD_H_
#define QUELM_PLATFORM_VHD_H_

#include <cstddef>
#include <cstdint>

namespace quelm {

constexpr size_t kVhdFooterSize = 512;

enum class VhdDiskType : uint32_t {
  kNone = 0,
  kFixed = 2,
  kDynamic = 3,
  kDifferencing = 4,
};

struct VhdFooter {
  bool checksumValid = false;
  uint32_t diskType = 0;  // VhdDiskType as stored
  uint64_t currentSizeBytes = 0;
  uint16_t cylinders = 0;  // the footer's CHS geometry
  uint8_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// Decodes the last `size` bytes of a file. False when they are not a VHD
// footer (fewer than 512 bytes, or no "conectix" cookie at the start of the
// last 512); true otherwise, with `out` filled even when the checksum fails.
bool ReadVhdFooter(const uint8_t* bytes, size_t size, VhdFooter* out);

// The checksum the footer must carry: the one's complement of the sum of all
// its bytes except the four checksum bytes.
uint32_t VhdFooterChecksum(const uint8_t* footer);

}  // namespace quelm

#endif  // QUELM_PLATFORM_VHD_H_
