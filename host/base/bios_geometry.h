// The geometry a PC BIOS gives a disk of a given size: 63 sectors per track
// and the fewest heads of 16, 32, 64, 128 and 255 with which 1024 cylinders
// reach its end; as many whole cylinders as fit, at most 1024. Both the
// geometry of a disk that says nothing of its own and size= use it.
#ifndef QUELM_HOST_BASE_BIOS_GEOMETRY_H_
#define QUELM_HOST_BASE_BIOS_GEOMETRY_H_

#include <algorithm>
#include <cstdint>

#include "host/base/host_types.h"

namespace quelm {

constexpr uint16_t kBiosCylinders = 1024;
constexpr uint8_t kBiosSectorsPerTrack = 63;

constexpr uint16_t BiosTranslatedHeads(uint64_t diskSectors) {
  // Each step doubles the heads while 1024 cylinders no longer reach the end
  // of the disk; 255 is the largest head count the BIOS has.
  for (uint16_t heads : {16, 32, 64, 128}) {
    if (diskSectors <= static_cast<uint64_t>(kBiosCylinders) * heads * kBiosSectorsPerTrack)
      return heads;
  }
  return 255;
}

// Cylinders 0 when the disk is smaller than one cylinder.
constexpr DiskGeometry BiosGeometryOfSize(uint64_t diskSectors) {
  DiskGeometry g;
  g.heads = BiosTranslatedHeads(diskSectors);
  g.sectorsPerTrack = kBiosSectorsPerTrack;
  const uint64_t perCylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
  g.cylinders =
      static_cast<uint16_t>(std::min<uint64_t>(diskSectors / perCylinder, kBiosCylinders));
  return g;
}

}  // namespace quelm

#endif  // QUELM_HOST_BASE_BIOS_GEOMETRY_H_
