#include "disk/disk_reader.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>

#include "disk/disk_access.h"
#include "disk/drive_letters.h"
#include "disk/master_boot_code.h"
#include "formats/extended_chain.h"
#include "state/units.h"

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;
constexpr uint16_t kRemoteDeviceBit = 0x1000;
constexpr uint8_t kVolumeLabelAttribute = 0x08;
constexpr char kRemoteLabel[] = "* Remote * ";
constexpr size_t kVolumeLabelLength = 11;
constexpr size_t kFileSystemTypeLength = 8;
constexpr int kMaxCylinders = 1024;

uint8_t DosDriveNumber(char letter) { return static_cast<uint8_t>(letter - 0x40); }

bool IsDriveLetter(char letter) { return letter >= 'C' && letter <= 'Z'; }

char HandOutLetter(Program& p) { return HandOutDriveLetter(&p.model.nextDriveLetter); }

void SetLabel(char* destination, size_t capacity, const char* text) {
  size_t i = 0;
  for (; i + 1 < capacity && text[i] != '\0'; ++i) destination[i] = text[i];
  destination[i] = '\0';
}

// Labels of a drive DOS has said it can access.
void FillAccessibleLabels(Program& p, PartitionRecord& r) {
  std::memset(r.volumeLabel, 0, sizeof(r.volumeLabel));
  std::memset(r.fileSystemLabel, 0, sizeof(r.fileSystemLabel));
  GetVolumeLabel(p, r.driveLetter, r.volumeLabel);
  char type[kFileSystemTypeLength];
  if (GetFileSystemType(p, r.driveLetter, type)) {
    size_t length = kFileSystemTypeLength;
    while (length > 0 && type[length - 1] == ' ') --length;
    std::memcpy(r.fileSystemLabel, type, length);
    r.fileSystemLabel[length] = '\0';
  } else {
    SetLabel(r.fileSystemLabel, sizeof(r.fileSystemLabel),
             r.sectorCount > kSmallFatLimit ? "FAT16   " : "FAT12   ");
  }
}

// Labels of a drive DOS knows; "UNKNOWN " for one it does not.
void FillLabels(Program& p, PartitionRecord& r) {
  if (IsDriveAccessible(p, r.driveLetter)) {
    FillAccessibleLabels(p, r);
    return;
  }
  r.volumeLabel[0] = '\0';
  SetLabel(r.fileSystemLabel, sizeof(r.fileSystemLabel), kUnknownFileSystem);
}

// Asked for every drive, also one without a letter: DOS answers a blank
// (drive number E0h) with an error and leaves DX at 0.
void MarkRemote(Program& p, PartitionRecord& r) {
  uint16_t dx = 0;
  p.platform.IsBlockDeviceRemote(DosDriveNumber(r.driveLetter), &dx);
  if (dx & kRemoteDeviceBit) SetLabel(r.volumeLabel, sizeof(r.volumeLabel), kRemoteLabel);
}

void Protect(DiskRecord& d, Protection why) {
  if (d.protection == Protection::kNotProtected) d.protection = why;
}

// The disk's sector numbers are what DOS and Linux follow; the CHS bytes
// are only trusted where they say the same. An entry another tool wrote
// with another geometry (or capped past cylinder 1023) is placed by its
// relative sectors, counted from `base`, the sector of its boot record.
void DecodeAsStored(const DiskRecord& d, const uint8_t* entry, uint64_t base, PartitionRecord* r) {
  DecodePartitionEntry(entry, r);
  std::memcpy(r->entryAsRead.data(), entry, kPartitionEntrySize);
  r->entryRead = 1;
  const PartitionEntry e = ReadPartitionEntry(entry);
  if (e.systemId == kSystemIdEmpty || e.sectorCount == 0) return;
  if (EntryChsAgrees(e, base, d.heads, d.sectorsPerTrack, false)) return;
  if (d.heads == 0 || d.sectorsPerTrack == 0) return;
  const uint64_t first = base + e.relativeSectors;
  const ChsAddress start = ChsOfSector(first, d.heads, d.sectorsPerTrack);
  const ChsAddress end = ChsOfSector(first + e.sectorCount - 1, d.heads, d.sectorsPerTrack);
  r->startCylinder = static_cast<uint16_t>(std::min<uint32_t>(start.cylinder, 0xFFFF));
  r->startHead = start.head;
  r->startSector = start.sector;
  r->endCylinder = static_cast<uint16_t>(std::min<uint32_t>(end.cylinder, 0xFFFF));
  r->endHead = end.head;
  r->endSector = end.sector;
}

// The sectors a partition or drive holds, for the checks of every later
// write; the extended partition itself is a container, not an area.
void NoteArea(DiskRecord& d, const PartitionRecord& r, uint64_t base) {
  if (r.systemId == kSystemIdEmpty || r.sectorCount == 0) return;
  ReadLayout& l = d.readLayout;
  if (l.areaCount == kMaxReadAreas) return;
  l.areas[l.areaCount++] = {base + r.relativeSectors, r.sectorCount};
}

// A layout whose partitions share sectors, or whose drives or boot records
// lie outside the extended partition or inside a drive, cannot be pictured
// in whole cylinders: it is shown and left alone.
void CheckLayout(DiskRecord& d) {
  const ReadLayout& l = d.readLayout;
  for (int a = 0; a < l.areaCount; ++a)
    if (AreaHolds(l.areas[a], 0)) Protect(d, Protection::kOverlap);
  for (int a = 0; a < l.areaCount; ++a)
    for (int b = a + 1; b < l.areaCount; ++b)
      if (AreasOverlap(l.areas[a], l.areas[b])) Protect(d, Protection::kOverlap);
  for (int r = 0; r < l.bootRecordCount; ++r)
    for (int a = 0; a < l.areaCount; ++a)
      if (AreaHolds(l.areas[a], l.bootRecords[r])) Protect(d, Protection::kOverlap);
  const PartitionRecord* e = FirstExtended(d);
  if (e == nullptr) return;
  const SectorArea extended{e->relativeSectors, e->sectorCount};
  for (int r = 0; r < l.bootRecordCount; ++r)
    if (!AreaHolds(extended, l.bootRecords[r])) Protect(d, Protection::kOverlap);
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& drive = d.logical[i];
    if (drive.systemId == kSystemIdEmpty || drive.sectorCount == 0) continue;
    const uint64_t first = BootRecordSectorOf(d, drive) + drive.relativeSectors;
    if (first < extended.first || first + drive.sectorCount > extended.first + extended.count)
      Protect(d, Protection::kOverlap);
  }
}

// Boot loaders live between the master boot record and the first
// partition on disks other tools laid out. When those sectors would be
// offered (the first partition starts past cylinder 0) and one of them
// holds anything but zeros (or the track test's own bytes), they are kept.
// At most the first kGapSectorsLooked sectors are looked at: what lies
// further out is no boot loader's.
constexpr uint64_t kGapSectorsLooked = 4096;
constexpr size_t kOwnBootCode = 440;
constexpr uint8_t kTestPattern = 0xF6;

bool HoldsNothing(const Sector& s) {
  bool zeros = true, pattern = true;
  for (uint8_t b : s) {
    zeros = zeros && b == 0;
    pattern = pattern && b == kTestPattern;
  }
  return zeros || pattern;
}

void KeepBootLoaderGap(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  d.keptBefore = 0;
  if (std::memcmp(d.bootRecord.bytes.data(), MasterBootCodeImage().data(), kOwnBootCode) == 0)
    return;
  uint64_t first = 0;
  for (const PartitionRecord& r : d.primary)
    if (r.systemId != kSystemIdEmpty && r.sectorCount != 0 &&
        (first == 0 || r.relativeSectors < first))
      first = r.relativeSectors;
  const uint64_t perCylinder = SectorsPerCylinder(d);
  if (first == 0 || perCylinder == 0 || first < perCylinder) return;
  const Sector saved = p.model.sectorBuffer;
  const uint64_t end = std::min(first, kGapSectorsLooked);
  for (uint64_t sector = 1; sector < end; ++sector) {
    const ChsAddress at = ChsOfSector(sector, d.heads, d.sectorsPerTrack);
    if (!ReadSector(p, static_cast<uint16_t>(at.cylinder), g, at.head, at.sector)) break;
    if (!HoldsNothing(p.model.sectorBuffer)) {
      d.keptBefore = first;
      break;
    }
  }
  p.model.sectorBuffer = saved;
}

// Pass 1 for one disk: the master boot record in sectorBuffer into the
// primary slots, their DOS partitions not lettered yet.
void ReadPrimarySlots(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  if (HasBootSignature(p.model.sectorBuffer.data())) {
    d.bootRecord.bytes = p.model.sectorBuffer;
  } else {
    // The program's boot code and an empty table, under the disk signature
    // the disk already holds.
    d.bootRecord.bytes = MasterBootCodeImage();
    std::memcpy(d.bootRecord.bytes.data() + kDiskSignatureOffset,
                p.model.sectorBuffer.data() + kDiskSignatureOffset,
                kDiskSignatureEnd - kDiskSignatureOffset);
  }
  d.protection = Protection::kNotProtected;
  d.readLayout = ReadLayout{};
  // Another kind of label, or a file system on the whole disk, may leave
  // sector 0 looking like a DOS table (a hybrid MBR, an isohybrid image) or
  // like none at all: the disk is shown as it reads and never written.
  const std::string foreign = p.platform.ForeignContents(static_cast<uint8_t>(kFirstFixedDisk + g));
  std::memset(d.foreignContents, 0, sizeof d.foreignContents);
  if (!foreign.empty()) {
    d.protection = Protection::kForeignContents;
    std::memcpy(d.foreignContents, foreign.data(),
                std::min(foreign.size(), sizeof d.foreignContents - 1));
  }
  for (int slot = 0; slot < kPrimarySlots; ++slot) {
    PartitionRecord& r = d.primary[slot];
    DecodeAsStored(d, TableEntry(d.bootRecord.bytes.data(), slot), 0, &r);
    if (r.systemId != kSystemIdExtended) NoteArea(d, r, 0);
    r.mbytes = SectorsToMbytes(r.sectorCount);
    r.percent = MbytePercent(r.mbytes, d.totalMbytes);
    r.changed = 0;
    if (IsDosSystemId(r.systemId)) r.driveLetter = ' ';
  }
}

int CountDriveEntries(const Sector& record) {
  int count = 0;
  for (int i = 0; i < kTableEntries; ++i)
    if (IsDriveEntry(TableEntry(record.data(), i))) ++count;
  return count;
}

// Pass 2 for one disk: walks the chain of extended boot records where their
// links point by relative sectors (counted from the extended partition's
// first sector), as DOS and Linux follow it. The walk stops at the 23rd
// drive, at a record already read, or at one past what the BIOS can
// address; each of those leaves drives the model cannot hold, so the disk
// is protected from changes. A link past the disk is read like any other:
// the read fails and the disk is not written. False when a sector could not
// be read.
bool ReadLogicalChain(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  const PartitionRecord* extended = FirstExtended(d);
  if (extended == nullptr) return true;
  for (PartitionRecord& r : d.logical) r = PartitionRecord{};
  const uint64_t base = extended->relativeSectors;
  if (base == 0) {
    // An extended partition that starts on the master boot record.
    Protect(d, Protection::kOverlap);
    return true;
  }
  ReadLayout& layout = d.readLayout;
  uint8_t record = 0;
  bool allRead = true;
  bool beyondReach = false;
  const auto read = [&](uint64_t sector, Sector* out) {
    const ChsAddress at = ChsOfSector(sector, d.heads, d.sectorsPerTrack);
    if (at.cylinder >= kMaxCylinders) {
      beyondReach = true;
      return false;
    }
    layout.recordDrive[layout.bootRecordCount] = kNone;
    layout.bootRecords[layout.bootRecordCount++] = sector;
    if (!ReadSector(p, static_cast<uint16_t>(at.cylinder), g, at.head, at.sector)) {
      allRead = false;
      return false;
    }
    *out = p.model.sectorBuffer;
    return true;
  };
  const auto visit = [&](const ChainStep& step) {
    // The drive's own sectors are read in between, and a drive need not
    // start right after its record: the link is taken from the record.
    const Sector& ebr = *step.bytes;
    layout.recordBytes[step.index] = ebr;
    p.model.sectorBuffer = ebr;
    // An unsigned record holds no drive, whatever its bytes say.
    if (HasBootSignature(ebr.data()) && CountDriveEntries(ebr) > 1)
      Protect(d, Protection::kSharedRecord);
    allRead = ReadLogicalDrive(p, record, g, step.sector) && allRead;
    PartitionRecord& drive = d.logical[record];
    if (!HasBootSignature(ebr.data()) && step.linkSlot >= 0)
      Protect(d, Protection::kUnsignedRecord);
    if (drive.systemId != 0) {
      NoteArea(d, drive, step.sector);
      layout.recordDrive[step.index] = record;
    }
    if (step.linkSlot < 0) return true;
    if (drive.systemId != 0 && ++record == kMaxLogicalDrives) {
      Protect(d, Protection::kTooManyDrives);
      return false;
    }
    return true;
  };
  switch (WalkExtendedChain(base, kMaxChainRecords, read, visit)) {
    case ChainEnd::kLoops:
      Protect(d, Protection::kChainLoops);
      break;
    case ChainEnd::kTooLong:
      Protect(d, Protection::kTooManyDrives);
      break;
    case ChainEnd::kUnreadable:
      if (beyondReach) Protect(d, Protection::kBeyondReach);
      break;
    case ChainEnd::kEnd:
    case ChainEnd::kStopped:
      break;
  }
  return allRead;
}

// True when `count` sectors from `first` are whole cylinders, as every
// entry the program makes: their size is then shown by cylinders, and
// otherwise (another tool's 1 MiB alignment) by their sectors, so that a
// drive is never shown larger by the cylinders it only touches.
bool FillsWholeCylinders(const DiskRecord& d, uint64_t first, uint64_t count) {
  const uint64_t perCylinder = SectorsPerCylinder(d);
  return perCylinder != 0 && first % perCylinder == 0 && (first + count) % perCylinder == 0;
}

// One drive entry of an extended boot record into `r`: sizes, letter,
// labels. The drive's first sector is read only to learn whether the disk
// can be read there; its content is not used. The record is read again at
// the end, as the link search of the caller expects it in sectorBuffer.
// False when a sector could not be read.
bool ReadDriveEntry(Program& p, const uint8_t* entry, uint8_t disk, uint64_t recordSector,
                    PartitionRecord& r) {
  DiskRecord& d = p.model.disks[disk];
  if (recordSector == kRecordSectorUnknown) {
    DecodePartitionEntry(entry, &r);
  } else {
    DecodeAsStored(d, entry, recordSector, &r);
    if (recordSector != static_cast<uint64_t>(r.startCylinder) * SectorsPerCylinder(d))
      r.bootRecordSector = static_cast<uint32_t>(recordSector);
  }
  const PartitionRecord* extended = FirstExtended(d);
  const uint64_t record =
      recordSector == kRecordSectorUnknown ? BootRecordSectorOf(d, r) : recordSector;
  if (extended == nullptr ||
      (FillsWholeCylinders(d, record, r.relativeSectors + uint64_t{r.sectorCount}) &&
       FillsWholeCylinders(d, extended->relativeSectors, extended->sectorCount))) {
    r.mbytes = CylindersToMbytes(p.model, CylinderSpan(r), disk);
    r.percent = CylinderPercent(CylinderSpan(r), extended ? CylinderSpan(*extended) : 0);
  } else {
    r.mbytes = SectorsToMbytes(r.sectorCount);
    r.percent = SectorPercent(r.sectorCount, extended->sectorCount);
  }
  r.driveLetter = IsDosSystemId(r.systemId) ? HandOutLetter(p) : ' ';
  // A drive past cylinder 1023 cannot be named to the BIOS at all.
  const bool reachable = r.startCylinder < kMaxCylinders;
  bool allRead = true;
  if (reachable) allRead = ReadSector(p, r.startCylinder, disk, r.startHead, r.startSector);
  FillLabels(p, r);
  MarkRemote(p, r);
  if (reachable) allRead = ReadSector(p, r.startCylinder, disk, 0, 1) && allRead;
  return allRead;
}

// The disks read in the order of the drive letters: each disk's master boot
// record as pass 1 comes to it, its chain in pass 2, and each partition's
// labels as soon as it has its letter. A master boot record that cannot be
// read ends the reading.
class ReadingSteps : public DriveLetterSteps {
 public:
  explicit ReadingSteps(Program& p) : p_(p) {}

  // False when a sector could not be read.
  bool allRead() const { return allRead_; }

  bool PrimarySlots(int disk, LetterSlots* slots) override {
    const uint8_t g = static_cast<uint8_t>(disk);
    p_.model.currentDisk = g;
    if (!ReadSector(p_, 0, g, 0, 1)) {
      allRead_ = false;
      return false;
    }
    ReadPrimarySlots(p_, g);
    KeepBootLoaderGap(p_, g);
    for (int slot = 0; slot < kPrimarySlots; ++slot) {
      const PartitionRecord& r = p_.model.disks[g].primary[slot];
      (*slots)[slot] = {r.systemId, r.bootIndicator};
    }
    return true;
  }

  void LetterPartition(int disk, int slot) override {
    p_.model.disks[disk].primary[slot].driveLetter = HandOutLetter(p_);
    FillPartitionLabels(p_, static_cast<uint8_t>(disk), static_cast<uint8_t>(slot));
  }

  void LetterLogicalDrives(int disk) override {
    const uint8_t g = static_cast<uint8_t>(disk);
    p_.model.currentDisk = g;
    if (!ReadSector(p_, 0, g, 0, 1)) {
      allRead_ = false;
      return;
    }
    allRead_ = ReadLogicalChain(p_, g) && allRead_;
    CheckLayout(p_.model.disks[g]);
  }

 private:
  Program& p_;
  bool allRead_ = true;
};

// A sector DOS could not read while it named the drives or read their
// labels (or a partition it found running past the disk's end) leaves what
// it said about that disk incomplete: a label missing for that reason would
// let the delete screens accept an empty answer for a labelled drive. The
// disk is then treated as one the BIOS failed to read.
void MarkDisksDosCouldNotRead(Program& p) {
  for (uint8_t g = 0; g < p.model.diskCount && g < kMaxDisks; ++g)
    if (p.platform.DiskReadFailed(static_cast<uint8_t>(kFirstFixedDisk + g)))
      p.model.disks[g].diskUsable = 0;
}

}  // namespace

bool ReadDiskGeometry(Program& p) {
  p.model.diskCount = 0;
  for (DiskRecord& d : p.model.disks) {
    d.sectorsPerTrack = 0;
    d.cylinders = 0;
    d.totalMbytes = 0;
    d.heads = 0;
  }
  DiskRegisters regs;
  if (!GetDriveParameters(p, kFirstFixedDisk, &regs)) {
    p.flags.restoreVideoOnExit = 0;
    return false;
  }
  for (uint8_t i = 0; i < p.model.diskCount; ++i) {
    if (!GetDriveParameters(p, static_cast<uint8_t>(kFirstFixedDisk + i), &regs)) {
      p.model.disks[i].diskUsable = 0;
      return false;
    }
    DiskRecord& d = p.model.disks[i];
    const ChsGeometry g = GeometryOfParameters(regs);
    d.sectorsPerTrack = g.sectorsPerTrack;
    d.heads = g.heads;
    d.cylinders = static_cast<uint16_t>(g.cylinders);
    d.totalMbytes = CylindersToMbytes(p.model, d.cylinders, i);
  }
  return true;
}

bool ReadAllDisks(Program& p) {
  DiskModel& m = p.model;
  ReadingSteps steps(p);
  if (!WalkDriveLetters(m.diskCount, &m.nextDriveLetter, steps)) {
    // The disk whose master boot record failed and the later ones were
    // never read: writing a table to one of them would overwrite partitions
    // that the model does not know.
    for (uint8_t later = m.currentDisk; later < m.diskCount; ++later) m.disks[later].diskUsable = 0;
  }
  MarkDisksDosCouldNotRead(p);
  return steps.allRead();
}

void FillPartitionLabels(Program& p, uint8_t disk, uint8_t slot) {
  assert(disk < kMaxDisks && slot < kPrimarySlots);
  FillLabels(p, p.model.disks[disk].primary[slot]);
}

// Every drive entry is read in turn and a later one overwrites an earlier
// one in the same record; each DOS entry takes a letter, as DOS gives one to
// each, so the letters of the later drives stay those DOS uses.
bool ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk) {
  return ReadLogicalDrive(p, record, disk, kRecordSectorUnknown);
}

bool ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk, uint64_t recordSector) {
  assert(disk < kMaxDisks && record < kMaxLogicalDrives);
  const Sector ebr = p.model.sectorBuffer;
  if (!HasBootSignature(ebr.data())) return true;
  PartitionRecord& r = p.model.disks[disk].logical[record];
  bool allRead = true;
  for (int i = 0; i < kTableEntries; ++i) {
    const uint8_t* entry = TableEntry(ebr.data(), i);
    if (!IsDriveEntry(entry)) continue;
    allRead = ReadDriveEntry(p, entry, disk, recordSector, r) && allRead;
  }
  return allRead;
}

bool GetFileSystemType(Program& p, char letter, char* type) {
  MediaIdBlock block;
  block.infoLevel = 0;
  if (!p.platform.GetMediaId(DosDriveNumber(letter), &block)) return false;
  std::memcpy(type, block.fileSystemType, kFileSystemTypeLength);
  return true;
}

// DOS returns the label as a file name, NAME.EXT; the label is the name
// and extension run together.
void GetVolumeLabel(Program& p, char letter, char* destination) {
  std::memset(destination, 0, kVolumeLabelLength + 1);
  std::string path(1, letter);
  path += ":\\????????.???";
  std::string name;
  if (!p.platform.FindFirst(path, kVolumeLabelAttribute, &name)) return;
  size_t out = 0;
  for (char c : name) {
    if (c == '\0' || out == kVolumeLabelLength) break;
    if (c == '.') continue;
    destination[out++] = c;
  }
}

// The carry is not looked at: a failed request leaves the flag 0.
bool IsDriveAccessible(Program& p, char letter) {
  if (!IsDriveLetter(letter)) return false;
  AccessFlagBlock block;
  block.accessFlag = 0;
  p.platform.GetAccessFlag(DosDriveNumber(letter), &block);
  return block.accessFlag != 0;
}

}  // namespace quelm
