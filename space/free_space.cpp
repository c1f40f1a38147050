#include "space/free_space.h"

#include <algorithm>
#include <cassert>

#include "disk/disk_access.h"
#include "disk/write_guard.h"
#include "space/partition_maker.h"
#include "state/display_order.h"
#include "state/internal_error.h"
#include "state/units.h"

namespace quelm {

namespace {

constexpr int kDiskRanges = kPartitionSpaceRecords;  // before, between and after four slots
constexpr uint16_t kMaxDosMbytes = 2048;
constexpr uint8_t kTestPattern = 0xF6;

// A used cylinder interval; an entry whose end lies before its start
// still occupies its start cylinder.
struct Interval {
  int32_t first;
  int32_t last;
};

Interval Occupied(const DiskRecord& d, const PartitionRecord& r) {
  const int32_t first = FirstUsedCylinder(d, r);
  return {first, std::max<int32_t>(first, r.endCylinder)};
}

void Recompute(Program& p, FreeSpaceRecord& f) {
  f.mbytes = CylindersToMbytes(p.model, f.sizeCylinders, p.model.currentDisk);
  f.percent = CylinderPercent(f.sizeCylinders, p.model.current().cylinders);
}

// Sets a range first..last; a range that is empty, or that a used entry
// overlaps (tables written by other tools can overlap), gets size 0, and
// no range reaches outside `bounds` (the disk, or the extended partition).
template <typename Records>
void SetRange(Program& p, int index, int32_t first, int32_t last, const Records& used,
              Interval bounds) {
  FreeSpaceRecord& f = p.model.freeSpace[index];
  first = std::max(first, bounds.first);
  last = std::min(last, bounds.last);
  f.startCylinder = static_cast<uint16_t>(first);
  f.endCylinder = static_cast<uint16_t>(last);
  bool overlapped = false;
  for (const PartitionRecord* r : used) {
    if (r == nullptr) break;
    const Interval i = Occupied(p.model.current(), *r);
    overlapped = overlapped || (i.first <= last && i.last >= first);
  }
  f.sizeCylinders = (last < first || overlapped) ? 0 : static_cast<uint16_t>(last - first + 1);
  Recompute(p, f);
}

void ClearRanges(Program& p, int count) {
  for (int i = 0; i < count; ++i) p.model.freeSpace[i] = FreeSpaceRecord{};
}

// The largest range; the lowest index among equals.
uint8_t ChooseLargest(const Program& p, int count) {
  uint8_t best = 0;
  for (int i = 1; i < count; ++i)
    if (p.model.freeSpace[i].sizeCylinders > p.model.freeSpace[best].sizeCylinders)
      best = static_cast<uint8_t>(i);
  return best;
}

// Tests the start of the chosen range and lets a shrunk range compete
// again; every round that skips cylinders makes the ranges smaller, so
// the rounds end.
uint8_t ChooseTestedRange(Program& p, int count, AreaKind kind) {
  for (;;) {
    const uint8_t index = ChooseLargest(p, count);
    FreeSpaceRecord& f = p.model.freeSpace[index];
    if (f.sizeCylinders == 0) return index;
    const uint16_t skip = std::min(CheckAreaStart(p, index, kind), f.sizeCylinders);
    f.startCylinder = static_cast<uint16_t>(f.startCylinder + skip);
    f.sizeCylinders = static_cast<uint16_t>(f.sizeCylinders - skip);
    Recompute(p, f);
    if (skip == 0 || f.sizeCylinders == 0) return index;
  }
}

}  // namespace

void CutToDosLimit(Program& p, uint8_t index) {
  FreeSpaceRecord& f = p.model.freeSpace[index];
  if (f.mbytes <= kMaxDosMbytes) return;
  const uint16_t limit = MbytesToCylinders(p.model, kMaxDosMbytes, p.model.currentDisk);
  if (limit == 0) return;
  f.sizeCylinders = std::min<uint16_t>(f.sizeCylinders, static_cast<uint16_t>(limit - 1));
  f.endCylinder = static_cast<uint16_t>(f.startCylinder + f.sizeCylinders - 1);
  Recompute(p, f);
}

namespace {

// Fills the ranges around `used` (in order) inside first..last.
template <typename Records>
void FillGaps(Program& p, const Records& used, int usedCount, Interval area,
              bool rangeBeforeAlways) {
  const Interval bounds{area.first,
                        std::min(area.last, static_cast<int32_t>(p.model.current().cylinders) - 1)};
  if (usedCount == 0) {
    SetRange(p, 0, area.first, area.last, used, bounds);
    return;
  }
  const DiskRecord& d = p.model.current();
  const uint16_t headStart = FirstUsedCylinder(d, *used[0]);
  if (rangeBeforeAlways || headStart != 0)
    SetRange(p, 0, area.first, static_cast<int32_t>(headStart) - 1, used, bounds);
  for (int k = 1; k < usedCount; ++k)
    SetRange(p, k, static_cast<int32_t>(used[k - 1]->endCylinder) + 1,
             static_cast<int32_t>(FirstUsedCylinder(d, *used[k])) - 1, used, bounds);
  const PartitionRecord& tail = *used[usedCount - 1];
  if (tail.endCylinder < area.last)
    SetRange(p, usedCount, static_cast<int32_t>(tail.endCylinder) + 1, area.last, used, bounds);
}

// The cylinders of the extended partition a drive can take. Another tool
// may start or end the partition mid-cylinder (its sectors then lie within
// its first or last cylinder without filling it): a drive on that first
// cylinder would have its boot record before the partition, one on that
// last cylinder would reach past its end. Those cylinders are left out.
Interval DriveCylinders(const DiskRecord& d, const PartitionRecord& e) {
  Interval area{e.startCylinder, e.endCylinder};
  const uint64_t perCylinder = SectorsPerCylinder(d);
  if (perCylinder == 0 || e.sectorCount == 0) return area;
  const uint64_t first = e.relativeSectors;
  const uint64_t end = first + e.sectorCount;  // one past the last sector
  if (first / perCylinder == e.startCylinder && first % perCylinder != 0) ++area.first;
  if (end / perCylinder == e.endCylinder && end % perCylinder != 0) --area.last;
  return area;
}

// The sectors at the start of the range that must be sound: the system area
// FORMAT lays down there, where a bad sector cannot be set aside the way a
// bad cluster is. It holds the boot sector, a root directory of 512 entries
// (32 sectors) and two copies of the FAT. Of S sectors, one FAT takes
// ceil((S - 33) / k), k being the sectors one FAT sector accounts for: the
// data sectors its entries map, plus itself in each of the two copies. Up to
// 32680 sectors the FAT has 12-bit entries and 8-sector clusters, 341 1/3
// entries a sector: k = 341 1/3 x 8 + 2, 2733 rounded up. Above, 16-bit
// entries and 4-sector clusters: k = 256 x 4 + 2 = 1026. (S + 2699) / 2733
// and (S + 992) / 1026 are those ceilings in integer arithmetic; two FATs
// and the 33 sectors make 2n + 33. A partition range on the first disk may
// become the partition the machine starts from, whose system files must lie
// in the first data sectors: 250 sectors more.
uint16_t SectorsToTest(const DiskRecord& d, const FreeSpaceRecord& r, uint8_t head, AreaKind kind,
                       uint8_t disk) {
  uint32_t s = r.sizeCylinders * SectorsPerCylinder(d);
  if (head == 1) s -= std::min<uint32_t>(s, d.sectorsPerTrack);
  uint32_t n = s > kSmallFatLimit ? (s + 992) / 1026 : (s + 2699) / 2733;
  n = 2 * n + 33;
  if (kind == AreaKind::kPartition && disk == 0) n += 250;
  return static_cast<uint16_t>(n);
}

}  // namespace

void ListPartitionSpace(Program& p, PartitionType type) {
  OrderPrimarySlots(p, kPrimarySlots);
  ClearRanges(p, kDiskRanges);
  const DiskRecord& d = p.model.current();
  std::array<const PartitionRecord*, kPrimarySlots + 1> used{};
  int usedCount = 0;
  for (int k = 0; k < kPrimarySlots; ++k) {
    const PartitionRecord& r = d.primary[p.model.displayOrder[k]];
    if (r.systemId != 0) used[usedCount++] = &r;
  }
  // An extended partition never starts on cylinder 0, and nothing goes
  // where another tool's boot loader lives.
  int32_t firstUsable = type == PartitionType::kExtended ? 1 : 0;
  if (d.keptBefore != 0 && SectorsPerCylinder(d) != 0)
    firstUsable = std::max<int32_t>(
        firstUsable, static_cast<int32_t>((d.keptBefore - 1) / SectorsPerCylinder(d) + 1));
  FillGaps(p, used, usedCount, Interval{firstUsable, static_cast<int32_t>(d.cylinders) - 1}, false);
}

uint8_t FindPartitionSpace(Program& p, PartitionType type) {
  ListPartitionSpace(p, type);
  const uint8_t index = ChooseTestedRange(p, kDiskRanges, AreaKind::kPartition);
  if (type == PartitionType::kPrimaryDos) CutToDosLimit(p, index);
  return index;
}

void ListLogicalDriveSpace(Program& p) {
  OrderLogicalDrives(p, kMaxLogicalDrives);
  ClearRanges(p, kFreeSpaceRecords);
  const uint8_t slot = FindSlotBySystemId(p, kSystemIdExtended);
  if (slot == kNone) InternalError(p);
  const DiskRecord& d = p.model.current();
  const PartitionRecord& e = d.primary[slot];
  std::array<const PartitionRecord*, kLogicalRecords + 1> used{};
  int usedCount = 0;
  for (int k = 0; k < kMaxLogicalDrives; ++k) {
    const PartitionRecord& r = d.logical[p.model.displayOrder[k]];
    if (r.systemId != 0) used[usedCount++] = &r;
  }
  FillGaps(p, used, usedCount, DriveCylinders(d, e), true);
}

uint8_t FindLogicalDriveSpace(Program& p) {
  ListLogicalDriveSpace(p);
  const uint8_t index = ChooseTestedRange(p, kFreeSpaceRecords, AreaKind::kLogicalDrive);
  CutToDosLimit(p, index);
  return index;
}

uint16_t CheckAreaStart(Program& p, uint8_t index, AreaKind kind) {
  assert(index < kFreeSpaceRecords);
  const FreeSpaceRecord& r = p.model.freeSpace[index];
  const DiskRecord& d = p.model.current();
  p.model.sectorBuffer.fill(kTestPattern);
  if (d.heads == 0 || d.sectorsPerTrack == 0) return r.sizeCylinders;
  // Head 0 of a logical-drive range, and of cylinder 0, holds a boot record.
  uint8_t head = (kind == AreaKind::kLogicalDrive || r.startCylinder == 0) ? 1 : 0;
  const uint16_t n = SectorsToTest(d, r, head, kind, p.model.currentDisk);
  const int tracks = (n + d.sectorsPerTrack - 1) / d.sectorsPerTrack + (head == 0 ? 1 : 0);
  uint16_t cylinder = r.startCylinder;
  uint16_t firstGood = r.startCylinder;
  int tested = 0;
  // The count is looked at before moving on, so that a range whose last
  // track is the last one to test is usable when that track passes.
  while (tested < tracks) {
    // A track holding data still in use is never written, whatever the
    // ranges say: it counts as a bad track; one holding a boot record the
    // disk still has is verified only.
    const TestWrite allowed = TrackTestWrite(p, cylinder, head);
    if (allowed != TestWrite::kRefuse && VerifyTrack(p, cylinder, head) &&
        (allowed == TestWrite::kVerifyOnly || TestWriteTrack(p, cylinder, head))) {
      if (++tested == tracks) break;
      if (++head < d.heads) continue;
      head = 0;
    } else {
      head = 0;
      tested = 0;
      firstGood = static_cast<uint16_t>(cylinder + 1);
    }
    if (++cylinder > r.endCylinder) return r.sizeCylinders;
  }
  return static_cast<uint16_t>(firstGood - r.startCylinder);
}

}  // namespace quelm
