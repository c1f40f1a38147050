/*
 * Converts the 16-byte partition table entries of boot sectors to and from model records, and
 * tests or sets the sector signature. Decoding takes two steps: the bytes are lifted unchanged
 * into a PartitionEntry, then the packed sector and cylinder bytes are split into plain numbers;
 * encoding runs the steps backwards. No bounds are checked, so callers must pass a complete entry
 * or sector.
 */
#include "disk/boot_record.h"

#include "disk/disk_model.h"

namespace quelm {

namespace {

// Each byte is widened before its shift, since a byte promoted to int and shifted by 24 could
// reach the sign bit. The bytes 00 08 00 00 give 2048 whatever the machine's byte order.
uint32_t ReadLittle32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void WriteLittle32(uint32_t value, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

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

// Replaces just the fields stored on disk; sizes, labels, drive letter and the changed mark keep
// their old values until the caller refreshes them.
void DecodePartitionEntry(const uint8_t* entry, PartitionRecord* record) {
  const PartitionEntry e = ReadPartitionEntry(entry);
  record->bootIndicator = e.bootIndicator;
  record->startHead = e.startHead;
  // The top two bits of this byte are bits 8 and 9 of the cylinder: 0x41 with a low byte of 0x2C
  // means sector 1, cylinder 300.
  record->startSector = UnpackSector(e.startSectorCylinder);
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
