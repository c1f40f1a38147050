// The host entry: reads the host command line, opens and locks the disks,
// builds the host platform and hands the run to the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/program_control.h"
#include "host/cli/host_options.h"
#include "host/format/format_on_exit.h"
#include "host/layout/layout_run.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_dos_drives.h"
#include "host/machine/host_platform.h"
#include "host/machine/wiping_disks.h"
#include "host/report/report_mode.h"
#include "host/retarget/retarget_run.h"
#include "host/safety/dry_run_report.h"
#include "host/safety/restore.h"
#include "host/safety/safety_net.h"
#include "host/terminal/host_console.h"
#include "state/program.h"

namespace quelm {
namespace {

int Refuse(const HostError& error) {
  std::fprintf(stderr, "quelm: %s\n", error.message.c_str());
  return error.exitCode;
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Text that --help or --version could not put out is an I/O error, as
// output lost anywhere else in the run is.
int Print(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) != EOF && std::fflush(stdout) == 0) return 0;
  std::fprintf(stderr, "quelm: standard output could not be written: %s.\n", std::strerror(errno));
  return kExitIoError;
}

// Checked here, before any image is made, so that each problem gets its own
// exit code; the console reports what is wrong inside a script.
bool CheckConsoleFiles(const HostOptions& options, HostError* error) {
  struct stat st {};
  if (!options.keyScriptPath.empty() && options.keyScriptPath != "-" &&
      (access(options.keyScriptPath.c_str(), R_OK) != 0 ||
       (stat(options.keyScriptPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))) {
    *error = {kExitNoInput, "key script " + Quoted(options.keyScriptPath) + " cannot be read."};
    return false;
  }
  if (!options.screenLogPath.empty()) {
    const int fd =
        open(options.screenLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = {kExitCantCreate,
                "screen log " + Quoted(options.screenLogPath) + " cannot be written."};
      return false;
    }
    close(fd);
  }
  return true;
}

std::string WithoutPrefix(const std::string& message) {
  const std::string prefix = "quelm: ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

// For --verbose: the geometry each disk is used with and where it came from.
std::vector<std::string> GeometrySentences(const HostDisks& disks,
                                           const std::vector<DiskSpec>& specs) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < disks.disks().size(); ++i) {
    const HostDisk& d = disks.disks()[i];
    const DiskGeometry& g = d.geometry;
    std::string source;
    switch (d.geometrySource) {
      case GeometrySource::kOption:
        source = "from chs=";
        if (i < specs.size() && specs[i].sizeGiven) {
          source = specs[i].chsGiven
                       ? "from chs=, which wins over size=" + specs[i].sizeText
                       : "from size=" + specs[i].sizeText +
                             ", the geometry a BIOS gives that size in whole cylinders";
        }
        break;
      case GeometrySource::kAta:
        source = "as the device answers ATA IDENTIFY (chs=ata)";
        break;
      case GeometrySource::kImageRecord:
        source = std::string("from ") +
                 (d.geometryRecord != nullptr ? d.geometryRecord->noun : "the image's own record");
        break;
      case GeometrySource::kPartitionTable:
        source = "heads and sectors per track as the partition table's entries were written";
        break;
      case GeometrySource::kTranslation:
        source = "the BIOS translation of its size, " + std::to_string(d.diskSectors) + " sectors";
        break;
    }
    lines.push_back(
        "disk " + std::to_string(i + 1) + " (" + d.path + "): geometry " +
        std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
        std::to_string(g.sectorsPerTrack) + " (" +
        std::to_string(static_cast<uint64_t>(g.cylinders) * g.heads * g.sectorsPerTrack * 512) +
        " bytes), " + source + ".");
  }
  return lines;
}

// Why a disk's ATA IDENTIFY geometry is missing: said when chs=ata asked
// for it and the other rules give the geometry instead; with --verbose for
// every block device that did not answer.
void PrintGeometryNotes(const HostOptions& options, const HostDisks& disks) {
  const std::vector<std::string> notes = AtaGeometryNotes(disks, options.disks);
  for (size_t i = 0; i < notes.size(); ++i) {
    const bool asked = notes[i].find("chs=ata") != std::string::npos;
    if (asked || options.verbose) std::fprintf(stderr, "quelm: %s\n", notes[i].c_str());
  }
}

int Run(const std::vector<std::string>& args) {
  HostOptions options;
  HostError error;
  if (!ParseHostOptions(args, &options, &error)) return Refuse(error);
  if (options.help) return Print(HostUsageText());
  if (options.version) {
    return Print("quelm " QUELM_VERSION
                 "\n"
                 "Copyright (C) 2026 QUELM project\n"
                 "License MIT: free software, free to change and redistribute.\n"
                 "There is NO WARRANTY, to the extent permitted by law.\n");
  }
  if (!options.restorePath.empty()) return RunRestore(options);
  // The disk of a retarget is read in the geometry it moves to.
  if (options.retargetGiven) {
    options.disks.front().geometryGiven = true;
    options.disks.front().geometry = options.retarget;
  }
  if (options.json || options.check) {
    for (DiskSpec& d : options.disks) d.askAtaIdentify = true;
    HostDisks disks;
    if (!disks.Open(options.disks, &error)) return Refuse(error);
    PrintGeometryNotes(options, disks);
    if (options.verbose)
      for (const std::string& line : GeometrySentences(disks, options.disks))
        std::fprintf(stderr, "quelm: %s\n", line.c_str());
    return RunReportMode(options, disks);
  }
  HostModes modes;
  if (!PrepareHostModes(options, &modes, &error)) return Refuse(error);
  if (!CheckConsoleFiles(options, &error)) return Refuse(error);
  HostConsole console;
  std::string consoleError;
  if (!console.Open({options.keyScriptPath, options.screenLogPath, options.colour, true},
                    &consoleError)) {
    // A key script that cannot be read as keys is a mistake in what the
    // command line handed over, like a bad option value.
    return Refuse({kExitUsage, WithoutPrefix(consoleError)});
  }
  HostDisks disks;
  // Before the disks are opened: a disk to be wiped takes no geometry from
  // the table it is to lose.
  disks.SetWipe(options.wipe);
  if (!disks.Open(options.disks, &error)) return Refuse(error);
  PrintGeometryNotes(options, disks);
  SafetyNet net(disks, options.dryRun);
  if (!options.backupPath.empty() && !net.StartBackup(options.backupPath, &error)) {
    // The run did not start: an image made for it goes again.
    for (const HostDisk& d : disks.disks())
      if (d.created) unlink(d.path.c_str());
    return Refuse(error);
  }
  // Above the safety net, so that the wipe's own writes are backed up and
  // held back in a dry run as the program's are.
  WipingDisks wiping(net, disks);
  HostDosDrives drives(wiping);
  // --verbose ends with what the run changed on each disk, after the
  // sentences of the run itself.
  if (options.verbose && !options.dryRun) net.KeepChanges();
  Platform* said = nullptr;
  HostConsoleHooks hooks{[&console](Presentation p) { console.SetPresentation(p); },
                         [&console, &net, &options, &said, &wiping](HostEnding e) {
                           console.Finish(e);
                           FinishSafetyNetRun(net, options.bootDriveNumber, options.verbose);
                           for (const std::string& note : wiping.Notes(net.dryRun()))
                             std::fprintf(stderr, "quelm: %s\n", note.c_str());
                           if (options.verbose && !options.dryRun && said != nullptr)
                             for (const std::string& line : ChangeSummary(net, nullptr))
                               said->Explain(line + ".");
                         },
                         &HostConsole::PendingStopSignal,
                         [&console] { return console.OutputProblems(); }};
  const HostDosSettings settings{options.commandTail, options.bootDriveNumber, 1, 2,
                                 options.verbose};
  FormattingHostPlatform platform(disks, drives, console, console, hooks, settings);
  for (const std::string& line : GeometrySentences(disks, options.disks)) platform.Explain(line);
  said = &platform;
  platform.SetDiskLayer(wiping);
  platform.SetTableReader(wiping);
  // A sector that cannot be backed up ends the run before it is written.
  net.SetStopHandler([&platform](int code) {
    platform.EndProcess(static_cast<uint8_t>(code), HostEnding::kSignal);
  });
  console.SetQuitHandler(
      [&platform](uint8_t code, HostEnding ending) { platform.ConsoleQuit(code, ending); });
  // The disk model is large; it lives on the heap, not on the stack.
  auto program = std::make_unique<Program>(platform);
  HostRun run{modes, disks, console, hooks, settings, platform, *program};
  if (options.retargetGiven) {
    RetargetRun retarget{options.retarget, options.statusTail, options.dryRun,
                         disks, net, platform, *program, console, hooks, settings};
    RunRetargetMode(retarget);
  }
  if (modes.layoutGiven) RunLayoutMode(run);
  if (modes.dumpLayout) RunDumpMode(run);
  if (modes.format) platform.FormatAtEnd(program.get(), modes.formatSettings);
  RunProgram(*program);
}

}  // namespace
}  // namespace quelm

int main(int argc, char** argv) {
  // A closed output pipe is a failed DOS write, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return quelm::Run(std::vector<std::string>(argv + 1, argv + argc));
}
