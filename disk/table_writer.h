// Puts the in-memory changes on the disks: the master boot record of every
// usable disk with a changed primary slot, the whole chain of extended boot
// records of every disk with a changed logical drive, and /MBR's rewrite.
// A disk's chain is written from its end towards its start and before the
// master boot record, with a write barrier after each record, so that a
// kill or a power cut leaves the old layout or the new one.
#ifndef QUELM_DISK_TABLE_WRITER_H_
#define QUELM_DISK_TABLE_WRITER_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// A failed write shows the write-error screen and ends the writing of its
// disk; the other disks are still written. A disk that failed earlier is
// not written at all. False when any change did not reach its disk (the
// write-error screen is then up).
bool WriteChangedTables(Program& p);
// The disk's kept boot code and table with its changed slots encoded; false
// when the write fails (the write-error screen is shown).
bool WriteMasterBootRecord(Program& p, uint8_t disk);
// `position` in displayOrder (0 to 22), or 23 for the link-only record at
// the start of the extended partition. False, with the write-error screen,
// when the write fails or the record would land on cylinder 0.
bool WriteExtendedBootRecord(Program& p, uint8_t position, uint8_t disk);
// Disk 1's boot code replaced by the program's own, its table kept when the
// sector carries a signature; false when the read or the write fails.
bool RewriteMasterBootCode(Program& p);

}  // namespace quelm

#endif  // QUELM_DISK_TABLE_WRITER_H_
