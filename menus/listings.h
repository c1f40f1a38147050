// The partition table and the logical-drive table of the current disk, and
// the drive letters they show.
#ifndef QUELM_MENUS_LISTINGS_H_
#define QUELM_MENUS_LISTINGS_H_

#include "state/program.h"

namespace quelm {

// The letters DOS gives the model as it stands now (WalkDriveLetters).
void AssignDriveLetters(Program& p);
// The index of the system-name label (SystemNameLabel) that the partition
// table shows in its Type column for `systemId`.
int TypeLabelIndex(uint8_t systemId);
// True when at least one partition was listed.
bool ShowPartitionTable(Program& p);
// The driveLetter of the last drive listed.
char ShowLogicalDriveTable(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_LISTINGS_H_
