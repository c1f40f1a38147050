// The host-side run modes of the layout file: --layout works a whole file
// out in memory, checks every write it would make, and only then writes the
// tables (and formats with --format); --dump-layout prints the disks'
// layouts. Both read the disks as every run mode does.
#ifndef QUELM_HOST_LAYOUT_LAYOUT_RUN_H_
#define QUELM_HOST_LAYOUT_LAYOUT_RUN_H_

#include <string>

#include "host/cli/host_options.h"
#include "host/format/fat_format.h"
#include "host/format/format_on_exit.h"
#include "host/layout/layout_file.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_platform.h"
#include "host/terminal/host_console.h"
#include "state/program.h"

namespace quelm {

// What the host options ask beyond the program's own run: a layout to
// apply or a dump, and formatting.
struct HostModes {
  bool layoutGiven = false;
  std::string layoutName;  // for messages
  Layout layout;
  bool dumpLayout = false;
  bool status = false;  // the program arguments are /STATUS
  bool format = false;
  FormatSettings formatSettings;
};

// Reads and parses the layout file, checks the label and finds mkfs.fat,
// for host options already checked to go together. False with `error`: 64
// for a bad label, 65 for a layout that is not one (the sentence names its
// line), 66 for a layout that cannot be read, 69 when --format finds no
// mkfs.fat.
bool PrepareHostModes(const HostOptions& options, HostModes* modes, HostError* error);

// What the modes run on, built by the host entry.
struct HostRun {
  const HostModes& modes;
  HostDisks& disks;
  HostConsole& console;
  HostConsoleHooks hooks;
  HostDosSettings settings;
  FormattingHostPlatform& platform;
  Program& program;
};

// Never return: they end the process.
[[noreturn]] void RunLayoutMode(HostRun& run);
[[noreturn]] void RunDumpMode(HostRun& run);

}  // namespace quelm

#endif  // QUELM_HOST_LAYOUT_LAYOUT_RUN_H_
