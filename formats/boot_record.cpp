/*
 * Converts 16-byte partition table entries to and from PartitionEntry and judges their ids,
 * signature and CHS bytes. Reading leaves the CHS bytes packed; EntryChsAgrees later works out an
 * entry's first and last sector and has ChsMatches compare each with its stored bytes. Nothing is
 * kept between calls, and pointers must cover the full entry or sector, since no length is passed.
 */
#include "formats/boot_record.h"

#include "formats/little_endian.h"

namespace quelm {

namespace {

bool ChsMatches(uint8_t head, uint8_t sectorCylinder, uint8_t cylinderLow, uint64_t sector,
                uint16_t heads, uint8_t sectorsPerTrack, bool allowCapped) {
  const ChsAddress at = ChsOfSector(sector, heads, sectorsPerTrack);
  const uint16_t storedCylinder = UnpackCylinder(sectorCylinder, cylinderLow);
  const uint8_t storedSector = UnpackSector(sectorCylinder);
  if (at.cylinder == storedCylinder && at.head == head && at.sector == storedSector) return true;
  // A capped form counts only when the real cylinder is past 1023 and the stored one is exactly
  // 1023. With 255 heads and 63 sectors, sector 16450560 lies at cylinder 1024, head 0, sector 1;
  // stored as 1023/0/1 or 1023/254/63 it agrees.
  if (!allowCapped || at.cylinder <= 1023 || storedCylinder != 1023) return false;
  // Tools cap a position they cannot store in one of these ways.
  const bool ownTrack = head == at.head && storedSector == at.sector;
  const bool lastTrack = head == heads - 1 && storedSector == sectorsPerTrack;
  const bool largest = (head == 254 || head == 255) && storedSector == 63;
  return ownTrack || lastTrack || largest;
}

}  // namespace

bool IsExtendedSystemId(uint8_t systemId) {
  return systemId == kSystemIdExtended || systemId == 0x0F || systemId == 0x85;
}

bool EntryChsAgrees(const PartitionEntry& e, uint64_t base, uint16_t heads,
                    uint8_t sectorsPerTrack, bool allowCapped) {
  // An empty entry has no last sector: the subtraction below would put it before the first.
  if (heads == 0 || sectorsPerTrack == 0 || e.sectorCount == 0) return false;
  // The 64-bit sum keeps a large base plus a 32-bit offset from wrapping. Base 0, offset 63 and
  // count 100 give sectors 63 to 162.
  const uint64_t first = base + e.relativeSectors;
  const uint64_t last = first + e.sectorCount - 1;
  return ChsMatches(e.startHead, e.startSectorCylinder, e.startCylinderLow, first, heads,
                    sectorsPerTrack, allowCapped) &&
         ChsMatches(e.endHead, e.endSectorCylinder, e.endCylinderLow, last, heads,
                    sectorsPerTrack, allowCapped);
}

// Extended ids are not included, so callers must test for those separately.
bool IsDosSystemId(uint8_t systemId) {
  return systemId == kSystemIdFat12 || systemId == kSystemIdFat16Small ||
         systemId == kSystemIdFat16Large;
}

bool HasBootSignature(const uint8_t* sector) {
  return sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

void SetBootSignature(uint8_t* sector) {
  sector[kSignatureOffset] = 0x55;
  sector[kSignatureOffset + 1] = 0xAA;
}

PartitionEntry ReadPartitionEntry(const uint8_t* entry) {
  PartitionEntry e;
  e.bootIndicator = entry[0];
  e.startHead = entry[1];
  e.startSectorCylinder = entry[2];
  e.startCylinderLow = entry[3];
  e.systemId = entry[4];
  e.endHead = entry[5];
  e.endSectorCylinder = entry[6];
  e.endCylinderLow = entry[7];
  e.relativeSectors = ReadLittle32(entry + 8);
  e.sectorCount = ReadLittle32(entry + 12);
  return e;
}

// Mirrors ReadPartitionEntry byte for byte. Only 16 bytes change, so the boot code and
// neighbouring entries survive.
void WritePartitionEntry(const PartitionEntry& e, uint8_t* out) {
  out[0] = e.bootIndicator;
  out[1] = e.startHead;
  out[2] = e.startSectorCylinder;
  out[3] = e.startCylinderLow;
  out[4] = e.systemId;
  out[5] = e.endHead;
  out[6] = e.endSectorCylinder;
  out[7] = e.endCylinderLow;
  WriteLittle32(e.relativeSectors, out + 8);
  WriteLittle32(e.sectorCount, out + 12);
}

}  // namespace quelm
