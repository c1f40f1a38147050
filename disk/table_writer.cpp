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

const PartitionRecord* FirstExtended(const DiskRecord& d) {
  for (const PartitionRecord& r : d.primary)
    if (r.systemId == kSystemIdExtended) return &r;
  return nullptr;
}

bool AnyPrimaryChanged(const DiskRecord& d) {
  return std::any_of(d.primary.begin(), d.primary.end(),
                     [](const PartitionRecord& r) { return r.changed != 0; });
}

bool AnyLogicalChanged(const DiskRecord& d) {
  return std::any_of(d.logical.begin(), d.logical.begin() + kMaxLogicalDrives,
                     [](const PartitionRecord& r) { return r.changed != 0; });
}

uint32_t SectorsPerCylinder(const DiskRecord& d) {
  return static_cast<uint32_t>(d.heads) * d.sectorsPerTrack;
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

// A chain can be rebuilt only when every drive lies inside the extended
// partition and the disk, leaves head 0 of its first cylinder to its boot
// record, and overlaps no other drive. A model read from a table that
// another tool laid out differently is left on the disk as it is rather
// than half overwritten.
bool ChainCanBeRebuilt(Program& p, const DiskRecord& d, const PartitionRecord& e) {
  if (e.startCylinder == 0 || e.endCylinder < e.startCylinder || e.endCylinder >= d.cylinders)
    return false;
  uint16_t previousEnd = 0;
  bool first = true;
  for (int k = 0; k < kMaxLogicalDrives; ++k) {
    const PartitionRecord& r = d.logical[p.model.displayOrder[k]];
    if (r.systemId == 0) continue;
    if (r.startCylinder < e.startCylinder || r.endCylinder > e.endCylinder ||
        r.endCylinder < r.startCylinder || r.startHead == 0)
      return false;
    if (!first && r.startCylinder <= previousEnd) return false;
    previousEnd = r.endCylinder;
    first = false;
  }
  return true;
}

void RebuildChain(Program& p, uint8_t disk) {
  DiskRecord& d = p.model.disks[disk];
  const PartitionRecord* e = FirstExtended(d);
  OrderLogicalDrives(p, kMaxLogicalDrives);
  if (!ChainCanBeRebuilt(p, d, *e)) return;
  int firstUsed = -1;
  for (uint8_t k = 0; k < kMaxLogicalDrives; ++k) {
    if (d.logical[p.model.displayOrder[k]].systemId == 0) continue;
    if (firstUsed < 0) firstUsed = k;
    WriteExtendedBootRecord(p, k, disk);
  }
  if (firstUsed >= 0 &&
      d.logical[p.model.displayOrder[firstUsed]].startCylinder == e->startCylinder)
    return;
  // No drive starts the extended partition: a record holding only the link
  // to the first drive (or nothing) goes there.
  PartitionRecord& scratch = d.logical[kScratchLogicalRecord];
  scratch = PartitionRecord{};
  scratch.startCylinder = e->startCylinder;
  scratch.startHead = 0;
  scratch.startSector = 1;
  WriteExtendedBootRecord(p, kLinkOnlyPosition, disk);
}

}  // namespace

void WriteChangedTables(Program& p) {
  const uint8_t saved = p.model.currentDisk;
  for (uint8_t i = 0; i < p.model.diskCount && i < kMaxDisks; ++i) {
    DiskRecord& d = p.model.disks[i];
    if (d.diskUsable != 1) continue;
    p.model.currentDisk = i;
    if (AnyPrimaryChanged(d)) WriteMasterBootRecord(p, i);
    if (FirstExtended(d) != nullptr && AnyLogicalChanged(d)) RebuildChain(p, i);
  }
  p.model.currentDisk = saved;
}

bool WriteMasterBootRecord(Program& p, uint8_t disk) {
  assert(disk < kMaxDisks);
  const DiskRecord& d = p.model.disks[disk];
  Sector& buffer = p.model.sectorBuffer;
  buffer.fill(0);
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
  const PartitionRecord* e = FirstExtended(p.model.current());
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
  // A boot record never goes over the master boot record or off the disk.
  if (self.startCylinder == 0 || self.startCylinder >= d.cylinders) return false;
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
