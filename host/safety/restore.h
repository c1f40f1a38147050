// quelm --restore=FILE: puts back the sectors a run saved with --backup, once
// every disk is shown to be the one backed up and each saved sector to hold
// what the run left there (or already its old bytes again).
#ifndef QUELM_HOST_SAFETY_RESTORE_H_
#define QUELM_HOST_SAFETY_RESTORE_H_

#include "host/cli/host_options.h"

namespace quelm {

// The whole restore run; returns the exit code: 0 done (or nothing left to
// do), 64 usage, 65 not a usable backup or a disk changed since (without
// --force), 66 missing input, 74 a read or write failed, 75 a disk in use.
int RunRestore(const HostOptions& options);

}  // namespace quelm

#endif  // QUELM_HOST_SAFETY_RESTORE_H_
