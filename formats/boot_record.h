// On-disk formats: the 512-byte boot record sector, its 16-byte partition
// table entries (their CHS bytes packed by formats/sector_address.h). Pure codecs:
// bytes in, records out, and back; no I/O.
#ifndef QUELM_FORMATS_BOOT_RECORD_H_
#define QUELM_FORMATS_BOOT_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/sector_address.h"

namespace quelm {

constexpr size_t kSectorSize = 512;
constexpr size_t kBootCodeSize = 446;
// Bytes 440-443 hold the disk signature that Linux and Windows name the
// disk's partitions by (PARTUUID), 444-445 the two bytes after it: they
// belong to the disk, not to the boot code, and every master boot record
// written keeps them as the disk holds them.
constexpr size_t kDiskSignatureOffset = 440;
constexpr size_t kDiskSignatureEnd = 446;
constexpr size_t kPartitionTableOffset = 446;
constexpr size_t kPartitionEntrySize = 16;
constexpr size_t kSignatureOffset = 510;
constexpr int kTableEntries = 4;

// System ids the program knows by meaning.
constexpr uint8_t kSystemIdEmpty = 0x00;
constexpr uint8_t kSystemIdFat12 = 0x01;
constexpr uint8_t kSystemIdFat16Small = 0x04;
constexpr uint8_t kSystemIdExtended = 0x05;
constexpr uint8_t kSystemIdFat16Large = 0x06;
constexpr uint8_t kBootIndicatorActive = 0x80;

// The most sectors a 12-bit FAT can cover: above it a DOS partition or
// drive takes a 16-bit FAT.
constexpr uint32_t kSmallFatLimit = 32680;

using Sector = std::array<uint8_t, kSectorSize>;

// The 16-byte table entry exactly as stored, multi-byte fields decoded from
// little-endian.
struct PartitionEntry {
  uint8_t bootIndicator = 0;
  uint8_t startHead = 0;
  uint8_t startSectorCylinder = 0;
  uint8_t startCylinderLow = 0;
  uint8_t systemId = 0;
  uint8_t endHead = 0;
  uint8_t endSectorCylinder = 0;
  uint8_t endCylinderLow = 0;
  uint32_t relativeSectors = 0;
  uint32_t sectorCount = 0;
};

// A master or extended boot record: boot code, four entries, 55h AAh.
struct BootRecord {
  Sector bytes{};
};

bool IsDosSystemId(uint8_t systemId);
// The ids every reader of DOS tables takes for an extended partition, the
// container of a chain of extended boot records, and for a link entry in
// one: 05h, and 0Fh and 85h, which other systems write for the same thing.
bool IsExtendedSystemId(uint8_t systemId);

// True when bytes 510 and 511 are 55h and AAh.
bool HasBootSignature(const uint8_t* sector);
void SetBootSignature(uint8_t* sector);

PartitionEntry ReadPartitionEntry(const uint8_t* entry);
void WritePartitionEntry(const PartitionEntry& entry, uint8_t* out);

// Entry `slot` (0-3) of a boot record sector.
inline const uint8_t* TableEntry(const uint8_t* sector, int slot) {
  return sector + kPartitionTableOffset + slot * kPartitionEntrySize;
}
inline uint8_t* TableEntry(uint8_t* sector, int slot) {
  return sector + kPartitionTableOffset + slot * kPartitionEntrySize;
}

// True when the entry's start and end CHS bytes are those of its first and
// last sector (its relative sectors counted from `base`) in the geometry.
// With `allowCapped`, a position past cylinder 1023 stored in the capped
// form (cylinder 1023, its own or the largest head and sector) agrees too.
bool EntryChsAgrees(const PartitionEntry& e, uint64_t base, uint16_t heads,
                    uint8_t sectorsPerTrack, bool allowCapped);

}  // namespace quelm

#endif  // QUELM_FORMATS_BOOT_RECORD_H_
