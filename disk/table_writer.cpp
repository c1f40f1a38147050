#include "disk/table_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "disk/chain_plan.h"
#include "disk/disk_access.h"
#include "disk/master_boot_code.h"
#include "disk/write_guard.h"
#include "formats/extended_chain.h"
#include "screen/protection_notices.h"

namespace quelm {

namespace {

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
// first sector of the extended partition to the drive's boot record.
void EncodeLink(const DiskRecord& d, const PartitionRecord& extended, const PartitionRecord& next,
                uint8_t* entry) {
  const uint64_t record = BootRecordSectorOf(d, next);
  const uint32_t relative = static_cast<uint32_t>(record - extended.relativeSectors);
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

void ComposeMasterBootRecord(const DiskRecord& d, Sector* out) {
  *out = d.bootRecord.bytes;
  for (int slot = 0; slot < kPrimarySlots; ++slot)
    if (d.primary[slot].changed)
      EncodeKeepingStored(d.primary[slot], TableEntry(out->data(), slot));
  SetBootSignature(out->data());
}

// The sector the read chain's record `read` linked to, 0 when it ended.
uint64_t ReadNext(const ReadLayout& l, int read) {
  return read + 1 < l.bootRecordCount ? l.bootRecords[read + 1] : 0;
}

// Node k as a sector: a record as read whose drive and link stay keeps
// every byte but its link entry; any other is made afresh (no code, the
// drive's entry, the link).
void ComposeNode(const DiskRecord& d, const PartitionRecord& e, const Chain& chain, size_t k,
                 Sector* out) {
  const ReadLayout& l = d.readLayout;
  const ChainNode& n = chain[k];
  int linkSlot = 1;
  bool patch = HoldsWhatItHeld(d, n) && HasBootSignature(l.recordBytes[n.read].data());
  if (patch) {
    *out = l.recordBytes[n.read];
    linkSlot = FindLinkEntry(out->data());
    for (int i = 0; i < kTableEntries && linkSlot < 0; ++i)
      if (ReadPartitionEntry(TableEntry(out->data(), i)).systemId == kSystemIdEmpty) linkSlot = i;
    // A full table has no slot for the link: the record is made afresh
    // rather than written over the bytes before its table.
    if (linkSlot < 0) {
      patch = false;
      linkSlot = 1;
    }
  }
  if (!patch) {
    out->fill(0);
    if (n.drive != kNone) {
      const PartitionRecord& self = d.logical[n.drive];
      if (self.entryRead && !self.changed)
        std::memcpy(TableEntry(out->data(), 0), self.entryAsRead.data(), kPartitionEntrySize);
      else
        EncodePartitionEntry(self, TableEntry(out->data(), 0));
    }
  }
  uint8_t* link = TableEntry(out->data(), linkSlot);
  std::memset(link, 0, kPartitionEntrySize);
  if (k + 1 < chain.size()) {
    const ChainNode& next = chain[k + 1];
    // The link that led to a record as read is kept as it was.
    if (next.read > 0 && HoldsWhatItHeld(d, next)) {
      const Sector& before = l.recordBytes[next.read - 1];
      const int slot = FindLinkEntry(before.data());
      if (slot >= 0) {
        std::memcpy(link, TableEntry(before.data(), slot), kPartitionEntrySize);
        SetBootSignature(out->data());
        return;
      }
    }
    if (next.drive != kNone) EncodeLink(d, e, d.logical[next.drive], link);
  }
  SetBootSignature(out->data());
}

// A record as read that holds the same drive and links to the same record
// as before needs no write.
bool NodeUnchanged(const DiskRecord& d, const Chain& chain, size_t k) {
  const ReadLayout& l = d.readLayout;
  const ChainNode& n = chain[k];
  if (!HoldsWhatItHeld(d, n)) return false;
  if (n.drive == kNone && !HasBootSignature(l.recordBytes[n.read].data())) return false;
  const uint64_t next = k + 1 < chain.size() ? chain[k + 1].sector : 0;
  return next == ReadNext(l, n.read);
}

// Every sector this disk's change writes, composed in memory first so that
// the whole change is checked before any of it reaches the disk: the
// records of the chain that change, from its end towards its start, then
// the master boot record.
void PlanDisk(Program& p, uint8_t disk, WritePlan* plan, bool* rebuildsChain) {
  DiskRecord& d = p.model.disks[disk];
  const PartitionRecord* e = FirstExtended(d);
  *rebuildsChain = e != nullptr && ChainNeedsWriting(d, *e);
  if (*rebuildsChain) {
    const Chain chain = PlanChain(d, *e);
    // Where a new drive's record goes to a sector the chain on the disk
    // still leads to, the chain is first written without that record, so
    // that a stop between two writes leaves a chain of old or new records.
    const Chain unlinked = UnlinkedChain(d, *e, chain);
    std::vector<uint64_t> first;
    for (size_t k = unlinked.size(); k-- > 0;) {
      if (NodeUnchanged(d, unlinked, k)) continue;
      if (plan->count == static_cast<int>(plan->writes.size())) break;
      PlannedWrite& w = plan->writes[plan->count++];
      w.sector = unlinked[k].sector;
      ComposeNode(d, *e, unlinked, k, &w.bytes);
      first.push_back(w.sector);
    }
    for (size_t k = chain.size(); k-- > 0;) {
      const bool writtenFirst =
          std::find(first.begin(), first.end(), chain[k].sector) != first.end();
      if (NodeUnchanged(d, chain, k) && !writtenFirst) continue;
      if (plan->count == static_cast<int>(plan->writes.size())) break;
      PlannedWrite& w = plan->writes[plan->count++];
      w.sector = chain[k].sector;
      ComposeNode(d, *e, chain, k, &w.bytes);
    }
  }
  if (AnyPrimaryChanged(d) && plan->count < static_cast<int>(plan->writes.size())) {
    PlannedWrite& w = plan->writes[plan->count++];
    w.sector = 0;
    w.masterBootRecord = true;
    ComposeMasterBootRecord(d, &w.bytes);
  }
}

void NoteFailure(TableWriteResult* result, uint8_t disk, bool refused = false,
                 Protection why = Protection::kNotProtected) {
  result->failures[result->count++] = {disk, refused, why};
}

// The change of a disk that the guard refuses: nothing of it is written,
// and the host hears of it for the exit status; the caller shows why.
void RefuseDisk(Program& p, uint8_t disk, Protection why, TableWriteResult* result) {
  p.platform.RefuseChange(disk, ProtectionSentence(p.model.disks[disk], why).c_str());
  NoteFailure(result, disk, true, why);
}

// Each record is written before the record that links to it: from the end
// of the chain towards its start, the record at the start of the extended
// partition last, a barrier after each; the master boot record comes last
// of all, so that a new extended partition appears only once its first
// record is there. Every record on the disk then only links to records
// already there: a kill or a power cut leaves the old layout or the new one.
// The first failure ends the disk's writing: a record written after it
// would link to one that may not be there.
bool WriteDiskTables(Program& p, uint8_t disk, const WritePlan& plan) {
  const DiskRecord& d = p.model.disks[disk];
  for (int i = 0; i < plan.count; ++i) {
    const PlannedWrite& w = plan.writes[i];
    p.model.sectorBuffer = w.bytes;
    if (w.masterBootRecord) return WriteBootSector(p, 0, disk);
    // An extended boot record never goes over the master boot record.
    if (w.sector == 0) return false;
    const ChsAddress at = ChsOfSector(w.sector, d.heads, d.sectorsPerTrack);
    if (!WriteBootRecordAt(p, static_cast<uint16_t>(at.cylinder), disk, at.head, at.sector) ||
        !FlushDisk(p, disk))
      return false;
  }
  return true;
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
    const Protection why = PlanRefusal(p, i, plan, rebuildsChain);
    if (why != Protection::kNotProtected) {
      RefuseDisk(p, i, why, &result);
      continue;
    }
    std::vector<SectorWrite> expected;
    for (uint8_t k = 0; k < plan.count; ++k)
      expected.push_back({plan.writes[k].sector, plan.writes[k].bytes.data()});
    ExpectSectorWrites(p, i, expected);
    if (!WriteDiskTables(p, i, plan)) NoteFailure(&result, i);
  }
  p.model.currentDisk = saved;
  return result;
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
