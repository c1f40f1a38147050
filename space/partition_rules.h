// The rules for making a partition or a logical drive on currentDisk, each
// in one place: whether a slot, a record and a drive letter are left, what
// already exists, and whether the area chosen can take it. Each answers with
// the catalogue id of the screen message that refuses, or kNoRefusal; the
// menus draw it, the layout files repeat its sentence, the unattended mode
// skips the step. Nothing is drawn or written here.
#ifndef QUELM_SPACE_PARTITION_RULES_H_
#define QUELM_SPACE_PARTITION_RULES_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

constexpr int kNoRefusal = -1;

// DOS hands out drive letters C to Z: at most 24 DOS drives on the machine.
constexpr int kMaxDosDrives = 24;
// The smallest area a primary DOS partition is made in.
constexpr uint32_t kMinimumPartitionSectors = 64;

// DOS partitions (one per disk at most counts) and DOS logical drives of
// every disk.
int CountMachineDosDrives(Program& p);

// A new partition needs an empty slot of the table: kNoSpace.
int SlotRefusal(Program& p);
// kPrimaryExists: a disk has one primary DOS partition at most.
int PrimaryRefusal(Program& p);
// kExtendedNeedsPrimary on the first disk without a primary DOS partition,
// kExtendedExists.
int ExtendedRefusal(Program& p);
// kLogicalNeedsExtended.
int LogicalDriveRefusal(Program& p);
// kMaximumDrives: no drive letter left, 23 DOS logical drives on the disk,
// or no record left to hold one (foreign logical drives fill them too).
int DriveLimitRefusal(Program& p);

// Of the area chosen for a primary DOS partition: kNoSpace below 64
// sectors, kMaximumDrives without a drive letter left.
int PrimaryAreaRefusal(Program& p, const FreeSpaceRecord& area);
// A size typed into the size field needs an area of at least half a Mbyte,
// the smallest the field offers: kNoSpace.
int SizedAreaRefusal(const FreeSpaceRecord& area);
// An area with nothing to offer: kNoSpace for the extended partition,
// kExtendedFull for a logical drive.
int ExtendedAreaRefusal(const FreeSpaceRecord& area);
int LogicalAreaRefusal(const FreeSpaceRecord& area);
// A size that comes to no cylinder: kZeroSize.
int SizeRefusal(uint16_t cylinders);

// A size entered in a size field (screen.percentEntry tells the unit) in
// cylinders of the current disk. Exactly the offered maximum takes the whole
// free range; a percent is of `percentWhole` cylinders. Clears percentEntry.
struct SizeLimits {
  uint16_t rangeCylinders;
  uint16_t maxMbytes;
  uint16_t maxPercent;
  uint16_t percentWhole;
};
uint16_t EnteredSizeInCylinders(Program& p, uint16_t value, const SizeLimits& limits);

}  // namespace quelm

#endif  // QUELM_SPACE_PARTITION_RULES_H_
