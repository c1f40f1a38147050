/*
 * Turns layout steps into changes of the disk model held in memory, passing a refusal up as false
 * with a sentence in `reason`. Each entry point first calls DiskTakesSteps, which selects the
 * current disk that the helpers then work on. A step is checked against the rules, ChooseArea
 * leaves its free area in a freeSpace record, StepCylinders converts its size, and only after that
 * is a table entry made. Later steps see the entries of earlier ones, so their order matters.
 */
#include "host/layout/layout_steps.h"

#include <algorithm>
#include <vector>

#include "screen/protection_notices.h"
#include "screen/screen_ids.h"
#include "screen/screen_messages.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "space/partition_rules.h"
#include "state/units.h"

namespace quelm {

namespace {

bool Refuse(std::string* reason, const std::string& why) {
  *reason = why;
  return false;
}

// A step the rules refuse says what the screen would say.
bool Refused(int refusal, std::string* reason) {
  // True means refused here, so callers stop on true; kNoRefusal leaves `reason` as it was.
  if (refusal == kNoRefusal) return false;
  *reason = ScreenMessageSentence(refusal);
  return true;
}

std::string DiskName(uint8_t disk) { return "disk " + std::to_string(disk + 1); }

// A used cylinder interval of the disk or of its extended partition.
struct Span {
  int32_t first;
  int32_t last;
};

// Lists the current disk's used spans, both ends inclusive, in table order and not sorted by
// cylinder. With `logical` false the extended partition counts as a used span like the primaries.
std::vector<Span> UsedSpans(const Program& p, bool logical) {
  const DiskRecord& d = p.model.current();
  std::vector<Span> used;
  auto add = [&](const PartitionRecord& r) {
    if (r.systemId == kSystemIdEmpty) return;
    const int32_t first = FirstUsedCylinder(d, r);
    // An entry that ends before its first used cylinder still takes one: first 10 with end 9
    // becomes 10 to 10.
    used.push_back({first, std::max<int32_t>(first, r.endCylinder)});
  };
  if (logical) {
    for (int i = 0; i < kMaxLogicalDrives; ++i) add(d.logical[i]);
  } else {
    for (const PartitionRecord& r : d.primary) add(r);
  }
  return used;
}

// Derives both figures from sizeCylinders, which must be set first. The percent is of the whole
// disk, so MakeLogical works out its own against the extended partition.
void Recompute(Program& p, FreeSpaceRecord* f) {
  f->mbytes = CylindersToMbytes(p.model, f->sizeCylinders, p.model.currentDisk);
  f->percent = CylinderPercent(f->sizeCylinders, p.model.current().cylinders);
}

// The free area that starts on `cylinder`: from there to the next used
// cylinder or the end of `bounds`, tested and cut as the rules test and cut
// the area they choose. It goes into freeSpace record 0.
bool AreaAt(Program& p, uint16_t cylinder, bool logical, bool dos, Span bounds,
            std::string* reason) {
  for (FreeSpaceRecord& f : p.model.freeSpace) f = FreeSpaceRecord{};
  const std::string where = "cylinder " + std::to_string(cylinder);
  if (cylinder < bounds.first || cylinder > bounds.last)
    return Refuse(reason, where + " lies outside the " +
                              (logical ? std::string("extended partition") : "disk") +
                              (logical || bounds.first == 0 ? "."
                                                            : ": an extended partition never "
                                                              "starts on cylinder 0."));
  // Begins at the far bound and shrinks to just before the nearest used span. With bounds 0 to 99,
  // spans 0 to 19 and 50 to 59 and cylinder 20, the area is 20 to 49, which is 30 cylinders.
  int32_t last = bounds.last;
  for (const Span& s : UsedSpans(p, logical)) {
    if (s.first <= cylinder && cylinder <= s.last)
      return Refuse(reason, where + " is not free: a " +
                                (logical ? std::string("logical drive") : "partition") +
                                " holds it.");
    if (s.first > cylinder) last = std::min(last, s.first - 1);
  }
  FreeSpaceRecord& f = p.model.freeSpace[0];
  f.startCylinder = cylinder;
  f.endCylinder = static_cast<uint16_t>(last);
  f.sizeCylinders = static_cast<uint16_t>(last - cylinder + 1);
  Recompute(p, &f);
  const uint16_t skip =
      CheckAreaStart(p, 0, logical ? AreaKind::kLogicalDrive : AreaKind::kPartition);
  // A start that the layout names is not moved past bad tracks: a nonzero skip refuses the step.
  if (skip != 0)
    return Refuse(reason, "the tracks at " + where + " fail the track test.");
  if (dos) CutToDosLimit(p, 0);
  return true;
}

// The free area a step goes into: the one the rules choose, or the one at
// its `at` cylinder. Its index in freeSpace.
bool ChooseArea(Program& p, const LayoutStep& step, uint8_t* index, std::string* reason) {
  // Without `at` the result is true whatever the search finds; the Make functions judge the area
  // afterwards with their own refusal checks.
  const DiskRecord& d = p.model.current();
  // Signed, so that a disk of zero cylinders gives -1 and AreaAt refuses any `at` on it.
  const int32_t lastCylinder = static_cast<int32_t>(d.cylinders) - 1;
  switch (step.kind) {
    case LayoutStepKind::kPrimary:
      if (!step.atGiven) {
        *index = FindPartitionSpace(p, PartitionType::kPrimaryDos);
        return true;
      }
      *index = 0;
      return AreaAt(p, step.atCylinder, false, true, {0, lastCylinder}, reason);
    case LayoutStepKind::kExtended:
      if (!step.atGiven) {
        *index = FindPartitionSpace(p, PartitionType::kExtended);
        return true;
      }
      *index = 0;
      // The lower bound of 1 keeps cylinder 0 out, and the DOS limit is not applied to an extended
      // partition.
      return AreaAt(p, step.atCylinder, false, false, {1, lastCylinder}, reason);
    case LayoutStepKind::kLogical: {
      if (!step.atGiven) {
        *index = FindLogicalDriveSpace(p);
        return true;
      }
      // The slot found is used directly as an index, so MakeLogical and RulesStartCylinder both
      // run LogicalDriveRefusal before they come here.
      const PartitionRecord& e = d.primary[FindSlotBySystemId(p, kSystemIdExtended)];
      *index = 0;
      return AreaAt(p, step.atCylinder, true, true,
                    {e.startCylinder, std::min<int32_t>(e.endCylinder, lastCylinder)}, reason);
    }
  }
  return false;
}

// The size of a step in cylinders of `area`, as the size field and the
// conversion after it would give it; `maxPercent` is what the screen
// offers, `percentWhole` what a percent is taken of.
bool StepCylinders(Program& p, const LayoutStep& step, const FreeSpaceRecord& area,
                   uint16_t maxPercent, uint16_t percentWhole, int tooLargeId, uint16_t* cylinders,
                   std::string* reason) {
  const std::string tooLarge = ScreenMessageSentence(tooLargeId);
  const LayoutSize& size = step.size;
  switch (size.unit) {
    case LayoutSizeUnit::kMax:
      *cylinders = area.sizeCylinders;
      return true;
    case LayoutSizeUnit::kCylinders:
      // The value is reduced to 0 or 1, so this tests for zero alone, however large the size is;
      // the upper limit is tested next.
      if (Refused(SizeRefusal(size.value == 0 ? 0 : 1), reason)) return false;
      if (size.value > area.sizeCylinders)
        return Refuse(reason, tooLarge + " At most " + std::to_string(area.sizeCylinders) +
                                  " cylinders are free.");
      *cylinders = static_cast<uint16_t>(size.value);
      return true;
    case LayoutSizeUnit::kMbytes:
    case LayoutSizeUnit::kPercent:
      break;
  }
  const bool percent = size.unit == LayoutSizeUnit::kPercent;
  const uint16_t maximum = percent ? maxPercent : area.mbytes;
  if (Refused(SizeRefusal(size.value == 0 ? 0 : 1), reason)) return false;
  if (size.value > maximum)
    return Refuse(reason, tooLarge + " At most " + std::to_string(maximum) +
                              (percent ? "%" : " Mbytes") + " can be given.");
  // The conversion below is handed a bare number with no unit, so the entry mode must be set in
  // `p` before the call.
  p.screen.percentEntry = percent ? 1 : 0;
  *cylinders = EnteredSizeInCylinders(
      p, static_cast<uint16_t>(size.value),
      SizeLimits{area.sizeCylinders, area.mbytes, maxPercent, percentWhole});
  // The first check saw the number as entered; this one tests the cylinder count that came out of
  // the conversion, which is what the table entry is made from.
  return !Refused(SizeRefusal(*cylinders), reason);
}

// A new partition goes into the first empty slot; a step that names its
// slot moves it there.
void MoveToSlot(Program& p, uint8_t from, uint8_t to) {
  // A swap loses no record: SlotAvailable has already found `to` empty, so the new entry moves
  // there and the empty record goes back to `from`.
  if (to == kAnySlot || to == from) return;
  std::swap(p.model.current().primary[from], p.model.current().primary[to]);
}

bool SlotAvailable(Program& p, const LayoutStep& step, std::string* reason) {
  if (Refused(SlotRefusal(p), reason)) return false;
  if (step.slot == kAnySlot) return true;
  const PartitionRecord& r = p.model.current().primary[step.slot];
  // An entry with an empty system id but a nonzero sector count still counts as in use, the same
  // test ClearLayoutDisk applies.
  if (r.systemId != kSystemIdEmpty || r.sectorCount != 0)
    return Refuse(reason, "table slot " + std::to_string(step.slot + 1) + " is in use.");
  return true;
}

bool MakePrimary(Program& p, const LayoutStep& step, std::string* reason) {
  // Slot and rule checks come before ChooseArea, which can run the track test, so a step they
  // refuse ends before an area is searched for.
  if (!SlotAvailable(p, step, reason)) return false;
  if (Refused(PrimaryRefusal(p), reason)) return false;
  uint8_t index = 0;
  if (!ChooseArea(p, step, &index, reason)) return false;
  const FreeSpaceRecord area = p.model.freeSpace[index];
  const DiskRecord& d = p.model.current();
  if (Refused(PrimaryAreaRefusal(p, area), reason)) return false;
  const bool typed = step.size.unit == LayoutSizeUnit::kMbytes ||
                     step.size.unit == LayoutSizeUnit::kPercent;
  if (typed && Refused(SizedAreaRefusal(area), reason)) return false;
  uint16_t cylinders = 0;
  if (!StepCylinders(p, step, area, area.percent, d.cylinders, screen_id::kPartitionTooLarge,
                     &cylinders, reason))
    return false;
  // Looked up before MakePartition fills the slot; afterwards the search would give a different
  // one.
  const uint8_t slot = FindEmptySlot(p);
  MakePartition(p, cylinders, index, step.active ? kBootIndicatorActive : 0, kDosPartitionType);
  MoveToSlot(p, slot, step.slot);
  return true;
}

bool MakeExtended(Program& p, const LayoutStep& step, std::string* reason) {
  if (!SlotAvailable(p, step, reason)) return false;
  if (Refused(ExtendedRefusal(p), reason)) return false;
  uint8_t index = 0;
  if (!ChooseArea(p, step, &index, reason)) return false;
  const FreeSpaceRecord area = p.model.freeSpace[index];
  if (Refused(ExtendedAreaRefusal(area), reason)) return false;
  uint16_t cylinders = 0;
  if (!StepCylinders(p, step, area, area.percent, p.model.current().cylinders,
                     screen_id::kPartitionTooLarge, &cylinders, reason))
    return false;
  const uint8_t slot = FindEmptySlot(p);
  MakePartition(p, cylinders, index, 0, kSystemIdExtended);
  MoveToSlot(p, slot, step.slot);
  return true;
}

bool MakeLogical(Program& p, const LayoutStep& step, std::string* reason) {
  if (Refused(LogicalDriveRefusal(p), reason) || Refused(DriveLimitRefusal(p), reason))
    return false;
  uint8_t index = 0;
  if (!ChooseArea(p, step, &index, reason)) return false;
  const FreeSpaceRecord area = p.model.freeSpace[index];
  // A logical drive's percent is taken of the extended partition, not of the disk: with 50 of its
  // 200 cylinders free, the most that can be given is about 25%.
  const uint16_t whole =
      CylinderSpan(p.model.current().primary[FindSlotBySystemId(p, kSystemIdExtended)]);
  const uint16_t maxPercent = CylinderPercent(area.sizeCylinders, whole);
  if (Refused(LogicalAreaRefusal(area), reason)) return false;
  uint16_t cylinders = 0;
  if (!StepCylinders(p, step, area, maxPercent, whole, screen_id::kLogicalTooLarge, &cylinders,
                     reason))
    return false;
  MakeLogicalDrive(p, cylinders, index);
  return true;
}

bool DiskTakesSteps(Program& p, uint8_t disk, std::string* reason) {
  if (disk >= p.model.diskCount)
    return Refuse(reason, DiskName(disk) + " is not there: the run has " +
                              std::to_string(p.model.diskCount) + " fixed disk" +
                              (p.model.diskCount == 1 ? "." : "s."));
  // Set before the next two checks, which read the disk through current(), as do the helpers that
  // run after this function.
  p.model.currentDisk = disk;
  const DiskRecord& d = p.model.current();
  if (!d.diskUsable) return Refuse(reason, DiskName(disk) + " could not be read.");
  if (d.protection != Protection::kNotProtected) return Refuse(reason, ProtectionSentence(d));
  return true;
}

}  // namespace

bool ApplyLayoutStep(Program& p, const LayoutStep& step, std::string* reason) {
  if (!DiskTakesSteps(p, step.disk, reason)) return false;
  switch (step.kind) {
    case LayoutStepKind::kPrimary: return MakePrimary(p, step, reason);
    case LayoutStepKind::kExtended: return MakeExtended(p, step, reason);
    case LayoutStepKind::kLogical: return MakeLogical(p, step, reason);
  }
  return false;
}

bool ClearLayoutDisk(Program& p, uint8_t disk, std::string* reason) {
  if (!DiskTakesSteps(p, disk, reason)) return false;
  DiskRecord& d = p.model.disks[disk];
  // Logical drives go first, while the extended partition around them is still in the table.
  for (uint8_t r = 0; r < kLogicalRecords; ++r)
    if (d.logical[r].systemId != kSystemIdEmpty) ClearLogicalDrive(p, disk, r);
  for (uint8_t slot = 0; slot < kPrimarySlots; ++slot)
    if (d.primary[slot].systemId != kSystemIdEmpty || d.primary[slot].sectorCount != 0)
      ClearPartition(p, disk, slot);
  // Set even when no entry needed clearing.
  p.flags.restartNeeded = 1;
  return true;
}

bool RulesStartCylinder(Program& p, const LayoutStep& step, uint16_t* cylinder,
                        std::string* reason) {
  if (!DiskTakesSteps(p, step.disk, reason)) return false;
  if (step.kind == LayoutStepKind::kLogical && Refused(LogicalDriveRefusal(p), reason))
    return false;
  // Works on a copy without `at`, so that ChooseArea lets the rules choose; the caller's step
  // stays as it was and no table entry is made.
  LayoutStep rules = step;
  rules.atGiven = false;
  uint8_t index = 0;
  if (!ChooseArea(p, rules, &index, reason)) return false;
  *cylinder = p.model.freeSpace[index].startCylinder;
  return true;
}

}  // namespace quelm
