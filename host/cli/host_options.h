// The host command line: the options that say which images stand in for the
// fixed disks and how the run is driven, and the program arguments that
// become the DOS command tail.
#ifndef QUELM_HOST_CLI_HOST_OPTIONS_H_
#define QUELM_HOST_CLI_HOST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/base/host_types.h"

namespace quelm {

// DOS keeps at most 127 characters of command tail, the leading blank counted.
constexpr size_t kMaxCommandTail = 127;

struct HostOptions {
  std::vector<DiskSpec> disks;
  std::string keyScriptPath;  // empty: the terminal; "-": standard input
  std::string screenLogPath;
  uint8_t bootDriveNumber = 3;  // 1 = A:, 3 = C:
  ColourChoice colour = ColourChoice::kAuto;
  std::string layoutPath;  // --layout=FILE ("-": standard input); empty: none
  bool dumpLayout = false;
  bool format = false;
  bool labelGiven = false;
  std::string label;  // --label=TEXT as given
  // The safety net: --backup=FILE saves each sector before a write
  // changes it, --dry-run writes nothing; --restore=FILE [--force] puts a
  // backup's sectors back instead of running the program.
  std::string backupPath;
  bool dryRun = false;
  // --wipe: a disk that holds another kind of partition table or a file
  // system on the whole disk is replaced instead of protected (its
  // signatures wiped as the run first writes to it).
  bool wipe = false;
  std::string restorePath;
  bool force = false;
  bool verbose = false;  // --verbose: geometry, changes and switches that made nothing
  bool help = false;
  bool version = false;
  // --retarget=C/H/S: the geometry the one disk's layout moves to.
  bool retargetGiven = false;
  DiskGeometry retarget;
  bool json = false;        // --json: the /STATUS report as one JSON document
  bool check = false;       // --check: findings on what keeps the disks from booting DOS
  std::string commandTail;  // without the final CR; empty when no arguments
  bool statusTail = false;  // the program arguments are /STATUS alone, in any case
};

// Parses argv[1..] by the table of host options and checks the table of
// options that do not go together. --help and --version win over every
// other problem. False with `error` set (exit code 64) for a bad option,
// options that do not go together or a tail that is too long.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, HostError* error);

// The text of --help, ending in a line break.
std::string HostUsageText();

}  // namespace quelm

#endif  // QUELM_HOST_CLI_HOST_OPTIONS_H_
