/*
 * Turns a chosen free cylinder range into a primary slot or a logical record of the disk model,
 * and empties such entries again. Both makers find an unused record, lay it on whole cylinders,
 * derive the system id from the resulting sectors and then reset labels and disk-read fields. The
 * range must already stand in freeSpace for the current disk, and making an entry does not update
 * that list. The two clearing functions take a disk number; the other public ones work on the disk
 * that currentDisk selects.
 */
#include "space/partition_maker.h"

#include <cassert>
#include <cstring>

#include "state/internal_error.h"
#include "state/units.h"

namespace quelm {

namespace {

constexpr uint32_t kSmallDiskLimit = 65536;  // sectors a 16-bit count can cover

// Where the partition ends decides on the large id, not its size alone: 65473 sectors from sector
// 63 reach 65536 and take it, one sector fewer goes on to the size test. The 64-bit sum cannot
// wrap.
uint8_t PrimaryDosSystemId(const PartitionRecord& r) {
  if (r.relativeSectors + static_cast<uint64_t>(r.sectorCount) >= kSmallDiskLimit)
    return kSystemIdFat16Large;
  if (r.sectorCount > kSmallFatLimit) return kSystemIdFat16Small;
  return kSystemIdFat12;
}

// 65536 itself still fits the small id: only the count is looked at, since
// a logical drive's sectors are counted from its own boot record.
uint8_t LogicalDosSystemId(const PartitionRecord& r) {
  if (r.sectorCount > kSmallDiskLimit) return kSystemIdFat16Large;
  if (r.sectorCount > kSmallFatLimit) return kSystemIdFat16Small;
  return kSystemIdFat12;
}

// Whole cylinders from the chosen range's start, ending on the last head
// and sector of the last cylinder.
void PlaceOnCylinders(const DiskRecord& d, const FreeSpaceRecord& range, uint16_t cylinders,
                      uint8_t startHead, PartitionRecord* r) {
  r->startCylinder = range.startCylinder;
  r->endCylinder = static_cast<uint16_t>(range.startCylinder + cylinders - 1);
  r->startSector = 1;
  r->endSector = d.sectorsPerTrack;
  r->endHead = static_cast<uint8_t>(d.heads - 1);
  r->startHead = startHead;
  const uint32_t headSectors = static_cast<uint32_t>(startHead) * d.sectorsPerTrack;
  // CylinderSpan reads the two cylinders set above, so they come first. With 16 heads and 63
  // sectors per track, 10 cylinders from head 1 give 10 * 1008 - 63 = 10017 sectors.
  r->sectorCount = CylinderSpan(*r) * SectorsPerCylinder(d) - headSectors;
}

// Zeroing bootRecordSector makes BootRecordSectorOf derive the place from the new start cylinder;
// a value left from an earlier drive would win over it.
void MarkMade(PartitionRecord* r, uint16_t mbytes, uint16_t percent) {
  r->changed = 1;
  r->mbytes = mbytes;
  r->percent = percent;
  std::memcpy(r->fileSystemLabel, kUnknownFileSystem, sizeof(kUnknownFileSystem));
  r->volumeLabel[0] = '\0';
  // A new entry has nothing on the disk to keep.
  r->bootRecordSector = 0;
  r->entryRead = 0;
}

void ClearRecord(PartitionRecord* r) {
  const char letter = r->driveLetter;
  *r = PartitionRecord{};
  // The reset wipes the letter and the changed mark, so both are set after it.
  r->driveLetter = letter;
  r->changed = 1;
}

}  // namespace

void MakePartition(Program& p, uint16_t cylinders, uint8_t freeIndex, uint8_t boot,
                   uint8_t type) {
  assert(cylinders > 0 && freeIndex < kFreeSpaceRecords);
  const uint8_t slot = FindEmptySlot(p);
  if (slot == kNone || (type != kDosPartitionType && type != kSystemIdExtended)) InternalError(p);
  DiskRecord& d = p.model.current();
  PartitionRecord& r = d.primary[slot];
  if (boot == kBootIndicatorActive) {
    // Touches only bootIndicator and changed, which the placement below leaves alone, so it can
    // run before the slot is filled.
    MakeOnlyActive(p, slot);
  } else {
    r.bootIndicator = 0;
  }
  const FreeSpaceRecord& range = p.model.freeSpace[freeIndex];
  // On cylinder 0 the partition starts at head 1, because the first track holds the master boot
  // record.
  PlaceOnCylinders(d, range, cylinders, range.startCylinder == 0 ? 1 : 0, &r);
  // Must be set before the system id, since PrimaryDosSystemId adds it to the sector count.
  r.relativeSectors = static_cast<uint32_t>(r.startHead) * d.sectorsPerTrack +
                      static_cast<uint32_t>(r.startCylinder) * SectorsPerCylinder(d);
  r.systemId = type == kSystemIdExtended ? kSystemIdExtended : PrimaryDosSystemId(r);
  MarkMade(&r, CylindersToMbytes(p.model, cylinders, p.model.currentDisk),
           CylinderPercent(CylinderSpan(r), d.cylinders));
}

uint8_t MakeLogicalDrive(Program& p, uint16_t cylinders, uint8_t freeIndex) {
  assert(cylinders > 0 && freeIndex < kFreeSpaceRecords);
  const uint8_t record = FindFreeLogicalRecord(p);
  const uint8_t extended = FindSlotBySystemId(p, kSystemIdExtended);
  if (record == kNone || extended == kNone) InternalError(p);
  DiskRecord& d = p.model.current();
  PartitionRecord& r = d.logical[record];
  r.bootIndicator = 0;
  // Head 0 of the first cylinder holds the drive's extended boot record.
  PlaceOnCylinders(d, p.model.freeSpace[freeIndex], cylinders, 1, &r);
  // One track at any cylinder, because the count starts at the drive's own boot record on head 0.
  r.relativeSectors = d.sectorsPerTrack;
  r.systemId = LogicalDosSystemId(r);
  // The percentage is a share of the extended partition, not of the whole disk as for a primary
  // entry.
  MarkMade(&r, CylindersToMbytes(p.model, cylinders, p.model.currentDisk),
           CylinderPercent(CylinderSpan(r), CylinderSpan(d.primary[extended])));
  return record;
}

void MakeOnlyActive(Program& p, uint8_t slot) {
  assert(slot < kPrimarySlots);
  DiskRecord& d = p.model.current();
  // A slot that is already active is cleared here too and gets its mark back below.
  for (PartitionRecord& r : d.primary) {
    if (!IsActive(r)) continue;
    r.bootIndicator = 0;
    r.changed = 1;
  }
  d.primary[slot].bootIndicator = kBootIndicatorActive;
  d.primary[slot].changed = 1;
}

void ClearPartition(Program& p, uint8_t disk, uint8_t slot) {
  assert(disk < kMaxDisks && slot < kPrimarySlots);
  ClearRecord(&p.model.disks[disk].primary[slot]);
}

void ClearLogicalDrive(Program& p, uint8_t disk, uint8_t record) {
  assert(disk < kMaxDisks && record < kLogicalRecords);
  PartitionRecord& r = p.model.disks[disk].logical[record];
  ClearRecord(&r);
  // ClearRecord has put the old letter back; 0 is the value that stands for a cleared logical
  // record.
  r.driveLetter = 0;
}

// A slot counts as empty by its sector count, whereas logical records are judged by their system
// id.
uint8_t FindEmptySlot(Program& p) {
  const DiskRecord& d = p.model.current();
  for (uint8_t i = 0; i < kPrimarySlots; ++i)
    if (d.primary[i].sectorCount == 0) return i;
  return kNone;
}

bool HasSystemId(Program& p, uint8_t systemId) {
  return FindSlotBySystemId(p, systemId) != kNone;
}

bool HasDosPartition(const Program& p) {
  for (const PartitionRecord& r : p.model.current().primary)
    if (IsDosSystemId(r.systemId)) return true;
  return false;
}

// Extended kinds other than 05h, such as 0Fh and 85h, count as non-DOS here.
bool HasNonDosPartition(Program& p) {
  for (const PartitionRecord& r : p.model.current().primary)
    if (r.systemId != 0 && r.systemId != kSystemIdExtended && !IsDosSystemId(r.systemId))
      return true;
  return false;
}

uint16_t MbytesOfSystemId(Program& p, uint8_t systemId) {
  const uint8_t slot = FindSlotBySystemId(p, systemId);
  if (slot == kNone) InternalError(p);
  return p.model.current().primary[slot].mbytes;
}

bool HasActivePartition(Program& p) {
  for (const PartitionRecord& r : p.model.current().primary)
    if (IsActive(r)) return true;
  return false;
}

uint8_t FindSlotBySystemId(Program& p, uint8_t systemId) {
  const DiskRecord& d = p.model.current();
  for (uint8_t i = 0; i < kPrimarySlots; ++i)
    if (d.primary[i].systemId == systemId) return i;
  return kNone;
}

uint8_t ExtendedOfAnyKind(const Program& p) {
  for (const PartitionRecord& r : p.model.current().primary)
    if (IsExtendedSystemId(r.systemId)) return r.systemId;
  return 0;
}

// Stops before scratch record 23, and fills the lowest gap a cleared drive left.
uint8_t FindFreeLogicalRecord(Program& p) {
  const DiskRecord& d = p.model.current();
  for (uint8_t i = 0; i < kMaxLogicalDrives; ++i)
    if (d.logical[i].systemId == 0) return i;
  return kNone;
}

bool HasLogicalDrives(Program& p) { return HasLogicalDrives(p.model.current()); }

uint8_t CountDosLogicalDrives(Program& p) {
  uint8_t count = 0;
  const DiskRecord& d = p.model.current();
  for (int i = 0; i < kMaxLogicalDrives; ++i)
    if (IsDosSystemId(d.logical[i].systemId)) ++count;
  return count;
}

// Counts n from 0 over DOS drives alone: with records DOS, foreign, DOS, n = 1 gives record 2.
uint8_t FindDosLogicalDrive(Program& p, uint8_t n) {
  const DiskRecord& d = p.model.current();
  uint8_t seen = 0;
  for (uint8_t i = 0; i < kMaxLogicalDrives; ++i) {
    if (!IsDosSystemId(d.logical[i].systemId)) continue;
    if (seen++ == n) return i;
  }
  InternalError(p);
}

}  // namespace quelm
