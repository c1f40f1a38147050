// Builds the model of every fixed disk at start: geometry, primary slots,
// the chains of extended boot records, drive letters and labels.
#ifndef QUELM_DISK_DISK_READER_H_
#define QUELM_DISK_DISK_READER_H_

#include <cstdint>

#include "state/program.h"

namespace quelm {

// Nothing here draws: a failure is returned, and the caller shows what it
// calls for.

// Sets diskCount and each disk's geometry and totalMbytes. False when the
// BIOS gives no parameters (the caller shows screen message 73); a disk
// that fails after the first is marked unusable.
bool ReadDiskGeometry(Program& p);
// Reads every disk's tables into the model and hands out the drive letters.
// A failed master boot record read marks that disk and all later ones
// unusable; a failed extended boot record read ends that disk's chain. A
// disk on which DOS failed to read a sector is marked unusable too. False
// when a sector could not be read (the caller clears the screen).
bool ReadAllDisks(Program& p);
// The volume and file-system labels of primary slot `slot`, asked of DOS.
void FillPartitionLabels(Program& p, uint8_t disk, uint8_t slot);
// Decodes the extended boot record in sectorBuffer into logical record
// `record` of `disk`. With the record's own sector number, entries are
// placed by their relative sectors where their CHS bytes disagree, and the
// drive keeps its entry and where its record lies; without it, the entry is
// taken as stored and the record is taken to lie on the drive's cylinder.
// False when a sector could not be read.
constexpr uint64_t kRecordSectorUnknown = ~0ull;
bool ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk);
bool ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk, uint64_t recordSector);
// The drive's 8-character file-system type into `type` (not terminated).
bool GetFileSystemType(Program& p, char letter, char* type);
// Fills `destination` (12 characters) with the volume label, 8.3 dot removed.
void GetVolumeLabel(Program& p, char letter, char* destination);
// True when DOS says drive `letter` (C-Z) can be accessed.
bool IsDriveAccessible(Program& p, char letter);

}  // namespace quelm

#endif  // QUELM_DISK_DISK_READER_H_
