// The program's own master boot code: the 512-byte image assembled from
// master_boot_code.asm (boot code, messages, an empty table, 55h AAh).
#ifndef QUELM_DISK_MASTER_BOOT_CODE_H_
#define QUELM_DISK_MASTER_BOOT_CODE_H_

#include "formats/boot_record.h"

namespace quelm {

const Sector& MasterBootCodeImage();

}  // namespace quelm

#endif  // QUELM_DISK_MASTER_BOOT_CODE_H_
