// Builds and empties table entries in memory on currentDisk, and the small
// queries every screen asks about its tables. Nothing is written here.
#ifndef QUELM_SPACE_PARTITION_MAKER_H_
#define QUELM_SPACE_PARTITION_MAKER_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// The `type` of MakePartition for a primary DOS partition; kSystemIdExtended
// asks for an extended one (PartitionType has the same values).
constexpr uint8_t kDosPartitionType = 0;

// Fills the first empty slot with `cylinders` whole cylinders from the start
// of free range `freeIndex`. A DOS partition takes its system id by size;
// boot 80h makes it the only active one. InternalError
// when no slot is empty.
void MakePartition(Program& p, uint16_t cylinders, uint8_t freeIndex, uint8_t boot,
                   uint8_t type);
// A DOS logical drive in the first free logical record, placed like
// MakePartition; returns the record. InternalError without a free record or
// an extended partition.
uint8_t MakeLogicalDrive(Program& p, uint16_t cylinders, uint8_t freeIndex);
// Slot `slot` of the current disk becomes the only active one; it and every
// slot that loses the mark are marked changed.
void MakeOnlyActive(Program& p, uint8_t slot);
// Empty the entry and mark it changed; a primary slot keeps its letter.
void ClearPartition(Program& p, uint8_t disk, uint8_t slot);
void ClearLogicalDrive(Program& p, uint8_t disk, uint8_t record);

// The queries below look at the current disk; a slot or record index, or
// kNone when there is none.
uint8_t FindEmptySlot(Program& p);
bool HasSystemId(Program& p, uint8_t systemId);
// A primary DOS partition (system id 01h, 04h or 06h) in a slot.
bool HasDosPartition(const Program& p);
bool HasNonDosPartition(Program& p);
uint16_t MbytesOfSystemId(Program& p, uint8_t systemId);  // InternalError if none
bool HasActivePartition(Program& p);
uint8_t FindSlotBySystemId(Program& p, uint8_t systemId);
// The system id of the first extended partition of any kind (05h, 0Fh,
// 85h), 0 when there is none: a disk with one takes no second.
uint8_t ExtendedOfAnyKind(const Program& p);
uint8_t FindFreeLogicalRecord(Program& p);
bool HasLogicalDrives(Program& p);
uint8_t CountDosLogicalDrives(Program& p);
uint8_t FindDosLogicalDrive(Program& p, uint8_t n);  // InternalError if none

}  // namespace quelm

#endif  // QUELM_SPACE_PARTITION_MAKER_H_
