// The spine of the run: start-up, the choice of run mode, interactive and
// status mode, the exit-code rule, the restart and the immediate stops.
#include "control/program_control.h"

#include <cstdlib>

#include "control/command_line.h"
#include "control/disk_failure_screens.h"
#include "control/unattended.h"
#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "menus/disk_status.h"
#include "menus/main_menu.h"
#include "screen/screen_ids.h"
#include "screen/console_messages.h"
#include "screen/renderer.h"
#include "space/partition_maker.h"

namespace quelm {

namespace {

constexpr uint16_t kNetworkLoadedMessage = 4;
constexpr uint16_t kInvalidParameterMessage = 8;
constexpr uint16_t kYesMessage = 9;
constexpr uint16_t kNoMessage = 10;
constexpr uint8_t kNetworkServerBit = 0x40;

enum class RunMode { kInteractive, kStatus, kUnattended, kBootCode, kInvalid };

bool FirstDiskHasPrimaryDos(Program& p) {
  p.model.currentDisk = 0;
  return HasDosPartition(p);
}

bool AnyCreationOption(const RunOptions& o) {
  return o.createPrimary || o.createExtended || o.createLogical;
}

RunMode SelectRunMode(const RunOptions& o) {
  if (o.rewriteBootCode) return RunMode::kBootCode;
  const bool creating = AnyCreationOption(o);
  if (creating && o.diskNumberGiven) return RunMode::kUnattended;
  if (creating || o.diskNumberGiven) return RunMode::kInvalid;
  return o.statusOnly ? RunMode::kStatus : RunMode::kInteractive;
}

Presentation PresentationOf(RunMode mode) {
  switch (mode) {
    case RunMode::kInteractive: return Presentation::kFullScreen;
    case RunMode::kStatus: return Presentation::kLineModeToStdout;
    default: return Presentation::kLineModeToStderr;
  }
}

bool TakeFirstChar(Program& p, uint16_t number, char* out) {
  const uint8_t* text = nullptr;
  uint8_t length = 0;
  if (!GetConsoleMessage(p, number, kUtilityClass, &text, &length)) {
    DisplayConsoleMessage(p, number, kStandardError, 0, kUtilityClass, 0, nullptr);
    return false;
  }
  *out = static_cast<char>(text[0]);
  return true;
}

bool StartUp(Program& p) {
  p.platform.IgnoreCtrlBreak();
  p.flags.restoreVideoOnExit = 1;
  ConsoleMessageCall failure;
  if (!LoadConsoleMessages(p, &failure)) {
    DisplayConsoleMessage(p, failure);
    return false;
  }
  if (!LoadYesNoChars(p)) return false;
  if (ParseCommandLine(p)) return true;
  p.flags.commandLineRefused = 1;
  return false;
}

void MarkAllDisksUsable(Program& p) {
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
}

// Interactive and status mode share one path.
void RunScreenMode(Program& p, bool status) {
  bool writeFailed = false;
  p.flags.restartNeeded = 0;
  if (!CheckNetwork(p)) EndRun(p);
  SetUpScreen(p);
  ClearScreen(p);
  MarkAllDisksUsable(p);
  if (ReadDiskGeometryAndShowFailure(p)) {
    ReadAllDisksAndShowFailure(p);
    p.model.currentDisk = 0;
    if (status) {
      ShowDiskStatus(p);
    } else {
      if (RunMainMenu(p) == ScreenOutcome::kWriteAndRestart) WriteAndRestart(p);
      writeFailed = !WriteChangedTablesAndShowFailures(p);
    }
  }
  if (status) EndRun(p);
  // After a failed write the error screen stays up: the restart screen would
  // wipe it and send the user off as if the tables were on the disk.
  if (p.flags.restartNeeded && !writeFailed) RestartSystem(p);
  if (p.flags.restoreVideoOnExit) RestoreScreen(p);
}

// Whether the boot drive's partition is on a disk and unchanged, so that
// the machine can start from it again without a system diskette.
bool BootPartitionUnchanged(Program& p, char bootLetter) {
  for (uint8_t disk = 0; disk < p.model.diskCount && disk < kMaxDisks; ++disk)
    for (const PartitionRecord& r : p.model.disks[disk].primary)
      if (r.driveLetter == bootLetter) return !r.changed;
  return false;
}

}  // namespace

void RunProgram(Program& p) {
  if (!StartUp(p)) EndRun(p);
  const RunMode mode = SelectRunMode(p.options);
  p.platform.SetPresentation(PresentationOf(mode));
  switch (mode) {
    case RunMode::kInvalid:
      RefuseCommandLine(p);
      break;
    case RunMode::kUnattended:
    case RunMode::kBootCode:
      RunUnattendedMode(p);
      break;
    case RunMode::kInteractive:
    case RunMode::kStatus:
      RunScreenMode(p, mode == RunMode::kStatus);
      break;
  }
  EndRun(p);
}

void RefuseCommandLine(Program& p) {
  p.flags.commandLineRefused = 1;
  ShowUtilityError(p, kInvalidParameterMessage);
}

bool CheckNetwork(Program& p) {
  uint8_t al = 0;
  uint8_t bl = 0;
  p.platform.QueryNetwork(&al, &bl);
  if (al == 0 || !(bl & kNetworkServerBit)) return true;
  p.flags.restoreVideoOnExit = 0;
  ShowUtilityError(p, kNetworkLoadedMessage);
  return false;
}

bool LoadYesNoChars(Program& p) {
  return TakeFirstChar(p, kYesMessage, &p.flags.yesChar) &&
         TakeFirstChar(p, kNoMessage, &p.flags.noChar);
}

void RestartSystem(Program& p) {
  ClearScreen(p);
  if (p.options.quietExit) {
    p.model.currentDisk = 0;
    RestoreScreen(p);
    p.platform.Exit(FirstDiskHasPrimaryDos(p) ? 0 : 1);
    std::abort();  // a platform whose Exit returned is broken
  }
  const char bootLetter = static_cast<char>(p.platform.GetBootDriveNumber() + 0x40);
  const bool fromDisk = bootLetter != 'A' && BootPartitionUnchanged(p, bootLetter);
  DrawScreenMessage(p, fromDisk ? screen_id::kRestart : screen_id::kRestartWithDiskette);
  p.platform.ConsoleInputNoEcho();
  RebootMachine(p);
}

void WriteAndRestart(Program& p) {
  // The restart screen would hide the error screen of a failed write, as if
  // the tables were on the disk.
  if (!WriteChangedTablesAndShowFailures(p)) EndRun(p);
  RestartSystem(p);
}

void RebootMachine(Program& p) {
  p.platform.PokeBiosDataWord(0x72, 0x1234);  // warm start: no memory test
  if (p.platform.GetInterruptVector(0x15) != 0) {
    // Let resident programs watching the keyboard see Ctrl+Alt+Del.
    p.platform.PokeBiosDataByte(0x17, 0x0C);
    p.platform.KeyboardIntercept(0x4F53);
  }
  p.platform.JumpToReset();
  std::abort();  // a platform whose reset returned is broken
}

void InternalError(Program& p) {
  DrawScreenMessage(p, screen_id::kInternalError);
  TerminateProgram(p, kExitInternalError);
}

void TerminateProgram(Program& p, uint8_t code) {
  p.platform.Terminate(code);
  std::abort();  // a platform whose Terminate returned is broken
}

uint8_t FinalExitCode(Program& p) {
  // A refused command line did nothing that was asked; /Q's codes would
  // read as a run that went as asked.
  if (p.flags.commandLineRefused) {
    p.model.currentDisk = 0;
    return kExitCommandLineRefused;
  }
  const bool hasPrimaryDos = FirstDiskHasPrimaryDos(p);
  if (p.options.quietExit && !hasPrimaryDos) return 1;
  if (p.options.quietExit && !AnyCreationOption(p.options)) return 2;
  return 0;
}

void EndRun(Program& p) {
  p.platform.Exit(FinalExitCode(p));
  std::abort();  // a platform whose Exit returned is broken
}

}  // namespace quelm
