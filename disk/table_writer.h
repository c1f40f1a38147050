// Puts the in-memory changes on the disks: the master boot record of every
// usable disk with a changed primary slot, the whole chain of extended boot
// records of every disk with a changed logical drive, and /MBR's rewrite.
#ifndef QUELM_DISK_TABLE_WRITER_H_
#define QUELM_DISK_TABLE_WRITER_H_

#include <cstdint>

#include "control/program.h"

namespace quelm {

void WriteChangedTables(Program& p);
bool WriteMasterBootRecord(Program& p, uint8_t disk);
// `position` in displayOrder (0 to 22), or 23 for the link-only record at
// the start of the extended partition.
bool WriteExtendedBootRecord(Program& p, uint8_t position, uint8_t disk);
bool RewriteMasterBootCode(Program& p);

}  // namespace quelm

#endif  // QUELM_DISK_TABLE_WRITER_H_
