#include "disk/write_guard.h"

#include <algorithm>
#include <vector>

namespace quelm {

namespace {

struct Drive {
  uint64_t first;
  uint64_t count;
  uint8_t systemId;
  bool operator==(const Drive&) const = default;
};

uint64_t DiskSectors(const DiskRecord& d) {
  return static_cast<uint64_t>(d.cylinders) * SectorsPerCylinder(d);
}

SectorArea AreaOf(const DiskRecord& d, const PartitionRecord& r, bool logical) {
  const uint64_t base = logical ? BootRecordSectorOf(d, r) : 0;
  return {base + r.relativeSectors, r.sectorCount};
}

bool Holds(const PartitionRecord& r) { return r.systemId != kSystemIdEmpty && r.sectorCount != 0; }

// An area of the reading that some record of the model still describes; the
// others were deleted by the user, who asked for their sectors to be free.
bool StillHeld(const DiskRecord& d, const SectorArea& a) {
  for (const PartitionRecord& r : d.primary)
    if (Holds(r) && r.systemId != kSystemIdExtended) {
      const SectorArea b = AreaOf(d, r, false);
      if (b.first == a.first && b.count == a.count) return true;
    }
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (!Holds(r)) continue;
    const SectorArea b = AreaOf(d, r, true);
    if (b.first == a.first && b.count == a.count) return true;
  }
  return false;
}

bool InsideHeldArea(const DiskRecord& d, uint64_t sector) {
  const ReadLayout& l = d.readLayout;
  for (int i = 0; i < l.areaCount; ++i)
    if (AreaHolds(l.areas[i], sector) && StillHeld(d, l.areas[i])) return true;
  return false;
}

// A changed record covers no sector of a partition or drive it is not.
bool NewAreasAreFree(const DiskRecord& d) {
  const ReadLayout& l = d.readLayout;
  auto clashes = [&](const SectorArea& a) {
    // A record that still covers what it covered when read is no new area.
    for (int i = 0; i < l.areaCount; ++i)
      if (l.areas[i].first == a.first && l.areas[i].count == a.count) return false;
    for (int i = 0; i < l.areaCount; ++i) {
      const SectorArea& b = l.areas[i];
      if (b.first == a.first && b.count == a.count) continue;
      if (AreasOverlap(a, b) && StillHeld(d, b)) return true;
    }
    return false;
  };
  for (const PartitionRecord& r : d.primary)
    if (r.changed && Holds(r) && r.systemId != kSystemIdExtended && clashes(AreaOf(d, r, false)))
      return false;
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (r.changed && Holds(r) && clashes(AreaOf(d, r, true))) return false;
  }
  return true;
}

// A boot record written inside a partition or drive of the new layout would
// be overwritten by formatting it (or would be its data already).
bool InsideNewArea(const DiskRecord& d, uint64_t sector) {
  for (const PartitionRecord& r : d.primary)
    if (Holds(r) && r.systemId != kSystemIdExtended && AreaHolds(AreaOf(d, r, false), sector))
      return true;
  for (int i = 0; i < kMaxLogicalDrives; ++i)
    if (Holds(d.logical[i]) && AreaHolds(AreaOf(d, d.logical[i], true), sector)) return true;
  return false;
}

// An entry the program makes says the same in its CHS bytes as in its
// sectors; one that does not was laid out wrong and would be read two ways.
bool NewEntriesAreTrue(const DiskRecord& d) {
  auto agrees = [&](const PartitionRecord& r, uint64_t base) {
    uint8_t bytes[kPartitionEntrySize];
    EncodePartitionEntry(r, bytes);
    return EntryChsAgrees(ReadPartitionEntry(bytes), base, d.heads, d.sectorsPerTrack, false);
  };
  for (const PartitionRecord& r : d.primary)
    if (r.changed && !r.entryRead && Holds(r) && !agrees(r, 0)) return false;
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (r.changed && !r.entryRead && Holds(r) && !agrees(r, BootRecordSectorOf(d, r))) return false;
  }
  return true;
}

// A drive the change makes lies inside the extended partition, as every
// reader of the chain expects; one reaching past its end would overlap
// whatever is later made behind it.
bool NewDrivesInsideExtended(const DiskRecord& d) {
  const PartitionRecord* e = FirstExtended(d);
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (!r.changed || !Holds(r)) continue;
    if (e == nullptr) return false;
    const SectorArea a = AreaOf(d, r, true);
    if (a.first < e->relativeSectors ||
        a.first + a.count > static_cast<uint64_t>(e->relativeSectors) + e->sectorCount)
      return false;
  }
  return true;
}

// The bytes a sector of the chain will hold: written by the plan (its last
// write of that sector), or left as it was read.
const Sector* Planned(const DiskRecord& d, const WritePlan& plan, uint64_t sector) {
  for (int i = plan.count; i-- > 0;)
    if (plan.writes[i].sector == sector && !plan.writes[i].masterBootRecord)
      return &plan.writes[i].bytes;
  const ReadLayout& l = d.readLayout;
  for (int i = 0; i < l.bootRecordCount; ++i)
    if (l.bootRecords[i] == sector) return &l.recordBytes[i];
  return nullptr;
}

// The drives the written chain holds, walked by relative sectors as DOS and
// Linux walk it; false when it leads to a record the plan does not write or
// runs on without end.
bool WalkPlannedChain(const DiskRecord& d, const WritePlan& plan, std::vector<Drive>* drives) {
  const PartitionRecord* e = FirstExtended(d);
  if (e == nullptr) return true;
  uint64_t sector = e->relativeSectors;
  for (int records = 0; records < kMaxChainRecords; ++records) {
    const Sector* s = Planned(d, plan, sector);
    if (s == nullptr || !HasBootSignature(s->data())) return false;
    uint64_t next = 0;
    for (int i = 0; i < kTableEntries; ++i) {
      const PartitionEntry entry = ReadPartitionEntry(TableEntry(s->data(), i));
      if (entry.systemId == kSystemIdEmpty) continue;
      if (IsExtendedSystemId(entry.systemId)) {
        if (next == 0) next = e->relativeSectors + entry.relativeSectors;
        continue;
      }
      drives->push_back({sector + entry.relativeSectors, entry.sectorCount, entry.systemId});
    }
    if (next == 0) return true;
    sector = next;
  }
  return false;
}

bool ChainHoldsTheModel(const DiskRecord& d, const WritePlan& plan) {
  std::vector<Drive> walked;
  if (!WalkPlannedChain(d, plan, &walked)) return false;
  std::vector<Drive> model;
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[i];
    if (r.systemId == kSystemIdEmpty) continue;
    const SectorArea a = AreaOf(d, r, true);
    model.push_back({a.first, a.count, r.systemId});
  }
  auto byStart = [](const Drive& a, const Drive& b) { return a.first < b.first; };
  std::sort(walked.begin(), walked.end(), byStart);
  std::sort(model.begin(), model.end(), byStart);
  return walked == model;
}

}  // namespace

Protection PlanRefusal(const Program& p, uint8_t disk, const WritePlan& plan, bool rebuildsChain) {
  const DiskRecord& d = p.model.disks[disk];
  if (RefusesEveryChange(d)) return d.protection;
  const PartitionRecord* e = FirstExtended(d);
  // Only the master boot record may change on a disk the model cannot hold
  // truly.
  const Protection held = ChainMayChange(d) ? Protection::kWouldOverwrite : d.protection;
  for (int i = 0; i < plan.count; ++i) {
    const uint64_t sector = plan.writes[i].sector;
    if (plan.writes[i].masterBootRecord) continue;
    if (!ChainMayChange(d)) return held;
    if (sector == 0 || InsideNewArea(d, sector)) return Protection::kWouldOverwrite;
    if (sector >= DiskSectors(d) || e == nullptr || sector < e->relativeSectors ||
        sector >= static_cast<uint64_t>(e->relativeSectors) + e->sectorCount)
      return Protection::kOutsideExtended;
    if (!HoldsBootRecord(d.readLayout, sector) && InsideHeldArea(d, sector))
      return Protection::kWouldOverwrite;
  }
  if (!ChainMayChange(d)) {
    // Its extended partition entry must then stay as read, or the drives the
    // model could not hold would be cut off unseen.
    for (int slot = 0; slot < kPrimarySlots; ++slot) {
      const PartitionEntry stored = ReadPartitionEntry(TableEntry(d.bootRecord.bytes.data(), slot));
      const PartitionRecord& r = d.primary[slot];
      const bool wasExtended = stored.systemId == kSystemIdExtended;
      const bool isExtended = r.systemId == kSystemIdExtended;
      if ((wasExtended || isExtended) && r.changed &&
          (wasExtended != isExtended || stored.relativeSectors != r.relativeSectors ||
           stored.sectorCount != r.sectorCount))
        return held;
    }
  }
  if (!NewAreasAreFree(d)) return Protection::kWouldOverwrite;
  if (!NewDrivesInsideExtended(d)) return Protection::kOutsideExtended;
  if (!NewEntriesAreTrue(d)) return Protection::kEntryNotTrue;
  if (rebuildsChain && !ChainHoldsTheModel(d, plan)) return Protection::kChainWouldDiffer;
  return Protection::kNotProtected;
}

bool PlanKeepsLayout(const Program& p, uint8_t disk, const WritePlan& plan, bool rebuildsChain) {
  return PlanRefusal(p, disk, plan, rebuildsChain) == Protection::kNotProtected;
}

TestWrite TrackTestWrite(const Program& p, uint16_t cylinder, uint8_t head) {
  const DiskRecord& d = p.model.current();
  if (RefusesEveryChange(d)) return TestWrite::kRefuse;
  const uint64_t sector = static_cast<uint64_t>(cylinder) * SectorsPerCylinder(d) +
                          static_cast<uint64_t>(head) * d.sectorsPerTrack;
  if (sector == 0 || sector < d.keptBefore || InsideHeldArea(d, sector)) return TestWrite::kRefuse;
  if (HoldsBootRecord(d.readLayout, sector)) return TestWrite::kVerifyOnly;
  return TestWrite::kWrite;
}

}  // namespace quelm
