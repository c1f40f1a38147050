#include "control/unattended.h"

#include "control/disk_failure_screens.h"
#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "screen/console_messages.h"
#include "screen/protection_notices.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "space/partition_rules.h"
#include "state/units.h"

namespace quelm {

namespace {

constexpr uint16_t kInvalidParameterMessage = 8;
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

// A step the rules refuse is skipped, silently: a full table, a partition
// that exists, an extended partition on the first disk before the primary
// DOS one, a logical drive without an extended partition.
void MakePrimaryDos(Program& p) {
  if (!p.options.createPrimary || PrimaryRefusal(p) != kNoRefusal) return;
  if (SlotRefusal(p) != kNoRefusal) return;
  const uint8_t i = FindPartitionSpace(p, PartitionType::kPrimaryDos);
  const uint16_t cylinders = CylindersFor(p, p.options.primaryMbytes, i);
  if (cylinders == 0) return;
  MakePartition(p, cylinders, i, kBootIndicatorActive, kDosPartitionType);
}

void MakeExtended(Program& p) {
  if (!p.options.createExtended) return;
  if (ExtendedRefusal(p) != kNoRefusal || SlotRefusal(p) != kNoRefusal) return;
  const uint8_t i = FindPartitionSpace(p, PartitionType::kExtended);
  const uint16_t cylinders = CylindersFor(p, p.options.extendedMbytes, i);
  if (cylinders == 0) return;
  MakePartition(p, cylinders, i, 0, kSystemIdExtended);
}

void MakeLogical(Program& p) {
  if (!p.options.createLogical || LogicalDriveRefusal(p) != kNoRefusal) return;
  if (FindFreeLogicalRecord(p) == kNone) return;
  const uint8_t i = FindLogicalDriveSpace(p);
  const uint16_t cylinders = CylindersFor(p, p.options.logicalMbytes, i);
  if (cylinders == 0) return;
  MakeLogicalDrive(p, cylinders, i);
}

}  // namespace

void RunUnattendedMode(Program& p) {
  p.flags.restartNeeded = 0;
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  if (!ReadDiskGeometryAndShowFailure(p)) return;
  if (p.options.diskIndex < 0 || p.options.diskIndex + 1 > p.model.diskCount) {
    ShowUtilityError(p, kInvalidParameterMessage);
    return;
  }
  if (p.options.rewriteBootCode) {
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
    p.platform.RefuseChange(p.model.currentDisk, ProtectionSentence(d.protection));
  } else if (d.diskUsable) {
    MakePrimaryDos(p);
    MakeExtended(p);
    MakeLogical(p);
  }
  WriteChangedTablesAndShowFailures(p);
}

void RunBootCodeMode(Program& p) {
  const DiskFailure failure = RewriteMasterBootCode(p);
  if (failure == DiskFailure::kNoFailure) return;
  ShowDiskFailure(p, failure);
  ShowUtilityError(p, kBootCodeNotUpdatedMessage);
}

}  // namespace quelm
