/*
 * Converts between the 16 bytes of a partition table entry and the model's record, splitting and
 * joining the cylinder number, which the entry spreads over two bytes.
 */
#include "state/disk_model.h"

namespace quelm {

void DecodePartitionEntry(const uint8_t* entry, PartitionRecord* record) {
  const PartitionEntry e = ReadPartitionEntry(entry);
  record->bootIndicator = e.bootIndicator;
  record->startHead = e.startHead;
  record->startSector = UnpackSector(e.startSectorCylinder);
  // The sector byte carries the two high bits of the cylinder, so both bytes are needed to rebuild
  // it.
  record->startCylinder = UnpackCylinder(e.startSectorCylinder, e.startCylinderLow);
  record->systemId = e.systemId;
  record->endHead = e.endHead;
  record->endSector = UnpackSector(e.endSectorCylinder);
  record->endCylinder = UnpackCylinder(e.endSectorCylinder, e.endCylinderLow);
  record->relativeSectors = e.relativeSectors;
  record->sectorCount = e.sectorCount;
}

void EncodePartitionEntry(const PartitionRecord& record, uint8_t* entry) {
  PartitionEntry e;
  e.bootIndicator = record.bootIndicator;
  e.startHead = record.startHead;
  e.startSectorCylinder = PackSectorCylinder(record.startSector, record.startCylinder);
  // Only the low eight bits fit here: cylinder 700 (2BCh) stores BCh, and its high bits, 2, go
  // into the byte shared with the sector.
  e.startCylinderLow = static_cast<uint8_t>(record.startCylinder & 0xFF);
  e.systemId = record.systemId;
  e.endHead = record.endHead;
  e.endSectorCylinder = PackSectorCylinder(record.endSector, record.endCylinder);
  e.endCylinderLow = static_cast<uint8_t>(record.endCylinder & 0xFF);
  e.relativeSectors = record.relativeSectors;
  e.sectorCount = record.sectorCount;
  WritePartitionEntry(e, entry);
}

}  // namespace quelm
