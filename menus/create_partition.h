// The create menu and the screens that add a primary DOS partition or the
// extended DOS partition to the current disk.
#ifndef QUELM_MENUS_CREATE_PARTITION_H_
#define QUELM_MENUS_CREATE_PARTITION_H_

#include "menus/screen_outcome.h"
#include "state/program.h"

namespace quelm {

// kWriteAndRestart when the whole first disk of a one-disk machine became
// its primary DOS partition; kGoOn otherwise.
ScreenOutcome CreateMenu(Program& p);
ScreenOutcome CreatePrimaryPartition(Program& p);
void CreatePrimaryBySize(Program& p);
void CreateExtendedPartition(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_CREATE_PARTITION_H_
