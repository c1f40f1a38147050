/*
 * Moves a disk's tables and boot sectors to a new geometry: it reads the disk, plans the move,
 * puts the plan through a series of checks and only then writes. A check that fails ends the
 * process through Refuse() or Stop(), so the write loop is reached only with a plan that passed
 * them. Once a sector has been written nothing is undone, and a later failure ends the run with
 * the move incomplete. The closing line and, if asked for, the status report follow the last
 * write.
 */
#include "host/retarget/retarget_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "control/disk_failure_screens.h"
#include "control/program_control.h"
#include "disk/write_guard.h"
#include "formats/fat.h"
#include "formats/sector_address.h"
#include "host/machine/host_dos_drives.h"
#include "host/retarget/retarget_plan.h"
#include "screen/protection_notices.h"

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;

std::string Text(const DiskGeometry& g) {
  return std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
         std::to_string(g.sectorsPerTrack);
}

std::string DiskName(const RetargetRun& run) {
  return "disk 1 (\"" + run.disks.disks().front().path + "\")";
}

[[noreturn]] void Stop(RetargetRun& run, int code, const std::string& message) {
  if (!message.empty()) std::fprintf(stderr, "quelm: %s\n", message.c_str());
  std::fflush(stderr);
  run.platform.EndProcess(static_cast<uint8_t>(code), HostEnding::kNormal);
}

// The text promises that nothing was written, so this may be called only before the first
// WriteOne().
[[noreturn]] void Refuse(RetargetRun& run, const std::string& sentence) {
  Stop(run, kExitDataError,
       DiskName(run) + " cannot be moved to " + Text(run.to) + ": " + sentence +
           " Nothing was written.");
}

// The tables as the guard sees every table change: they may land only on
// the boot records read, and the chain they leave holds the drives read.
bool GuardAllows(const Program& p, const RetargetPlan& plan) {
  WritePlan tables;
  bool chain = false;
  for (const RetargetWrite& w : plan.writes) {
    if (w.kind != RetargetWrite::Kind::kMasterBootRecord &&
        w.kind != RetargetWrite::Kind::kExtendedBootRecord)
      continue;
    // A plan with more tables than WritePlan has room for is refused rather than checked in part.
    if (tables.count >= tables.writes.size()) return false;
    PlannedWrite& t = tables.writes[tables.count++];
    t.sector = w.sector;
    t.masterBootRecord = w.kind == RetargetWrite::Kind::kMasterBootRecord;
    t.bytes = w.bytes;
    chain = chain || !t.masterBootRecord;
  }
  // The last argument is also true when the plan holds no chain record but the disk as read has an
  // extended partition.
  return PlanKeepsLayout(p, 0, tables, chain || FirstExtended(p.model.disks[0]) != nullptr);
}

// A boot sector write may change nothing but the geometry of a volume the
// disk holds: the first sector of a partition or drive read, or its FAT32
// copy inside the volume's reserved sectors.
bool BootSectorWriteAllowed(const Program& p, LbaReader& sectors, const RetargetWrite& w) {
  const DiskRecord& d = p.model.disks[0];
  bool volume = false;
  // The extended partition does not count as a volume here: its first sector is a boot record, not
  // a boot sector.
  for (const PartitionRecord& r : d.primary)
    volume = volume || (r.systemId != kSystemIdEmpty && r.systemId != kSystemIdExtended &&
                        r.sectorCount != 0 && r.relativeSectors == w.volumeStart);
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[static_cast<size_t>(i)];
    // A drive's entry counts from its own boot record: a record at 16065 and a relative sector of
    // 63 give 16128.
    volume = volume || (r.systemId != kSystemIdEmpty && r.sectorCount != 0 &&
                        BootRecordSectorOf(d, r) + r.relativeSectors == w.volumeStart);
  }
  Sector now{};
  FatBootSector fat;
  // The sector is judged by what the disk holds now. A volume's own boot sector lies at distance
  // 0; with 32 reserved sectors a copy at distance 6 passes, and distance 32 is the first to fail.
  if (!volume || w.sector < w.volumeStart || !sectors.ReadLba(0, w.sector, now.data()) ||
      !DecodeFatBootSector(now.data(), &fat) || w.sector - w.volumeStart >= fat.reservedSectors)
    return false;
  // Bytes 24 to 27 hold the sectors per track and the heads, two bytes each. A difference at
  // another offset turns the write down.
  for (size_t i = 0; i < now.size(); ++i)
    if (now[i] != w.bytes[i] && (i < 24 || i > 27)) return false;
  return true;
}

bool WriteOne(RetargetRun& run, const RetargetWrite& w) {
  const DiskGeometry& g = run.disks.disks().front().geometry;
  const ChsAddress at = ChsOfSector(w.sector, g.heads, g.sectorsPerTrack);
  // The write is addressed by cylinder, so a sector past the last one (1023 of 1024) counts as a
  // failed write.
  if (at.cylinder >= g.cylinders) return false;
  // The flush after each sector keeps the plan's order on the disk: a run cut short has written
  // its sectors from the front of the plan.
  return run.platform.WriteSectors(RegistersOfChs(at, kFirstFixedDisk), 1, w.bytes.data()) &&
         run.platform.FlushDrive(kFirstFixedDisk);
}

// Sets up a new platform and program over the same disks, because run.program still holds the
// tables as they were read before the writes.
[[noreturn]] void ShowStatus(RetargetRun& run) {
  HostDosDrives drives(run.disks);
  HostPlatform status(run.disks, drives, run.console, run.console, run.hooks, run.settings);
  auto program = std::make_unique<Program>(status);
  RunProgram(*program);
}

}  // namespace

void RunRetargetMode(RetargetRun& run) {
  run.platform.SetPresentation(Presentation::kLineModeToStderr);
  Program& p = run.program;
  p.platform.IgnoreCtrlBreak();
  p.flags.restoreVideoOnExit = 1;
  // Set before the disks are read and tested after the planning, where a disk no longer usable
  // stops the run.
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  if (!ReadDiskGeometryAndShowFailure(p))
    Stop(run, kExitIoError, DiskName(run) + " cannot be read.");
  ReadAllDisksAndShowFailure(p);
  p.model.currentDisk = 0;
  const DiskRecord& d = p.model.disks[0];
  const HostDisk& host = run.disks.disks().front();
  // A partition past the new geometry's end leaves the reader, which reads
  // in that geometry, with sectors it cannot reach: the plan names why.
  RetargetPlan plan;
  std::string refusal;
  const SectorSource read = [&run](uint64_t sector, Sector* out) {
    return run.sectors.ReadLba(0, sector, out->data());
  };
  const bool planned = PlanRetarget(read, host.diskSectors, run.to, &plan, &refusal);
  // The planner's sentence comes first because it names the entry at issue; a sector that could
  // not be read goes on to the I/O error below.
  if (!planned && !plan.readFailed) Refuse(run, refusal);
  if (!planned || !d.diskUsable)
    Stop(run, kExitIoError,
         DiskName(run) + " cannot be moved to " + Text(run.to) +
             ": not all of its tables could be read. Nothing was written.");
  if (d.protection != Protection::kNotProtected) Refuse(run, ProtectionSentence(d, d.protection));
  // Emulators that take the geometry an image records (a VHD footer, a
  // VMDK descriptor) would go on reading the moved tables in the old one.
  const DiskGeometry& recorded = host.recordedGeometry;
  // The recorded cylinders are capped at 1024 before they are compared, so a record of 2080/16/63
  // agrees with a move to 1024/16/63.
  if (host.geometryRecord != nullptr &&
      (recorded.heads != run.to.heads || recorded.sectorsPerTrack != run.to.sectorsPerTrack ||
       std::min<uint16_t>(recorded.cylinders, 1024) != run.to.cylinders))
    Refuse(run, std::string("Its geometry is recorded in ") + host.geometryRecord->noun + " as " +
                    Text(recorded) +
                    ", which emulators take and QUELM does not rewrite; "
                    "convert it with qemu-img convert -O raw IMAGE COPY.img and move the copy.");
  if (!GuardAllows(p, plan))
    Refuse(run,
           "The write guard refuses the new tables: they would not keep every partition "
           "and drive where it is.");
  for (const RetargetWrite& w : plan.writes) {
    if ((w.kind == RetargetWrite::Kind::kBootSector ||
         w.kind == RetargetWrite::Kind::kBackupBootSector) &&
        !BootSectorWriteAllowed(p, run.sectors, w))
      Refuse(run, "The boot sector at sector " + std::to_string(w.sector) +
                      " is not one of a partition or drive of the disk.");
  }
  const bool anyChange = std::any_of(plan.writes.begin(), plan.writes.end(),
                                     [](const RetargetWrite& w) { return w.changed; });
  // Only a real change needs a writable disk: a read-only one already in the new geometry still
  // ends with 0.
  if (anyChange && host.readOnly)
    Stop(run, kExitIoError,
         DiskName(run) + " is open read-only, so it cannot be moved to " + Text(run.to) +
             ". Nothing was written.");
  for (const RetargetWrite& w : plan.writes) {
    if (w.changed && !WriteOne(run, w))
      Stop(run, kExitIoError,
           DiskName(run) + ": sector " + std::to_string(w.sector) +
               " could not be written; the move to " + Text(run.to) + " is not complete.");
  }
  const std::string counts =
      std::to_string(plan.entriesChanged) +
      (plan.entriesChanged == 1 ? " table entry and " : " table entries and ") +
      std::to_string(plan.bootSectorsChanged) +
      (plan.bootSectorsChanged == 1 ? " boot sector" : " boot sectors");
  const std::string line = run.dryRun ? "dry run: " + DiskName(run) + " would get the geometry " +
                                            Text(run.to) + ": " + counts + " would change."
                                      : "Disk 1 (\"" + host.path + "\") now has the geometry " +
                                            Text(run.to) + ": " + counts + " changed.";
  std::puts(line.c_str());
  // Stop() flushes stderr alone, so the line is pushed out here before the process ends.
  std::fflush(stdout);
  if (run.status) ShowStatus(run);
  Stop(run, 0, "");
}

}  // namespace quelm
