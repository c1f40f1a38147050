// The host command line: the options that say which images stand in for the
// fixed disks and how the run is driven, and the program arguments that
// become the DOS command tail.
#ifndef QUELM_HOST_HOST_OPTIONS_H_
#define QUELM_HOST_HOST_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelm {

// Exit codes of host-level failures (sysexits); they never collide with the
// program's own 0, 1, 2 and the key-script end 3.
constexpr int kExitUsage = 64;
constexpr int kExitDataError = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitCantCreate = 73;
constexpr int kExitUnavailable = 69;  // a program the run needs is not installed
constexpr int kExitIoError = 74;
constexpr int kExitInUse = 75;

// A host-level failure: one sentence (without the "quelm: " prefix) and the
// exit code it ends the run with.
struct HostError {
  int exitCode = 0;
  std::string message;
};

constexpr int kMaxHostDisks = 8;
// DOS keeps at most 127 characters of command tail, the leading blank counted.
constexpr size_t kMaxCommandTail = 127;

struct DiskGeometry {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// What `create` makes: create (raw), create=vhd, create=vhd-dynamic.
enum class CreateFormat : uint8_t { kRaw, kFixedVhd, kDynamicVhd };

// One --disk=PATH[,chs=C/H/S][,create[=FORMAT]].
struct DiskSpec {
  std::string path;
  bool geometryGiven = false;
  DiskGeometry geometry;
  bool create = false;
  bool readOnly = false;  // opened for reading only, whatever its permissions
  CreateFormat createFormat = CreateFormat::kRaw;
};

// --color: whether the full screen shows colours. kAuto follows NO_COLOR
// and the terminal's own description.
enum class ColourChoice : uint8_t { kAuto, kAlways, kNever };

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
  std::string restorePath;
  bool force = false;
  bool help = false;
  bool version = false;
  bool json = false;   // --json: the /STATUS report as one JSON document
  bool check = false;  // --check: findings on what keeps the disks from booting DOS
  std::string commandTail;  // without the final CR; empty when no arguments
};

// Parses argv[1..]. --help and --version win over every other problem. False
// with `error` set (exit code 64) for a bad option or a tail that is too long.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options, HostError* error);

// The text of --help, ending in a line break.
std::string HostUsageText();

}  // namespace quelm

#endif  // QUELM_HOST_HOST_OPTIONS_H_
