// The create menu and the screens that add a primary DOS partition or the
// extended DOS partition to the current disk.
#ifndef QUELM_MENUS_CREATE_PARTITION_H_
#define QUELM_MENUS_CREATE_PARTITION_H_

#include "state/program.h"

namespace quelm {

void CreateMenu(Program& p);
void CreatePrimaryPartition(Program& p);
void CreatePrimaryBySize(Program& p);
void CreateExtendedPartition(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_CREATE_PARTITION_H_
