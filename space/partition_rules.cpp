/*
 * Checks whether a partition or logical drive may be made, answering with a refusal's message id
 * or kNoRefusal, and converts an entered size to cylinders. The checks on slots and existing
 * entries need only the tables, while the area checks take a free range already chosen. None of
 * them calls another, so the caller runs each one that applies.
 */
#include "space/partition_rules.h"

#include "screen/screen_ids.h"
#include "space/partition_maker.h"
#include "state/units.h"

namespace quelm {

namespace {

// Both figures must round to zero: an area of 0 Mbytes but 1 percent can still be offered.
bool IsEmptyArea(const FreeSpaceRecord& area) {
  return area.sizeCylinders == 0 || (area.mbytes == 0 && area.percent == 0);
}

}  // namespace

int CountMachineDosDrives(Program& p) {
  const uint8_t saved = p.model.currentDisk;
  int count = 0;
  for (uint8_t d = 0; d < p.model.diskCount; ++d) {
    // The queries look only at the current disk, so it is switched for each count and restored
    // after the loop.
    p.model.currentDisk = d;
    if (HasDosPartition(p)) ++count;
    if (HasSystemId(p, kSystemIdExtended)) count += CountDosLogicalDrives(p);
  }
  p.model.currentDisk = saved;
  return count;
}

int SlotRefusal(Program& p) { return FindEmptySlot(p) == kNone ? screen_id::kNoSpace : kNoRefusal; }

int PrimaryRefusal(Program& p) {
  return HasDosPartition(p) ? screen_id::kPrimaryExists : kNoRefusal;
}

// On the first disk the missing primary is reported first, even if an extended partition exists.
int ExtendedRefusal(Program& p) {
  if (p.model.currentDisk == 0 && !HasDosPartition(p)) return screen_id::kExtendedNeedsPrimary;
  // An extended partition of any kind (05h, 0Fh, 85h) means the disk has
  // one: every reader follows the first alone.
  return ExtendedOfAnyKind(p) != 0 ? screen_id::kExtendedExists : kNoRefusal;
}

// Accepts 05h alone, so a disk with just a 0Fh or 85h partition is refused.
int LogicalDriveRefusal(Program& p) {
  return HasSystemId(p, kSystemIdExtended) ? kNoRefusal : screen_id::kLogicalNeedsExtended;
}

int DriveLimitRefusal(Program& p) {
  const bool full = CountMachineDosDrives(p) >= kMaxDosDrives ||
                    CountDosLogicalDrives(p) >= kMaxLogicalDrives ||
                    FindFreeLogicalRecord(p) == kNone;
  return full ? screen_id::kMaximumDrives : kNoRefusal;
}

// An area of 34 sectors (1 cylinder, 2 heads, 17 sectors) is refused, one of 68 passes.
int PrimaryAreaRefusal(Program& p, const FreeSpaceRecord& area) {
  if (area.sizeCylinders * SectorsPerCylinder(p.model.current()) < kMinimumPartitionSectors)
    return screen_id::kNoSpace;
  return CountMachineDosDrives(p) >= kMaxDosDrives ? screen_id::kMaximumDrives : kNoRefusal;
}

int SizedAreaRefusal(const FreeSpaceRecord& area) {
  return area.mbytes == 0 ? screen_id::kNoSpace : kNoRefusal;
}

int ExtendedAreaRefusal(const FreeSpaceRecord& area) {
  return IsEmptyArea(area) ? screen_id::kNoSpace : kNoRefusal;
}

int LogicalAreaRefusal(const FreeSpaceRecord& area) {
  return IsEmptyArea(area) ? screen_id::kExtendedFull : kNoRefusal;
}

// The maximum is matched before converting because it is a rounded figure, and converting it back
// could lose cylinders at the end of the range.
uint16_t EnteredSizeInCylinders(Program& p, uint16_t value, const SizeLimits& limits) {
  uint16_t cylinders;
  if (p.screen.percentEntry) {
    cylinders =
        value == limits.maxPercent ? limits.rangeCylinders : PercentOf(value, limits.percentWhole);
  } else {
    cylinders = value == limits.maxMbytes ? limits.rangeCylinders
                                          : MbytesToCylinders(p.model, value, p.model.currentDisk);
  }
  p.screen.percentEntry = 0;
  // Every value below the maximum converts to no more than the range holds
  // (both conversions round the same way as the maximum was derived); a
  // range is never overrun even so.
  return cylinders > limits.rangeCylinders ? limits.rangeCylinders : cylinders;
}

// Needed before the makers, which assert a nonzero count: zero cylinders would put the end before
// the start.
int SizeRefusal(uint16_t cylinders) { return cylinders == 0 ? screen_id::kZeroSize : kNoRefusal; }

}  // namespace quelm
