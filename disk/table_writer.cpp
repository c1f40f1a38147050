#include "disk/table_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "disk/disk_access.h"
#include "disk/master_boot_code.h"
#include "space/free_space.h"
#include "space/partition_maker.h"

namespace quelm {

namespace {

constexpr uint8_t kLinkOnlyPosition = kScratchLogicalRecord;
constexpr uint8_t kLastPosition = kMaxLogicalDrives - 1;

bool AnyPrimaryChanged(const DiskRecord& d) {
  return std::any_of(d.primary.begin(), d.primary.end(),
                     [](const PartitionRecord& r) { return r.changed != 0; });
}

bool AnyLogicalChanged(const DiskRecord& d) {
  return std::any_of(d.logical.begin(), d.logical.begin() + kMaxLogicalDrives,
                     [](const PartitionRecord& r) { return r.changed != 0; });
}

// The chain is rebuilt when a drive changed, and also when the extended
// partition itself was just made or changed with no drive in it: its first
// sector still holds the track test's F6h bytes, which other tools read as a
// bogus drive, so it gets the empty record an extended partition without
// drives must carry.
bool ChainNeedsWriting(const DiskRecord& d, const PartitionRecord& extended) {
  return AnyLogicalChanged(d) || (extended.changed != 0 && !HasLogicalDrives(d));
}

// The link entry to logical drive `next`, with sectors counted from the
// start of the extended partition.
void EncodeLink(const DiskRecord& d, const PartitionRecord& extended,
                const PartitionRecord& next, uint8_t* entry) {
  PartitionRecord link;
  link.startCylinder = next.startCylinder;
  link.startHead = 0;
  link.startSector = 1;
  link.systemId = kSystemIdExtended;
  link.endCylinder = next.endCylinder;
  link.endHead = static_cast<uint8_t>(d.heads - 1);
  link.endSector = d.sectorsPerTrack;
  link.relativeSectors =
      static_cast<uint32_t>(next.startCylinder - extended.startCylinder) * SectorsPerCylinder(d);
  link.sectorCount = CylinderSpan(next) * SectorsPerCylinder(d);
  EncodePartitionEntry(link, entry);
}

// Sectors from head 0, sector 1 of a drive's first cylinder, where its
// extended boot record is written, to the drive's first sector.
uint32_t OffsetFromOwnRecord(const DiskRecord& d, const PartitionRecord& r) {
  return static_cast<uint32_t>(r.startHead) * d.sectorsPerTrack + r.startSector - 1;
}

// The chain is rebuilt with each drive's boot record at head 0, sector 1 of
// the drive's first cylinder and the drive's entry as it stands. That would
// destroy data when a record would land on the master boot record, outside
// the extended partition or on a drive's own sectors, or when a drive's
// relative sectors count from a record somewhere else (a table another tool
// laid out): then the old chain is left on the disk as it is.
bool ChainCanBeRebuilt(Program& p, const DiskRecord& d, const PartitionRecord& e) {
  if (e.startCylinder == 0) return false;
  int32_t previousEnd = -1;
  for (int k = 0; k < kMaxLogicalDrives; ++k) {
    const PartitionRecord& r = d.logical[p.model.displayOrder[k]];
    if (r.systemId == 0) continue;
    if (r.startCylinder < e.startCylinder || r.startCylinder > e.endCylinder) return false;
    if (r.startCylinder <= previousEnd) return false;
    const uint32_t offset = OffsetFromOwnRecord(d, r);
    if (offset == 0 || r.relativeSectors != offset) return false;
    previousEnd = std::max(r.startCylinder, r.endCylinder);
  }
  return true;
}

// One record of the chain, then the barrier that puts it on the disk before
// whatever is written next.
bool WriteRecordThenFlush(Program& p, uint8_t position, uint8_t disk) {
  return WriteExtendedBootRecord(p, position, disk) && FlushDisk(p, disk);
}

// Each record is written before the record that links to it: from the end
// of the chain towards its start, the record at the start of the extended
// partition last, a barrier after each. Every record on the disk then only
// links to records already there. For one change (a drive made, a drive
// deleted) a reader following the links from the start meets the old chain
// until the one record that differs is written, and the new chain from
// then on: a kill or a power cut leaves one or the other, never a link into
// a record that is neither. The first failure ends the disk's writing: a
// record written after it would link to one that may not be there.
//
// False when a record could not be written or the chain could not be laid
// out again; the write-error screen is then shown.
bool RebuildChain(Program& p, uint8_t disk) {
  DiskRecord& d = p.model.disks[disk];
  const PartitionRecord* e = FirstExtended(d);
  OrderLogicalDrives(p, kMaxLogicalDrives);
  if (!ChainCanBeRebuilt(p, d, *e)) {
    // The user was told the change was made: say that it did not reach
    // the disk, as a failed write does.
    ShowWriteError(p);
    return false;
  }
  int firstUsed = -1;
  for (int k = kMaxLogicalDrives - 1; k >= 0; --k) {
    if (d.logical[p.model.displayOrder[k]].systemId == 0) continue;
    firstUsed = k;
    if (!WriteRecordThenFlush(p, static_cast<uint8_t>(k), disk)) return false;
  }
  if (firstUsed >= 0 &&
      d.logical[p.model.displayOrder[firstUsed]].startCylinder == e->startCylinder)
    return true;
  // No drive starts the extended partition: a record holding only the link
  // to the first drive (or nothing) goes there.
  PartitionRecord& scratch = d.logical[kScratchLogicalRecord];
  scratch = PartitionRecord{};
  scratch.startCylinder = e->startCylinder;
  scratch.startHead = 0;
  scratch.startSector = 1;
  return WriteRecordThenFlush(p, kLinkOnlyPosition, disk);
}

// The chain first, the master boot record last: a new extended partition
// becomes visible only once its first record is on the disk (until then
// that sector may hold the track test's bytes, which other tools read as a
// drive of their own), and a changed chain is complete before the entry
// that leads to it changes. Nothing more is written to a disk once one of
// its writes failed or its chain could not be laid out again.
bool WriteDiskTables(Program& p, uint8_t disk) {
  const DiskRecord& d = p.model.disks[disk];
  const PartitionRecord* extended = FirstExtended(d);
  if (extended != nullptr && ChainNeedsWriting(d, *extended) && !RebuildChain(p, disk))
    return false;
  return !AnyPrimaryChanged(d) || WriteMasterBootRecord(p, disk);
}

}  // namespace

bool WriteChangedTables(Program& p) {
  bool ok = true;
  const uint8_t saved = p.model.currentDisk;
  for (uint8_t i = 0; i < p.model.diskCount && i < kMaxDisks; ++i) {
    DiskRecord& d = p.model.disks[i];
    if (d.diskUsable != 1) {
      // A disk that failed is never written; changes the screens made on it
      // are lost, and the user must hear so instead of a restart.
      if (AnyPrimaryChanged(d) || AnyLogicalChanged(d)) {
        ShowWriteError(p);
        ok = false;
      }
      continue;
    }
    p.model.currentDisk = i;
    ok = WriteDiskTables(p, i) && ok;
  }
  p.model.currentDisk = saved;
  return ok;
}

bool WriteMasterBootRecord(Program& p, uint8_t disk) {
  assert(disk < kMaxDisks);
  const DiskRecord& d = p.model.disks[disk];
  Sector& buffer = p.model.sectorBuffer;
  buffer = d.bootRecord.bytes;
  for (int slot = 0; slot < kPrimarySlots; ++slot)
    if (d.primary[slot].changed) EncodePartitionEntry(d.primary[slot], TableEntry(buffer.data(), slot));
  SetBootSignature(buffer.data());
  return WriteBootSector(p, 0, disk);
}

bool WriteExtendedBootRecord(Program& p, uint8_t position, uint8_t disk) {
  assert(position <= kLinkOnlyPosition && disk < kMaxDisks);
  const DiskRecord& d = p.model.disks[disk];
  Sector& buffer = p.model.sectorBuffer;
  buffer.fill(0);
  const PartitionRecord& self = position == kLinkOnlyPosition
                                    ? d.logical[kScratchLogicalRecord]
                                    : d.logical[p.model.displayOrder[position]];
  if (position != kLinkOnlyPosition && self.systemId != 0)
    EncodePartitionEntry(self, TableEntry(buffer.data(), 0));
  const PartitionRecord* e = FirstExtended(d);
  if (position != kLastPosition && e != nullptr) {
    const int from = position == kLinkOnlyPosition ? 0 : position + 1;
    for (int k = from; k < kMaxLogicalDrives; ++k) {
      const PartitionRecord& next = d.logical[p.model.displayOrder[k]];
      if (next.systemId == 0) continue;
      EncodeLink(d, *e, next, TableEntry(buffer.data(), 1));
      break;
    }
  }
  SetBootSignature(buffer.data());
  // An extended boot record never goes over the master boot record.
  if (self.startCylinder == 0) {
    ShowWriteError(p);
    return false;
  }
  return WriteBootSector(p, self.startCylinder, disk);
}

bool RewriteMasterBootCode(Program& p) {
  if (!ReadSector(p, 0, 0, 0, 1)) return false;
  Sector& buffer = p.model.sectorBuffer;
  const Sector& image = MasterBootCodeImage();
  const size_t keep = HasBootSignature(buffer.data()) ? kBootCodeSize : kSectorSize;
  std::memcpy(buffer.data(), image.data(), keep);
  return WriteBootSector(p, 0, 0);
}

}  // namespace quelm
