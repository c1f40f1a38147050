// The in-memory model of the fixed disks: one DiskRecord per BIOS disk with
// its primary slots and logical drives, and the few globals that the disk,
// space and menu layers share. Plain records sized for the limits, and the
// small questions asked of one record without needing the whole program.
#ifndef QUELM_STATE_DISK_MODEL_H_
#define QUELM_STATE_DISK_MODEL_H_

#include <array>
#include <cstdint>

#include "formats/boot_record.h"

namespace quelm {

constexpr int kMaxDisks = 8;
constexpr int kPrimarySlots = 4;
constexpr int kLogicalRecords = 24;     // 23 drives and one scratch record
constexpr int kMaxLogicalDrives = 23;   // records 0 to 22
constexpr int kScratchLogicalRecord = 23;
constexpr int kFreeSpaceRecords = 24;
constexpr uint8_t kNone = 255;          // "no index" result of the queries
constexpr uint16_t kSectorsPerMbyte = 2048;
// The file-system label of a partition DOS does not know, or just made.
constexpr char kUnknownFileSystem[] = "UNKNOWN ";

// One primary slot or one logical drive.
struct PartitionRecord {
  uint8_t bootIndicator = 0;
  uint8_t startHead = 0;
  uint8_t startSector = 0;
  uint16_t startCylinder = 0;
  uint8_t systemId = 0;
  uint8_t endHead = 0;
  uint8_t endSector = 0;
  uint16_t endCylinder = 0;
  uint32_t relativeSectors = 0;
  uint32_t sectorCount = 0;
  uint8_t changed = 0;
  uint16_t mbytes = 0;
  uint16_t percent = 0;
  char volumeLabel[12] = {};      // 11 characters and a terminating zero
  char fileSystemLabel[9] = {};   // 8 characters and a terminating zero
  char driveLetter = 0;           // 'C'-'Z', ' ' none, 0 cleared logical record
  // A logical drive read from a disk keeps where its extended boot record
  // lies (a sector number; 0: head 0, sector 1 of its first cylinder, where
  // the program puts the records it makes) and its entry and the link that
  // led to it byte for byte, so that rewriting the chain moves nothing that
  // another tool laid out differently.
  uint32_t bootRecordSector = 0;
  uint8_t entryRead = 0;
  std::array<uint8_t, kPartitionEntrySize> entryAsRead{};
};

// The record's entry fields from and to the 16 bytes of a table entry.
// Decode fills only the fields stored on disk; the derived fields of the
// record (changed, sizes, labels, letter) are left alone.
void DecodePartitionEntry(const uint8_t* entry, PartitionRecord* record);
void EncodePartitionEntry(const PartitionRecord& record, uint8_t* entry);

// Cylinders from startCylinder to endCylinder inclusive; 0 for a record
// read from a disk whose end lies before its start, so that no size derived
// from it wraps.
inline uint16_t CylinderSpan(const PartitionRecord& r) {
  return r.endCylinder < r.startCylinder
             ? 0
             : static_cast<uint16_t>(r.endCylinder - r.startCylinder + 1);
}

// True for a driveLetter that names a drive (neither blank nor cleared).
inline bool HasDriveLetter(char driveLetter) { return driveLetter != ' ' && driveLetter != 0; }

inline bool IsActive(const PartitionRecord& r) {
  return r.bootIndicator == kBootIndicatorActive;
}

// Why a disk's layout cannot be changed without touching what the user
// did not ask to change: the model cannot hold all of it truly.
enum class Protection : uint8_t {
  kNotProtected = 0,
  kChainLoops,           // a link leads back to a record already read
  kTooManyDrives,        // more drives than the 23 records hold
  kSharedRecord,         // an extended boot record holds two drives
  kUnsignedRecord,       // a record without 55h AAh goes on to a link
  kBeyondReach,          // the chain goes past what the BIOS can address
  kOverlap,              // partitions or drives overlap, or a drive lies
                         // outside its extended partition
  // Not a reading: why a change is not written. Its writes would land
  // inside a partition or drive; a record or drive would lie outside the
  // extended partition; a new entry's CHS values would not be its sectors;
  // the chain written would not hold the drives shown.
  kWouldOverwrite,
  kOutsideExtended,
  kEntryNotTrue,
  kChainWouldDiffer,
  // The disk holds another kind of partition table, or a file system or
  // other signature on the whole disk: nothing at all is written to it, its
  // master boot record included.
  kForeignContents,
};

// What a foreign disk holds, as a noun phrase for the sentence that names
// it; long enough for a sentence that fits one screen row.
constexpr int kForeignContentsSize = 52;

// What a disk held when it was read, by sector numbers: the boot records
// of the chain and the areas of every partition and logical drive. Writes
// are checked against it so that none lands where the user had data.
struct SectorArea {
  uint64_t first = 0;
  uint64_t count = 0;
};
constexpr int kMaxChainRecords = 64;
constexpr int kMaxReadAreas = kPrimarySlots + kMaxLogicalDrives;
struct ReadLayout {
  uint8_t bootRecordCount = 0;
  std::array<uint64_t, kMaxChainRecords> bootRecords{};  // in chain order
  // Each record's bytes as read and the logical record that took its drive
  // (kNone: it held none), so that rewriting the chain can leave every
  // record it does not need to change as it was.
  std::array<Sector, kMaxChainRecords> recordBytes{};
  std::array<uint8_t, kMaxChainRecords> recordDrive{};
  uint8_t areaCount = 0;
  std::array<SectorArea, kMaxReadAreas> areas{};
};

inline bool AreaHolds(const SectorArea& a, uint64_t sector) {
  return sector >= a.first && sector < a.first + a.count;
}
inline bool AreasOverlap(const SectorArea& a, const SectorArea& b) {
  return a.first < b.first + b.count && b.first < a.first + a.count;
}
// One of the boot records of the chain as it was read.
inline bool HoldsBootRecord(const ReadLayout& l, uint64_t sector) {
  for (int i = 0; i < l.bootRecordCount; ++i)
    if (l.bootRecords[i] == sector) return true;
  return false;
}

struct DiskRecord {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
  uint16_t totalMbytes = 0;
  uint8_t diskUsable = 1;
  BootRecord bootRecord;
  std::array<PartitionRecord, kPrimarySlots> primary{};
  std::array<PartitionRecord, kLogicalRecords> logical{};
  Protection protection = Protection::kNotProtected;
  char foreignContents[kForeignContentsSize] = {};  // with kForeignContents
  ReadLayout readLayout;
  // Sectors 1 to keptBefore - 1 lie between the master boot record and the
  // first partition of a disk another tool laid out and hold something (a
  // boot loader, say): they are neither offered nor test-written. 0: none.
  uint64_t keptBefore = 0;
};

// A disk on which no change may be written at all.
inline bool RefusesEveryChange(const DiskRecord& d) {
  return d.protection == Protection::kForeignContents;
}

// Sectors in one cylinder of the disk's geometry; 0 until it is read.
inline uint32_t SectorsPerCylinder(const DiskRecord& d) {
  return static_cast<uint32_t>(d.heads) * d.sectorsPerTrack;
}

// The sector of the extended boot record of logical drive `r`.
inline uint64_t BootRecordSectorOf(const DiskRecord& d, const PartitionRecord& r) {
  if (r.bootRecordSector != 0) return r.bootRecordSector;
  return static_cast<uint64_t>(r.startCylinder) * SectorsPerCylinder(d);
}

// The first cylinder a record occupies: a logical drive's extended boot
// record may lie on a cylinder before the drive's own first sector.
inline uint16_t FirstUsedCylinder(const DiskRecord& d, const PartitionRecord& r) {
  if (r.bootRecordSector == 0 || SectorsPerCylinder(d) == 0) return r.startCylinder;
  const uint64_t cylinder = r.bootRecordSector / SectorsPerCylinder(d);
  return cylinder < r.startCylinder ? static_cast<uint16_t>(cylinder) : r.startCylinder;
}

// Some logical drive record (of the 23) holds an entry of any type.
inline bool HasLogicalDrives(const DiskRecord& d) {
  for (int i = 0; i < kMaxLogicalDrives; ++i)
    if (d.logical[i].systemId != kSystemIdEmpty) return true;
  return false;
}

// The disk's extended partition, the first slot holding one; null if none.
inline const PartitionRecord* FirstExtended(const DiskRecord& d) {
  for (const PartitionRecord& r : d.primary)
    if (r.systemId == kSystemIdExtended) return &r;
  return nullptr;
}

// One unallocated cylinder range.
struct FreeSpaceRecord {
  uint16_t sizeCylinders = 0;
  uint16_t startCylinder = 0;
  uint16_t endCylinder = 0;
  uint16_t mbytes = 0;
  uint16_t percent = 0;
};

struct DiskModel {
  uint8_t diskCount = 0;
  uint8_t currentDisk = 0;
  char nextDriveLetter = 'C';
  Sector sectorBuffer{};
  std::array<uint8_t, kLogicalRecords> displayOrder{};
  std::array<FreeSpaceRecord, kFreeSpaceRecords> freeSpace{};
  std::array<DiskRecord, kMaxDisks> disks{};

  DiskRecord& current() { return disks[currentDisk]; }
  const DiskRecord& current() const { return disks[currentDisk]; }
};

}  // namespace quelm

#endif  // QUELM_STATE_DISK_MODEL_H_
