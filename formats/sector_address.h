// Where a sector is, as the BIOS fixed-disk service and the partition
// entries address it: the one codec between a cylinder, head and sector, a
// sector number, and the CL/CH/DH packing of the INT 13h registers. Every
// layer that turns registers or CHS values into sectors asks it.
#ifndef QUELM_FORMATS_SECTOR_ADDRESS_H_
#define QUELM_FORMATS_SECTOR_ADDRESS_H_

#include <cstdint>

#include "platform/platform.h"

namespace quelm {

// A sector's cylinder, head and sector (counted from 1) in a geometry; the
// cylinder is not cut to 10 bits.
struct ChsAddress {
  uint32_t cylinder = 0;
  uint8_t head = 0;
  uint8_t sector = 0;
};

// A disk's shape as the BIOS gives it.
struct ChsGeometry {
  uint32_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// Bits 8-9 of the cylinder live in bits 6-7 of the sector byte; higher bits
// are not stored. The partition entries and the CL register pack alike.
inline uint8_t PackSectorCylinder(uint8_t sector, uint16_t cylinder) {
  return static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
}
inline uint8_t UnpackSector(uint8_t sectorCylinder) { return sectorCylinder & 0x3F; }
inline uint16_t UnpackCylinder(uint8_t sectorCylinder, uint8_t cylinderLow) {
  return static_cast<uint16_t>(((sectorCylinder & 0xC0) << 2) + cylinderLow);
}

// The address of sector number `sector` in a geometry of `heads` heads and
// `sectorsPerTrack` sectors (all zeros for a geometry without either).
ChsAddress ChsOfSector(uint64_t sector, uint16_t heads, uint8_t sectorsPerTrack);

// The sector number of `at`; a sector 0, which no geometry has, counts as 1.
uint64_t SectorOfChs(const ChsAddress& at, uint16_t heads, uint8_t sectorsPerTrack);

uint64_t GeometrySectors(const ChsGeometry& g);

// Whether the geometry has the head and sector of `at` (its cylinder aside).
bool IsOnTrackOf(const ChsAddress& at, const ChsGeometry& g);

// The first sector of `count` sectors from `at`: false when `count` is 0 or
// any of them lies outside the geometry, as the BIOS refuses such a call.
bool SectorsAddressed(const ChsAddress& at, uint8_t count, const ChsGeometry& g, uint64_t* first);

// The registers of a transfer: CH the cylinder's low 8 bits, CL its bits
// 8-9 (in bits 6-7) and the sector, DH the head, DL the drive.
ChsAddress ChsOfRegisters(const DiskRegisters& r);
DiskRegisters RegistersOfChs(const ChsAddress& at, uint8_t drive);

// Service 08h's answer: CH and CL the largest cylinder and the sectors per
// track, DH the largest head, DL the number of fixed disks.
ChsGeometry GeometryOfParameters(const DiskRegisters& r);
DiskRegisters ParametersOfGeometry(const ChsGeometry& g, uint8_t diskCount);

}  // namespace quelm

#endif  // QUELM_FORMATS_SECTOR_ADDRESS_H_
