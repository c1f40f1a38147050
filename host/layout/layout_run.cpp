#include "host/layout/layout_run.h"

#include <cstdio>
#include <memory>

#include "control/disk_failure_screens.h"
#include "control/program_control.h"
#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "formats/sector_address.h"
#include "host/layout/layout_dump.h"
#include "host/layout/layout_steps.h"
#include "host/machine/held_writes.h"
#include "host/machine/host_dos_drives.h"
#include "host/terminal/cp437.h"
#include "menus/disk_status.h"
#include "screen/renderer.h"

namespace quelm {

namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// The platform a dump's checks run on. A track test of a blank copy asks
// nothing the disk has not answered already: the tracks it tests lie
// where the disk's entries are, which were read, and on a blank copy every
// track is one the test may write. So a verify answers good from the
// model and a test write goes nowhere; both still fail outside the disk,
// as the BIOS fails them.
class ModelTracksPlatform : public HeldWritesPlatform {
 public:
  explicit ModelTracksPlatform(Platform& inner) : HeldWritesPlatform(inner), inner_(inner) {}

  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t*) override {
    return OnDisk(at, count);
  }
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override { return OnDisk(at, count); }

 private:
  bool OnDisk(const DiskRegisters& at, uint8_t count) {
    DiskRegisters parameters;
    uint64_t first = 0;
    return inner_.GetDriveParameters(at.dl, &parameters) &&
           SectorsAddressed(ChsOfRegisters(at), count, GeometryOfParameters(parameters), &first);
  }

  Platform& inner_;
};

bool Fail(HostError* error, int code, const std::string& message) {
  *error = {code, message};
  return false;
}

bool LoadLayout(const std::string& path, HostModes* modes, HostError* error) {
  std::string text;
  std::string problem;
  if (!ReadLayoutText(path, &text, &problem)) return Fail(error, kExitNoInput, problem);
  LayoutError bad;
  modes->layoutName = LayoutSourceName(path);
  if (ParseLayout(text, &modes->layout, &bad)) return true;
  const std::string where =
      bad.line == 0 ? modes->layoutName : modes->layoutName + ", line " + std::to_string(bad.line);
  return Fail(error, kExitDataError, where + ": " + bad.reason + " Nothing was written.");
}

[[noreturn]] void Stop(HostRun& run, int code, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "quelm: %s\n", message.c_str());
  std::fflush(stderr);
  run.platform.EndProcess(static_cast<uint8_t>(code), HostEnding::kNormal);
}

std::string Where(const HostRun& run, int line) {
  return run.modes.layoutName + ", line " + std::to_string(line);
}

// The disks as every mode reads them; false when a disk cannot be queried
// (its message is on the screen grid).
bool ReadDisks(Program& p) {
  p.platform.IgnoreCtrlBreak();
  p.flags.restoreVideoOnExit = 1;
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  if (!ReadDiskGeometryAndShowFailure(p)) return false;
  ReadAllDisksAndShowFailure(p);
  p.model.currentDisk = 0;
  return true;
}

// Every disk a step works on must take writes.
void CheckWritable(HostRun& run) {
  std::vector<LayoutStep> changes = run.modes.layout.steps;
  for (const LayoutDiskLine& d : run.modes.layout.disks) {
    if (d.clearLine == 0) continue;
    LayoutStep clear;
    clear.line = d.clearLine;
    clear.disk = d.disk;
    changes.push_back(clear);
  }
  for (const LayoutStep& step : changes) {
    if (step.disk >= run.disks.disks().size() || !run.disks.disks()[step.disk].readOnly) continue;
    Stop(run, kExitIoError,
         Where(run, step.line) + ": disk " + std::to_string(step.disk + 1) + " (" +
             run.disks.disks()[step.disk].path +
             ") is open read-only, so the layout cannot be written. Nothing was written.");
  }
}

// The table writes the plan would make, passed through the write guard
// without reaching a disk.
void CheckTableWrites(HostRun& run, HeldWritesPlatform& held, const Program& plan) {
  auto check = std::make_unique<Program>(held);
  check->model = plan.model;
  check->flags = plan.flags;
  const bool ok = WriteChangedTablesAndShowFailures(*check);
  held.TakeWrites();
  for (const auto& [disk, reason] : held.refusals())
    Stop(run, kExitDataError,
         run.modes.layoutName + ": disk " + std::to_string(disk + 1) +
             " cannot take this layout. " + reason + " Nothing was written.");
  if (!ok)
    Stop(run, kExitIoError,
         run.modes.layoutName + ": the tables cannot be written. Nothing was written.");
}

[[noreturn]] void ShowStatusAfterLayout(HostRun& run) {
  // A fresh reading: the letters and labels DOS would give the new tables
  // and file systems.
  HostDosDrives drives(run.disks);
  HostPlatform status(run.disks, drives, run.console, run.console, run.hooks, run.settings);
  auto program = std::make_unique<Program>(status);
  RunProgram(*program);
}

// The rows of the screen grid from the first to the last with text,
// trailing blanks removed, as UTF-8.
std::vector<std::string> GridRows(Platform& platform) {
  std::vector<std::string> rows;
  for (int r = 0; r < kRows; ++r) {
    std::string row;
    for (int c = 0; c < kColumns; ++c) {
      platform.SetCursor(0, static_cast<uint8_t>(r), static_cast<uint8_t>(c));
      const uint8_t byte = static_cast<uint8_t>(platform.ReadCharAndAttribute(0) & 0xFF);
      row += std::string(Cp437Glyph(byte == 0 ? ' ' : byte));
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  size_t first = 0;
  while (first < rows.size() && rows[first].empty()) ++first;
  return std::vector<std::string>(rows.begin() + static_cast<long>(first), rows.end());
}

}  // namespace

bool PrepareHostModes(const HostOptions& options, HostModes* modes, HostError* error) {
  *modes = HostModes();
  // The host options were checked to go together as they were read.
  const bool layout = !options.layoutPath.empty();
  modes->status = options.statusTail;
  if (options.labelGiven) {
    std::string problem;
    if (!DosVolumeLabel(options.label, &modes->formatSettings.label, &problem))
      return Fail(error, kExitUsage, problem);
  }
  modes->dumpLayout = options.dumpLayout;
  modes->format = options.format;
  if (options.format) {
    modes->formatSettings.mkfsFat = FindMkfsFat();
    if (modes->formatSettings.mkfsFat.empty())
      return Fail(error, kExitUnavailable,
                  "--format needs mkfs.fat, which is not installed: install the package "
                  "dosfstools. Nothing was written.");
  }
  modes->layoutGiven = layout;
  return !layout || LoadLayout(options.layoutPath, modes, error);
}

void RunLayoutMode(HostRun& run) {
  run.platform.SetPresentation(Presentation::kLineModeToStderr);
  HeldWritesPlatform held(run.platform);
  auto plan = std::make_unique<Program>(held);
  if (!ReadDisks(*plan))
    Stop(run, kExitIoError,
         run.modes.layoutName + ": the fixed disks cannot be read. Nothing was written.");
  CheckWritable(run);
  // What --verbose says once the whole layout is known to be made.
  std::vector<std::string> made;
  for (const LayoutDiskLine& d : run.modes.layout.disks) {
    std::string reason;
    if (d.clearLine == 0) continue;
    if (!ClearLayoutDisk(*plan, d.disk, &reason))
      Stop(run, kExitDataError, Where(run, d.clearLine) + ": " + reason + " Nothing was written.");
    made.push_back(Where(run, d.clearLine) + ": clear emptied the table of disk " +
                   std::to_string(d.disk + 1) + ".");
  }
  for (const LayoutStep& step : run.modes.layout.steps) {
    std::string reason;
    if (!ApplyLayoutStep(*plan, step, &reason))
      Stop(run, kExitDataError, Where(run, step.line) + ": " + reason + " Nothing was written.");
    made.push_back(Where(run, step.line) + ": " + LayoutStepText(step) + " made on disk " +
                   std::to_string(step.disk + 1) + ".");
  }
  // The track test's writes, held while the steps were worked out: they go
  // to the disks first, as they would have during the steps.
  const std::vector<HeldWrite> trackTests = held.TakeWrites();
  CheckTableWrites(run, held, *plan);
  for (const std::string& line : made) run.platform.Explain(line);

  Program& real = run.program;
  real.model = plan->model;
  real.flags = plan->flags;
  std::vector<ExpectedWrite> expected;
  for (const HeldWrite& w : trackTests) expected.push_back({w.at, w.bytes.data()});
  run.platform.ExpectWrites(expected);
  for (const HeldWrite& w : trackTests) {
    if (!run.platform.WriteSectors(w.at, 1, w.bytes.data()))
      Stop(run, kExitIoError,
           run.modes.layoutName + ": the track test cannot write to disk " +
               std::to_string(w.at.dl - 0x80 + 1) + ". No table was written.");
  }
  if (!WriteChangedTablesAndShowFailures(real))
    Stop(run, kExitIoError, run.modes.layoutName + ": not every table could be written.");
  if (run.modes.format && !run.platform.FormatNow(real.model, run.modes.formatSettings, nullptr))
    Stop(run, kExitIoError, "");
  if (run.modes.status) ShowStatusAfterLayout(run);
  Stop(run, 0, "");
}

void RunDumpMode(HostRun& run) {
  Program& p = run.program;
  run.platform.SetPresentation(Presentation::kLineModeToStdout);
  p.options.statusOnly = run.modes.status ? 1 : 0;
  if (run.modes.status) {
    SetUpScreen(p);
    ClearScreen(p);
  }
  if (!ReadDisks(p)) Stop(run, kExitIoError, "the fixed disks cannot be read.");
  std::string text;
  if (run.modes.status) {
    ShowDiskStatus(p);
    // A run of blank rows is one comment line: the report's gaps, not its
    // screen rows.
    bool lastBlank = false;
    for (const std::string& row : GridRows(p.platform)) {
      if (row.empty() && lastBlank) continue;
      lastBlank = row.empty();
      text += row.empty() ? "#\n" : "# " + row + "\n";
    }
    text += "\n";
    // The report is in the dump now; the grid is not printed again.
    ClearScreen(p);
  }
  ModelTracksPlatform model(run.platform);
  auto scratch = std::make_unique<Program>(model);
  const LayoutDump dump = DumpLayout(p, *scratch);
  text += dump.text;
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  for (const std::string& problem : dump.problems)
    std::fprintf(stderr, "quelm: %s\n", problem.c_str());
  Stop(run, dump.problems.empty() ? 0 : kExitDataError, "");
}

}  // namespace quelm
