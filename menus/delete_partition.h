// The delete menu and its four screens: the primary DOS partition, the
// extended DOS partition, logical DOS drives and non-DOS partitions of the
// current disk. Entries are emptied in memory only.
#ifndef QUELM_MENUS_DELETE_PARTITION_H_
#define QUELM_MENUS_DELETE_PARTITION_H_

#include "state/program.h"

namespace quelm {

void DeleteMenu(Program& p);
void DeletePrimaryPartition(Program& p);
void DeleteExtendedPartition(Program& p);
void DeleteNonDosPartition(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_DELETE_PARTITION_H_
