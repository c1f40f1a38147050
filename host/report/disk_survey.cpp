/*
 * Builds the whole survey in one go: the constructor puts a Program on a host platform with a mute
 * screen, has it read geometry and tables, then adds the host's description of each disk and its
 * free ranges. Describe appends to surveyed_ and FindFreeSpace fills in that same element by
 * index, so they must run in that order, disk by disk. The free-space listings share the model's
 * currentDisk and freeSpace, so each result is copied out before the next listing. The sector
 * readers bypass the program and go straight to the host disks.
 */
#include "host/report/disk_survey.h"

#include <algorithm>

#include "disk/disk_reader.h"
#include "host/base/bios_geometry.h"
#include "space/free_space.h"
#include "space/partition_maker.h"

namespace quelm {

// Nothing of the survey is ever shown, and it asks for no key: a read error
// would only clear this screen.
class DiskSurvey::SilentScreen : public VideoBios, public DosKeyboard {
 public:
  VideoModeInfo GetVideoMode() override { return {}; }
  void SetVideoMode(uint8_t) override {}
  void SelectPage(uint8_t) override {}
  void SetCursor(uint8_t, uint8_t, uint8_t) override {}
  // A space with attribute 7, as a blank text screen would hold.
  uint16_t ReadCharAndAttribute(uint8_t) override { return 0x0720; }
  void WriteCharAndAttribute(uint8_t, uint8_t, uint8_t, uint16_t) override {}
  void ScrollUp(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) override {}
  void SoundTone(uint16_t, uint16_t) override {}
  // Key reads answer Esc at once, so a prompt reached during the survey cannot wait for a person.
  uint8_t FlushAndReadKey() override { return kEsc; }
  uint8_t ReadKeyNoEcho() override { return kEsc; }
  uint8_t ConsoleInputNoEcho() override { return kEsc; }

 private:
  static constexpr uint8_t kEsc = 0x1B;
};

namespace {

// Copies the filled records among the first `count`, in their order; a record of zero cylinders is
// an unused one.
std::vector<FreeRange> UsedRanges(const Program& p, int count) {
  std::vector<FreeRange> out;
  for (int i = 0; i < count; ++i) {
    const FreeSpaceRecord& f = p.model.freeSpace[i];
    if (f.sizeCylinders == 0) continue;
    out.push_back({f.startCylinder, f.endCylinder, f.sizeCylinders, f.mbytes, f.percent});
  }
  return out;
}

}  // namespace

// A logical drive's relative sectors count from its own boot record: a record at sector 1008 with
// 63 relative sectors gives 1071.
uint64_t LogicalDriveStart(const DiskRecord& d, const PartitionRecord& r) {
  return BootRecordSectorOf(d, r) + r.relativeSectors;
}

DiskSurvey::DiskSurvey(HostDisks& disks, const std::vector<DiskSpec>& specs)
    : hostDisks_(disks), screen_(std::make_unique<SilentScreen>()) {
  // Each object is handed the ones made before it. The members are declared in the same order, so
  // the program is destroyed first and the screen last.
  drives_ = std::make_unique<HostDosDrives>(disks);
  platform_ = std::make_unique<HostPlatform>(disks, *drives_, *screen_, *screen_,
                                             HostConsoleHooks{}, HostDosSettings{});
  program_ = std::make_unique<Program>(*platform_);
  Program& p = *program_;
  for (DiskRecord& d : p.model.disks) d.diskUsable = 1;
  // Tables are read only once the geometry is known; if that fails, the disks are still described
  // below.
  if (ReadDiskGeometry(p)) ReadAllDisks(p);
  for (int i = 0; i < disks.DiskCount() && i < static_cast<int>(specs.size()); ++i) {
    Describe(i, specs[static_cast<size_t>(i)]);
    // The host may have more disks than the model took in; those get a description but no ranges.
    if (i < p.model.diskCount) FindFreeSpace(i);
  }
  // FindFreeSpace moves the current disk, so the model is put back on the first one.
  p.model.currentDisk = 0;
}

// Defined here because unique_ptr needs the complete SilentScreen to delete it, and the header
// only declares that class.
DiskSurvey::~DiskSurvey() = default;

bool DiskSurvey::ReadSector(int disk, uint64_t lba, Sector* out) const {
  return hostDisks_.ReadLba(disk, lba, out->data());
}

bool DiskSurvey::ReadSectors(int disk, uint64_t lba, uint32_t count, uint8_t* out) const {
  return hostDisks_.ReadLbaRun(disk, lba, count, out);
}

bool DiskSurvey::ReadsAsZeros(int disk, uint64_t lba) const {
  return hostDisks_.ReadsAsZeros(disk, lba, 1);
}

void DiskSurvey::Describe(int disk, const DiskSpec& spec) {
  const HostDisk& h = hostDisks_.disks()[static_cast<size_t>(disk)];
  SurveyedDisk s;
  s.path = h.path;
  s.kind = h.blockDevice ? "block-device" : h.format->kind;
  s.sectors = h.diskSectors;
  s.damage = h.damage;
  s.source = h.geometrySource;
  s.optionGiven = spec.geometryGiven;
  s.option = spec.geometry;
  s.record = h.geometryRecord;
  s.recorded = h.recordedGeometry;
  s.translation = BiosGeometryOfSize(h.diskSectors);
  for (const ReadFailure& f : h.failedReads) {
    // Only the furthest such sector is kept: entries failing at 5000 and 9000 leave 9000.
    if (f.kind == ReadFailure::Kind::kEntryPastImage)
      s.tableEnd = std::max(s.tableEnd, f.lba);
    else
      s.otherReadsFailed = true;
  }
  const DiskContents& contents = hostDisks_.Contents(disk);
  s.foreignContents = contents.Description();
  s.partitionTable = contents.PartitionTable();
  // Each type once: a FAT boot sector, say, has three marks.
  for (const DiskSignature& sig : contents.signatures)
    if (!sig.table && std::find(s.signatureTypes.begin(), s.signatureTypes.end(), sig.type) ==
                          s.signatureTypes.end())
      s.signatureTypes.push_back(sig.type);
  s.ataGiven = h.ataGiven;
  s.ata = h.ataGeometry;
  s.ataModel = h.ataModel;
  s.firstSectorRead = ReadSector(disk, 0, &s.firstSector);
  if (s.firstSectorRead)
    s.tableGiven = GeometryFromTable(s.firstSector.data(), &s.tableHeads, &s.tableSectorsPerTrack);
  // No disk is skipped before this, so the element's index equals `disk`.
  surveyed_.push_back(s);
}

// The screens refuse every creation on a disk they cannot read whole or
// would not change; elsewhere they choose among these ranges.
void DiskSurvey::FindFreeSpace(int disk) {
  Program& p = *program_;
  SurveyedDisk& s = surveyed_[static_cast<size_t>(disk)];
  const DiskRecord& d = p.model.disks[static_cast<size_t>(disk)];
  if (!d.diskUsable || d.protection != Protection::kNotProtected || SectorsPerCylinder(d) == 0)
    return;
  // The listings take no disk argument: they work on the current one.
  p.model.currentDisk = static_cast<uint8_t>(disk);
  ListPartitionSpace(p, PartitionType::kPrimaryDos);
  s.partitionSpace = UsedRanges(p, kPartitionSpaceRecords);
  // Without an extended partition logicalDriveSpace stays empty.
  if (FirstExtended(d) == nullptr) return;
  ListLogicalDriveSpace(p);
  s.logicalDriveSpace = UsedRanges(p, kFreeSpaceRecords);
}

}  // namespace quelm
