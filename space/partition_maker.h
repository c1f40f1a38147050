// Builds and empties table entries in memory on currentDisk, and the small
// queries every screen asks about its tables. Nothing is written here.
#ifndef QUELM_SPACE_PARTITION_MAKER_H_
#define QUELM_SPACE_PARTITION_MAKER_H_

#include <cstdint>

#include "control/program.h"

namespace quelm {

// type 0: DOS partition (system id by size), 5: extended partition.
void MakePartition(Program& p, uint16_t cylinders, uint8_t freeIndex, uint8_t boot,
                   uint8_t type);
uint8_t MakeLogicalDrive(Program& p, uint16_t cylinders, uint8_t freeIndex);
void ClearPartition(Program& p, uint8_t disk, uint8_t slot);
void ClearLogicalDrive(Program& p, uint8_t disk, uint8_t record);

uint8_t FindEmptySlot(Program& p);
bool HasSystemId(Program& p, uint8_t systemId);
// A primary DOS partition (system id 01h, 04h or 06h) in a slot.
bool HasDosPartition(const Program& p);
bool HasNonDosPartition(Program& p);
uint16_t MbytesOfSystemId(Program& p, uint8_t systemId);  // InternalError if none
bool HasActivePartition(Program& p);
uint8_t FindSlotBySystemId(Program& p, uint8_t systemId);
uint8_t FindFreeLogicalRecord(Program& p);
bool HasLogicalDrives(Program& p);
uint8_t CountDosLogicalDrives(Program& p);
uint8_t FindDosLogicalDrive(Program& p, uint8_t n);  // InternalError if none

}  // namespace quelm

#endif  // QUELM_SPACE_PARTITION_MAKER_H_
