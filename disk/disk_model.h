// The in-memory model of the fixed disks: one DiskRecord per BIOS disk with
// its primary slots and logical drives, and the few globals that the disk,
// space and menu layers share. Plain records sized for the limits, and the
// small questions asked of one record without needing the whole program.
#ifndef QUELM_DISK_DISK_MODEL_H_
#define QUELM_DISK_DISK_MODEL_H_

#include <array>
#include <cstdint>

#include "disk/boot_record.h"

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
};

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

struct DiskRecord {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
  uint16_t totalMbytes = 0;
  uint8_t diskUsable = 1;
  BootRecord bootRecord;
  std::array<PartitionRecord, kPrimarySlots> primary{};
  std::array<PartitionRecord, kLogicalRecords> logical{};
};

// Sectors in one cylinder of the disk's geometry; 0 until it is read.
inline uint32_t SectorsPerCylinder(const DiskRecord& d) {
  return static_cast<uint32_t>(d.heads) * d.sectorsPerTrack;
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

#endif  // QUELM_DISK_DISK_MODEL_H_
