// The two run modes without questions: creating partitions from the command
// line, and rewriting the first disk's master boot code.
#ifndef QUELM_CONTROL_UNATTENDED_H_
#define QUELM_CONTROL_UNATTENDED_H_

#include "state/program.h"

namespace quelm {

// Reads the disks, makes what the creation options ask for on the disk of
// the disk number, writes the tables; or, with /MBR, RunBootCodeMode.
// Returns to the caller, which ends the run.
void RunUnattendedMode(Program& p);
// Rewrites the master boot code of the first fixed disk; utility message 11
// on standard error when that fails.
void RunBootCodeMode(Program& p);

}  // namespace quelm

#endif  // QUELM_CONTROL_UNATTENDED_H_
