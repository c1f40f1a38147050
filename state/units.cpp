#include "state/units.h"

namespace quelm {

namespace {

uint16_t CapAtHundred(uint32_t percent) {
  return static_cast<uint16_t>(percent > 100 ? 100 : percent);
}

}  // namespace

// To the nearest Mbyte, a half Mbyte rounding up. The sum wraps in 32 bits
// like the original arithmetic; no sector count the program handles gets
// near that.
uint16_t SectorsToMbytes(uint32_t sectors) {
  return static_cast<uint16_t>((sectors + kSectorsPerMbyte / 2) / kSectorsPerMbyte);
}

uint16_t CylindersToMbytes(const DiskModel& m, uint16_t cylinders, uint8_t disk) {
  return SectorsToMbytes(cylinders * SectorsPerCylinder(m.disks[disk]));
}

// 32 Mbytes is special: the largest whole cylinder count whose sectors stay
// below 65536, so such a partition can keep the small-disk system id.
uint16_t MbytesToCylinders(const DiskModel& m, uint16_t mbytes, uint8_t disk) {
  const DiskRecord& d = m.disks[disk];
  const uint32_t perCylinder = SectorsPerCylinder(d);
  if (perCylinder == 0) return 0;
  if (mbytes == 32) return static_cast<uint16_t>(65535u / perCylinder);
  const uint32_t sectors = static_cast<uint32_t>(mbytes) * kSectorsPerMbyte;
  const uint32_t tracks = (sectors + d.sectorsPerTrack - 1) / d.sectorsPerTrack;
  return static_cast<uint16_t>((tracks + d.heads - 1) / d.heads);
}

// Rounds up from a remainder of half the whole (rounded down), so a third
// rounds up: 1 of 3 is 34.
uint16_t CylinderPercent(uint16_t part, uint16_t whole) {
  if (part == 0 || whole == 0) return 0;
  const uint32_t scaled = 100u * part;
  uint32_t q = scaled / whole;
  if (scaled % whole >= whole / 2u) ++q;
  return CapAtHundred(q);
}

uint16_t MbytePercent(uint16_t part, uint16_t whole) {
  if (part == 0 || whole == 0) return 0;
  return CapAtHundred((100u * part + whole / 2u) / whole);
}

uint16_t SectorPercent(uint64_t part, uint64_t whole) {
  if (part == 0 || whole == 0) return 0;
  const uint64_t q = (100 * part + whole / 2) / whole;
  return static_cast<uint16_t>(q > 100 ? 100 : q);
}

uint16_t PercentOf(uint16_t percent, uint16_t whole) {
  const uint32_t product = static_cast<uint32_t>(percent) * whole;
  return static_cast<uint16_t>((product + 99) / 100);
}

}  // namespace quelm
