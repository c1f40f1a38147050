#include "disk/table_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "disk/disk_access.h"
#include "disk/master_boot_code.h"
#include "disk/write_guard.h"
#include "screen/protection_notices.h"
#include "state/display_order.h"

namespace quelm {

namespace {

constexpr uint8_t kLinkOnlyPosition = kScratchLogicalRecord;
constexpr uint8_t kLastPosition = kMaxLogicalDrives - 1;
constexpr uint8_t kFirstFixedDiskDrive = 0x80;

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

// An entry read from the disk keeps its bytes where the record still says
// what they say, so that CHS values another tool wrote (capped past
// cylinder 1023, say) survive a change of the active mark or a rebuilt
// chain; only the boot indicator then comes from the record.
void EncodeKeepingStored(const PartitionRecord& r, uint8_t* entry) {
  if (r.entryRead) {
    PartitionEntry stored = ReadPartitionEntry(r.entryAsRead.data());
    if (stored.systemId == r.systemId && stored.relativeSectors == r.relativeSectors &&
        stored.sectorCount == r.sectorCount) {
      stored.bootIndicator = r.bootIndicator;
      WritePartitionEntry(stored, entry);
      return;
    }
  }
  EncodePartitionEntry(r, entry);
}

// The link entry to logical drive `next`, with sectors counted from the
// first sector of the extended partition to the drive's boot record. The
// link that led to a drive read from the disk is kept as it was.
void EncodeLink(const DiskRecord& d, const PartitionRecord& extended,
                const PartitionRecord& next, uint8_t* entry) {
  const uint64_t record = BootRecordSectorOf(d, next);
  const uint32_t relative = static_cast<uint32_t>(record - extended.relativeSectors);
  if (next.linkRead && ReadPartitionEntry(next.linkAsRead.data()).relativeSectors == relative) {
    std::memcpy(entry, next.linkAsRead.data(), kPartitionEntrySize);
    return;
  }
  const ChsAddress at = ChsOfSector(record, d.heads, d.sectorsPerTrack);
  PartitionRecord link;
  link.startCylinder = static_cast<uint16_t>(at.cylinder);
  link.startHead = at.head;
  link.startSector = at.sector;
  link.systemId = kSystemIdExtended;
  link.endCylinder = next.endCylinder;
  link.endHead = static_cast<uint8_t>(d.heads - 1);
  link.endSector = d.sectorsPerTrack;
  link.relativeSectors = relative;
  const uint64_t end = (static_cast<uint64_t>(next.endCylinder) + 1) * SectorsPerCylinder(d);
  link.sectorCount = static_cast<uint32_t>(end > record ? end - record : 0);
  EncodePartitionEntry(link, entry);
}

// The record of drive position `position` (or the link-only record) of the
// disk, and the sector it goes to.
const PartitionRecord& RecordAt(Program& p, const DiskRecord& d, uint8_t position) {
  return position == kLinkOnlyPosition ? d.logical[kScratchLogicalRecord]
                                       : d.logical[p.model.displayOrder[position]];
}

void ComposeMasterBootRecord(const DiskRecord& d, Sector* out) {
  *out = d.bootRecord.bytes;
  for (int slot = 0; slot < kPrimarySlots; ++slot)
    if (d.primary[slot].changed) EncodeKeepingStored(d.primary[slot], TableEntry(out->data(), slot));
  SetBootSignature(out->data());
}

void ComposeExtendedBootRecord(Program& p, uint8_t position, uint8_t disk, Sector* out) {
  const DiskRecord& d = p.model.disks[disk];
  out->fill(0);
  const PartitionRecord& self = RecordAt(p, d, position);
  if (position != kLinkOnlyPosition && self.systemId != 0) {
    if (self.entryRead && !self.changed)
      std::memcpy(TableEntry(out->data(), 0), self.entryAsRead.data(), kPartitionEntrySize);
    else
      EncodePartitionEntry(self, TableEntry(out->data(), 0));
  }
  const PartitionRecord* e = FirstExtended(d);
  if (position != kLastPosition && e != nullptr) {
    const int from = position == kLinkOnlyPosition ? 0 : position + 1;
    for (int k = from; k < kMaxLogicalDrives; ++k) {
      const PartitionRecord& next = d.logical[p.model.displayOrder[k]];
      if (next.systemId == 0) continue;
      EncodeLink(d, *e, next, TableEntry(out->data(), 1));
      break;
    }
  }
  SetBootSignature(out->data());
}

// Prepares the scratch record for the link-only record at the extended
// partition's first sector, when no drive's record lies there.
bool NeedsLinkOnlyRecord(Program& p, DiskRecord& d, const PartitionRecord& e) {
  for (uint8_t k = 0; k < kMaxLogicalDrives; ++k) {
    const PartitionRecord& r = d.logical[p.model.displayOrder[k]];
    if (r.systemId == 0) continue;
    if (BootRecordSectorOf(d, r) == e.relativeSectors) return false;
    break;
  }
  PartitionRecord& scratch = d.logical[kScratchLogicalRecord];
  scratch = PartitionRecord{};
  scratch.startCylinder = e.startCylinder;
  scratch.startHead = 0;
  scratch.startSector = 1;
  if (e.relativeSectors != static_cast<uint64_t>(e.startCylinder) * SectorsPerCylinder(d))
    scratch.bootRecordSector = e.relativeSectors;
  return true;
}

// Every sector this disk's change writes, composed in memory first so that
// the whole change is checked before any of it reaches the disk.
bool PlanDisk(Program& p, uint8_t disk, WritePlan* plan, bool* rebuildsChain) {
  DiskRecord& d = p.model.disks[disk];
  if (AnyPrimaryChanged(d)) {
    PlannedWrite& w = plan->writes[plan->count++];
    w.sector = 0;
    w.masterBootRecord = true;
    ComposeMasterBootRecord(d, &w.bytes);
  }
  const PartitionRecord* e = FirstExtended(d);
  *rebuildsChain = e != nullptr && ChainNeedsWriting(d, *e);
  if (!*rebuildsChain) return true;
  OrderLogicalDrives(p, kMaxLogicalDrives);
  for (uint8_t k = 0; k < kMaxLogicalDrives; ++k) {
    const PartitionRecord& r = d.logical[p.model.displayOrder[k]];
    if (r.systemId == 0) continue;
    PlannedWrite& w = plan->writes[plan->count++];
    w.sector = BootRecordSectorOf(d, r);
    ComposeExtendedBootRecord(p, k, disk, &w.bytes);
  }
  if (NeedsLinkOnlyRecord(p, d, *e)) {
    PlannedWrite& w = plan->writes[plan->count++];
    w.sector = BootRecordSectorOf(d, d.logical[kScratchLogicalRecord]);
    ComposeExtendedBootRecord(p, kLinkOnlyPosition, disk, &w.bytes);
  }
  return true;
}

void NoteFailure(TableWriteResult* result, uint8_t disk, bool refused = false,
                 Protection why = Protection::kNotProtected) {
  result->failures[result->count++] = {disk, refused, why};
}

// The change of a disk that the guard refuses: nothing of it is written,
// and the host hears of it for the exit status; the caller shows why.
void RefuseDisk(Program& p, uint8_t disk, TableWriteResult* result) {
  const DiskRecord& d = p.model.disks[disk];
  const Protection why =
      d.protection == Protection::kNotProtected ? Protection::kWouldOverwrite : d.protection;
  p.platform.RefuseChange(disk, ProtectionSentence(d, why).c_str());
  NoteFailure(result, disk, true, why);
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
// False when a record could not be written.
bool RebuildChain(Program& p, uint8_t disk) {
  DiskRecord& d = p.model.disks[disk];
  const PartitionRecord* e = FirstExtended(d);
  OrderLogicalDrives(p, kMaxLogicalDrives);
  for (int k = kMaxLogicalDrives - 1; k >= 0; --k) {
    if (d.logical[p.model.displayOrder[k]].systemId == 0) continue;
    if (!WriteRecordThenFlush(p, static_cast<uint8_t>(k), disk)) return false;
  }
  // No drive's record lies at the start of the extended partition: a record
  // holding only the link to the first drive (or nothing) goes there.
  if (!NeedsLinkOnlyRecord(p, d, *e)) return true;
  return WriteRecordThenFlush(p, kLinkOnlyPosition, disk);
}

// The chain first, the master boot record last: a new extended partition
// becomes visible only once its first record is on the disk (until then
// that sector may hold the track test's bytes, which other tools read as a
// drive of their own), and a changed chain is complete before the entry
// that leads to it changes. Nothing more is written to a disk once one of
// its writes failed.
bool WriteDiskTables(Program& p, uint8_t disk, bool rebuildsChain) {
  const DiskRecord& d = p.model.disks[disk];
  if (rebuildsChain && !RebuildChain(p, disk)) return false;
  return !AnyPrimaryChanged(d) || WriteMasterBootRecord(p, disk);
}

}  // namespace

TableWriteResult WriteChangedTables(Program& p) {
  TableWriteResult result;
  const uint8_t saved = p.model.currentDisk;
  for (uint8_t i = 0; i < p.model.diskCount && i < kMaxDisks; ++i) {
    DiskRecord& d = p.model.disks[i];
    if (d.diskUsable != 1) {
      // A disk that failed is never written; changes the screens made on it
      // are lost, and the user must hear so instead of a restart.
      if (AnyPrimaryChanged(d) || AnyLogicalChanged(d)) NoteFailure(&result, i);
      continue;
    }
    p.model.currentDisk = i;
    WritePlan plan;
    bool rebuildsChain = false;
    PlanDisk(p, i, &plan, &rebuildsChain);
    if (plan.count == 0) continue;
    if (!PlanKeepsLayout(p, i, plan, rebuildsChain)) {
      RefuseDisk(p, i, &result);
      continue;
    }
    if (!WriteDiskTables(p, i, rebuildsChain)) NoteFailure(&result, i);
  }
  p.model.currentDisk = saved;
  return result;
}

bool WriteMasterBootRecord(Program& p, uint8_t disk) {
  assert(disk < kMaxDisks);
  ComposeMasterBootRecord(p.model.disks[disk], &p.model.sectorBuffer);
  return WriteBootSector(p, 0, disk);
}

bool WriteExtendedBootRecord(Program& p, uint8_t position, uint8_t disk) {
  assert(position <= kLinkOnlyPosition && disk < kMaxDisks);
  const DiskRecord& d = p.model.disks[disk];
  ComposeExtendedBootRecord(p, position, disk, &p.model.sectorBuffer);
  const uint64_t sector = BootRecordSectorOf(d, RecordAt(p, d, position));
  // An extended boot record never goes over the master boot record.
  if (sector == 0) return false;
  const ChsAddress at = ChsOfSector(sector, d.heads, d.sectorsPerTrack);
  return WriteBootRecordAt(p, static_cast<uint16_t>(at.cylinder), disk, at.head, at.sector);
}

DiskFailure RewriteMasterBootCode(Program& p) {
  // The tables are not read here, so the disk's contents are asked for
  // directly: a disk that holds another kind of label or a file system on
  // the whole disk keeps its sector 0, and so does one the host's DOS
  // could not read whole (its table points past its end, say).
  const std::string foreign = p.platform.ForeignContents(kFirstFixedDiskDrive);
  if (!foreign.empty()) {
    DiskRecord& d = p.model.disks[0];
    d.protection = Protection::kForeignContents;
    std::memset(d.foreignContents, 0, sizeof d.foreignContents);
    std::memcpy(d.foreignContents, foreign.data(),
                std::min(foreign.size(), sizeof d.foreignContents - 1));
    p.platform.RefuseChange(0, ProtectionSentence(d).c_str());
    return DiskFailure::kRefused;
  }
  if (p.platform.DiskReadFailed(kFirstFixedDiskDrive)) return DiskFailure::kUnusable;
  if (!ReadSector(p, 0, 0, 0, 1)) return DiskFailure::kReadFailed;
  Sector& buffer = p.model.sectorBuffer;
  const Sector& image = MasterBootCodeImage();
  // The boot code goes below the disk signature; without a table signature
  // the empty table and the signature of the image come too.
  std::memcpy(buffer.data(), image.data(), kDiskSignatureOffset);
  if (!HasBootSignature(buffer.data()))
    std::memcpy(buffer.data() + kDiskSignatureEnd, image.data() + kDiskSignatureEnd,
                kSectorSize - kDiskSignatureEnd);
  return WriteBootSector(p, 0, 0) ? DiskFailure::kNoFailure : DiskFailure::kWriteFailed;
}

}  // namespace quelm
