#ifndef QUELM_MENUS_DISK_STATUS_H_
#define QUELM_MENUS_DISK_STATUS_H_

#include "state/program.h"

namespace quelm {

// The fixed-disk status table; in status mode the report of /STATUS.
void ShowDiskStatus(Program& p);

}  // namespace quelm

#endif  // QUELM_MENUS_DISK_STATUS_H_
