// Shows the partition table of the current disk and, on request, its
// logical DOS drives. Changes nothing.
#ifndef QUELM_MENUS_DISPLAY_PARTITIONS_H_
#define QUELM_MENUS_DISPLAY_PARTITIONS_H_

#include "state/program.h"

namespace quelm {

void DisplayPartitionInformation(Program& p);
void DisplayLogicalDriveInformation(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_DISPLAY_PARTITIONS_H_
