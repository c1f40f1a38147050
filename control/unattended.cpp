#include "control/unattended.h"

#include <string>

#include "control/disk_failure_screens.h"
#include "control/program_control.h"
#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "screen/console_messages.h"
#include "screen/protection_notices.h"
#include "screen/screen_messages.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "space/partition_rules.h"
#include "state/units.h"

namespace quelm {

namespace {

constexpr uint16_t kBootCodeNotUpdatedMessage = 11;

// The request in cylinders: the whole area when the request reaches its
// size, 0 when the area is empty.
uint16_t CylindersFor(Program& p, uint16_t mbytes, uint8_t freeIndex) {
  const FreeSpaceRecord& area = p.model.freeSpace[freeIndex];
  if (area.sizeCylinders == 0) return 0;
  if (mbytes >= area.mbytes) return area.sizeCylinders;
  const uint16_t cylinders = MbytesToCylinders(p.model, mbytes, p.model.currentDisk);
  // A size that rounds to nothing still gets one cylinder, and never more
  // than the area holds.
  if (cylinders == 0) return 1;
  return cylinders > area.sizeCylinders ? area.sizeCylinders : cylinders;
}

std::string SwitchText(const char* name, uint16_t mbytes) {
  return std::string(name) + ":" + std::to_string(mbytes);
}

std::string DiskText(const Program& p) { return "disk " + std::to_string(p.model.currentDisk + 1); }

void ExplainNothing(Program& p, const char* name, uint16_t mbytes, const std::string& why) {
  p.platform.Explain(DiskText(p) + ": " + SwitchText(name, mbytes) + " made nothing: " + why);
}

// A rule refused the step: the reason in the screens' own words. True when
// it did.
bool Refused(Program& p, const char* name, uint16_t mbytes, int refusal) {
  if (refusal == kNoRefusal) return false;
  ExplainNothing(p, name, mbytes, ScreenMessageSentence(refusal));
  return true;
}

void ExplainMade(Program& p, const char* name, uint16_t mbytes, const char* what,
                 const PartitionRecord& r) {
  p.platform.Explain(DiskText(p) + ": " + SwitchText(name, mbytes) + " made " + what + " of " +
                     std::to_string(r.mbytes) + " Mbytes, cylinders " +
                     std::to_string(r.startCylinder) + "-" + std::to_string(r.endCylinder) + ".");
}

constexpr char kNoSpace[] = "there is no free space for it.";

// A step the rules refuse is skipped: a full table, a partition that
// exists, an extended partition on the first disk before the primary DOS
// one, a logical drive without an extended partition. --verbose says why.
void MakePrimaryDos(Program& p) {
  if (!p.options.createPrimary) return;
  const uint16_t asked = p.options.primaryMbytes;
  if (Refused(p, "/PRI", asked, PrimaryRefusal(p)) || Refused(p, "/PRI", asked, SlotRefusal(p)))
    return;
  const uint8_t slot = FindEmptySlot(p);
  const uint8_t i = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  const uint16_t cylinders = CylindersFor(p, asked, i);
  if (cylinders == 0) {
    ExplainNothing(p, "/PRI", asked, kNoSpace);
    return;
  }
  MakePartition(p, cylinders, i, kBootIndicatorActive, kDosPartitionType);
  ExplainMade(p, "/PRI", asked, "an active primary DOS partition", p.model.current().primary[slot]);
}

void MakeExtended(Program& p) {
  if (!p.options.createExtended) return;
  // One of another kind (0Fh, 85h) is not seen as the extended partition,
  // yet every reader follows it alone: a second would be lost to them.
  if (!HasSystemId(p, kSystemIdExtended)) {
    if (const uint8_t other = ExtendedOfAnyKind(p)) {
      p.platform.RefuseChange(p.model.currentDisk, OtherExtendedSentence(other).c_str());
      return;
    }
  }
  const uint16_t asked = p.options.extendedMbytes;
  if (Refused(p, "/EXT", asked, ExtendedRefusal(p)) || Refused(p, "/EXT", asked, SlotRefusal(p)))
    return;
  const uint8_t slot = FindEmptySlot(p);
  const uint8_t i = FindPartitionSpace(p, PartitionType::kExtended);
  const uint16_t cylinders = CylindersFor(p, asked, i);
  if (cylinders == 0) {
    ExplainNothing(p, "/EXT", asked, kNoSpace);
    return;
  }
  MakePartition(p, cylinders, i, 0, kSystemIdExtended);
  ExplainMade(p, "/EXT", asked, "an extended DOS partition", p.model.current().primary[slot]);
}

void MakeLogical(Program& p) {
  if (!p.options.createLogical) return;
  const uint16_t asked = p.options.logicalMbytes;
  if (Refused(p, "/LOG", asked, LogicalDriveRefusal(p))) return;
  if (FindFreeLogicalRecord(p) == kNone) {
    ExplainNothing(p, "/LOG", asked, "the extended DOS partition holds all the drives it can.");
    return;
  }
  const uint8_t i = FindLogicalDriveSpace(p);
  const uint16_t cylinders = CylindersFor(p, asked, i);
  if (cylinders == 0) {
    ExplainNothing(p, "/LOG", asked, "the extended DOS partition has no free space.");
    return;
  }
  const uint8_t record = MakeLogicalDrive(p, cylinders, i);
  ExplainMade(p, "/LOG", asked, "a logical DOS drive", p.model.current().logical[record]);
}

// Every creation switch given, for a run that makes none of them.
void ExplainSwitchesUnused(Program& p, const std::string& why) {
  const RunOptions& o = p.options;
  if (o.createPrimary) ExplainNothing(p, "/PRI", o.primaryMbytes, why);
  if (o.createExtended) ExplainNothing(p, "/EXT", o.extendedMbytes, why);
  if (o.createLogical) ExplainNothing(p, "/LOG", o.logicalMbytes, why);
}

}  // namespace

void RunUnattendedMode(Program& p) {
  p.flags.restartNeeded = 0;
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  if (!ReadDiskGeometryAndShowFailure(p)) return;
  if (p.options.diskIndex < 0 || p.options.diskIndex + 1 > p.model.diskCount) {
    RefuseCommandLine(p);
    return;
  }
  if (p.options.rewriteBootCode) {
    p.model.currentDisk = static_cast<uint8_t>(p.options.diskIndex);
    ExplainSwitchesUnused(p, "/MBR rewrites only the master boot code.");
    p.model.currentDisk = 0;
    RunBootCodeMode(p);
    return;
  }
  ReadAllDisksAndShowFailure(p);
  p.model.currentDisk = static_cast<uint8_t>(p.options.diskIndex);
  // A disk whose tables could not be read is never written; nothing is
  // made on it, so no track of it is test-written either.
  const DiskRecord& d = p.model.current();
  const bool creates =
      p.options.createPrimary || p.options.createExtended || p.options.createLogical;
  if (creates && d.diskUsable && d.protection != Protection::kNotProtected) {
    // Nothing is made on a disk whose layout the model cannot hold truly.
    p.platform.RefuseChange(p.model.currentDisk, ProtectionSentence(d).c_str());
    ExplainSwitchesUnused(p, "QUELM leaves the layout of this disk alone.");
  } else if (d.diskUsable) {
    MakePrimaryDos(p);
    MakeExtended(p);
    MakeLogical(p);
  } else {
    ExplainSwitchesUnused(p, "the disk's partition tables could not be read.");
  }
  WriteChangedTablesAndShowFailures(p);
}

void RunBootCodeMode(Program& p) {
  const DiskFailure failure = RewriteMasterBootCode(p);
  if (failure == DiskFailure::kNoFailure) {
    p.platform.Explain("disk 1: /MBR rewrote the master boot code.");
    return;
  }
  ShowDiskFailure(p, failure);
  ShowUtilityError(p, kBootCodeNotUpdatedMessage);
}

}  // namespace quelm
