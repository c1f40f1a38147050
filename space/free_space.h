// Free-space analysis on currentDisk: unallocated cylinder ranges for a
// partition or inside the extended partition, the track test of a range's
// start and the 2048-Mbyte cut.
#ifndef QUELM_SPACE_FREE_SPACE_H_
#define QUELM_SPACE_FREE_SPACE_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// What room is looked for on the disk: for a primary DOS partition, or for
// the extended partition (never on cylinder 0, never cut to 2048 Mbytes).
// The values are those of the `type` MakePartition takes.
enum class PartitionType : uint8_t { kPrimaryDos = 0, kExtended = 5 };

// Which range the track test looks at: one for a partition, or one inside
// the extended partition for a logical drive, whose head 0 keeps the
// drive's extended boot record and is not tested.
enum class AreaKind : uint8_t { kPartition = 0, kLogicalDrive = 5 };

// Returns the index of the chosen freeSpace record; a DOS range is cut to
// 2048 Mbytes.
uint8_t FindPartitionSpace(Program& p, PartitionType type);
uint8_t FindLogicalDriveSpace(Program& p);
// The unallocated ranges those two choose from, as they find them before
// the track test and the 2048-Mbyte cut: freeSpace records 0 to 4, or 0 to
// 23 inside the extended partition (which must exist), size 0 for none.
// Nothing is read or written.
void ListPartitionSpace(Program& p, PartitionType type);
void ListLogicalDriveSpace(Program& p);
constexpr int kPartitionSpaceRecords = 5;
// Returns the cylinders to skip at the start of range `index`, or the whole
// size when no start is usable.
uint16_t CheckAreaStart(Program& p, uint8_t index, AreaKind kind);
// A DOS partition or drive holds at most 2048 Mbytes: range `index` keeps
// its start and is cut at its end.
void CutToDosLimit(Program& p, uint8_t index);

}  // namespace quelm

#endif  // QUELM_SPACE_FREE_SPACE_H_
