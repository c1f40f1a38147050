// Builds the model of every fixed disk at start: geometry, primary slots,
// the chains of extended boot records, drive letters and labels.
#ifndef QUELM_DISK_DISK_READER_H_
#define QUELM_DISK_DISK_READER_H_

#include <cstdint>

#include "control/program.h"

namespace quelm {

bool ReadDiskGeometry(Program& p);
void ReadAllDisks(Program& p);
void FillPartitionLabels(Program& p, uint8_t disk, uint8_t slot);
// Decodes the extended boot record in sectorBuffer into logical record
// `record` of `disk`.
void ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk);
// The drive's 8-character file-system type into `type` (not terminated).
bool GetFileSystemType(Program& p, char letter, char* type);
// Fills `destination` (12 characters) with the volume label, 8.3 dot removed.
void GetVolumeLabel(Program& p, char letter, char* destination);
bool IsDriveAccessible(Program& p, char letter);

}  // namespace quelm

#endif  // QUELM_DISK_DISK_READER_H_
