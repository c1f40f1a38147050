// Free-space analysis on currentDisk: unallocated cylinder ranges for a
// partition or inside the extended partition, the track test of a range's
// start and the 2048-Mbyte cut.
#ifndef QUELM_SPACE_FREE_SPACE_H_
#define QUELM_SPACE_FREE_SPACE_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// type kDosPartitionType (0) or kSystemIdExtended (5). Returns the index of
// the chosen freeSpace record; a DOS range is cut to 2048 Mbytes.
uint8_t FindPartitionSpace(Program& p, uint8_t type);
uint8_t FindLogicalDriveSpace(Program& p);
// The unallocated ranges those two choose from, as they find them before
// the track test and the 2048-Mbyte cut: freeSpace records 0 to 4, or 0 to
// 23 inside the extended partition (which must exist), size 0 for none.
// Nothing is read or written.
void ListPartitionSpace(Program& p, uint8_t type);
void ListLogicalDriveSpace(Program& p);
constexpr int kPartitionSpaceRecords = 5;
// kind 0: partition range, 5: logical-drive range. Returns the cylinders
// to skip at the start, or the whole size when no start is usable.
uint16_t CheckAreaStart(Program& p, uint8_t index, uint8_t kind);

}  // namespace quelm

#endif  // QUELM_SPACE_FREE_SPACE_H_
