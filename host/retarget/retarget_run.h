// The host run of --retarget: reads the one disk as every mode does (in the
// new geometry), works out the move, passes every table write through the
// write guard, and only then writes: the tables in the table writer's
// order, then the boot sectors, a write barrier after each. A layout that
// cannot be moved the DOS way is refused as a whole and nothing is written.
#ifndef QUELM_HOST_RETARGET_RETARGET_RUN_H_
#define QUELM_HOST_RETARGET_RETARGET_RUN_H_

#include "host/base/host_types.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_platform.h"
#include "host/terminal/host_console.h"
#include "state/program.h"

namespace quelm {

struct RetargetRun {
  DiskGeometry to;
  bool status = false;  // the program arguments are /STATUS: the report follows
  bool dryRun = false;
  HostDisks& disks;
  LbaReader& sectors;  // the disks as the run sees them (a dry run's writes included)
  HostPlatform& platform;
  Program& program;
  HostConsole& console;
  HostConsoleHooks hooks;
  HostDosSettings settings;
};

// Ends the process: 0 when the disk was moved (or had nothing to change),
// 65 when the move is refused, 74 when the disk cannot be read or written.
[[noreturn]] void RunRetargetMode(RetargetRun& run);

}  // namespace quelm

#endif  // QUELM_HOST_RETARGET_RETARGET_RUN_H_
