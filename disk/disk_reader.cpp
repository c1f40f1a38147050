#include "disk/disk_reader.h"

#include <bitset>
#include <cassert>
#include <cstring>
#include <string>

#include "disk/disk_access.h"
#include "disk/master_boot_code.h"
#include "space/units.h"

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

// The next letter, or a blank once the letters past Z would be needed.
char HandOutLetter(Program& p) {
  if (p.model.nextDriveLetter > 'Z') return ' ';
  return p.model.nextDriveLetter++;
}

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

// Pass 1 for one disk: the master boot record into the primary slots, and
// the disk's first letter for its active (else first) DOS partition.
void ReadPrimarySlots(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  if (HasBootSignature(p.model.sectorBuffer.data())) {
    d.bootRecord.bytes = p.model.sectorBuffer;
  } else {
    d.bootRecord.bytes = MasterBootCodeImage();
  }
  for (int slot = 0; slot < kPrimarySlots; ++slot) {
    PartitionRecord& r = d.primary[slot];
    DecodePartitionEntry(TableEntry(d.bootRecord.bytes.data(), slot), &r);
    r.mbytes = SectorsToMbytes(r.sectorCount);
    r.percent = MbytePercent(r.mbytes, d.totalMbytes);
    r.changed = 0;
  }
  int chosen = -1;
  bool activeSeen = false;
  for (int slot = 0; slot < kPrimarySlots; ++slot) {
    PartitionRecord& r = d.primary[slot];
    if (!IsDosSystemId(r.systemId)) continue;
    r.driveLetter = ' ';
    const bool active = IsActive(r);
    if (chosen < 0 || (active && !activeSeen)) chosen = slot;
    activeSeen = activeSeen || active;
  }
  if (chosen < 0) return;
  d.primary[chosen].driveLetter = HandOutLetter(p);
  FillPartitionLabels(p, g, static_cast<uint8_t>(chosen));
}

// The cylinder of the next extended boot record, from the first link entry
// of the record (the signature is not required for the link).
bool FindLink(const Sector& record, uint16_t* cylinder) {
  for (int i = 0; i < kTableEntries; ++i) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(record.data(), i));
    if (e.systemId != kSystemIdExtended) continue;
    *cylinder = UnpackCylinder(e.startSectorCylinder, e.startCylinderLow);
    return true;
  }
  return false;
}

// Pass 2 for one disk: walks the chain of extended boot records. The walk
// stops at the 23rd drive, at a link to cylinder 0 (that is the master boot
// record, whose partitions are no logical drives), or back to a record
// already read, so no disk can make it run on for ever. A link past the
// disk is read like any other: the read fails and the disk is not written.
void ReadLogicalChain(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  const PartitionRecord* extended = FirstExtended(d);
  if (extended == nullptr) return;
  for (PartitionRecord& r : d.logical) r = PartitionRecord{};
  std::bitset<kMaxCylinders> visited;
  uint16_t chain = extended->startCylinder;
  uint8_t record = 0;
  while (chain != 0 && chain < kMaxCylinders && !visited[chain]) {
    visited[chain] = true;
    if (!ReadSector(p, chain, g, 0, 1)) return;
    // The drive's own sectors are read in between, and a drive need not
    // start on its record's cylinder: the link is taken from the record.
    const Sector ebr = p.model.sectorBuffer;
    ReadLogicalDrive(p, record, g);
    if (!FindLink(ebr, &chain)) return;
    if (d.logical[record].systemId != 0 && ++record == kMaxLogicalDrives) return;
  }
}

// Pass 3 for one disk: its remaining DOS partitions, active ones first.
void LetterRemainingPartitions(Program& p, uint8_t g) {
  DiskRecord& d = p.model.disks[g];
  for (int activePass = 1; activePass >= 0; --activePass) {
    for (uint8_t slot = 0; slot < kPrimarySlots; ++slot) {
      PartitionRecord& r = d.primary[slot];
      const bool active = IsActive(r);
      if (!IsDosSystemId(r.systemId) || r.driveLetter != ' ' || active != (activePass == 1))
        continue;
      r.driveLetter = HandOutLetter(p);
      FillPartitionLabels(p, g, slot);
    }
  }
}

// One drive entry of an extended boot record into `r`: sizes, letter,
// labels. The drive's first sector is read only to learn whether the disk
// can be read there; its content is not used. The record is read again at
// the end, as the link search of the caller expects it in sectorBuffer.
void ReadDriveEntry(Program& p, const uint8_t* entry, uint8_t disk, PartitionRecord& r) {
  DiskRecord& d = p.model.disks[disk];
  DecodePartitionEntry(entry, &r);
  const PartitionRecord* extended = FirstExtended(d);
  r.mbytes = CylindersToMbytes(p.model, CylinderSpan(r), disk);
  r.percent = CylinderPercent(CylinderSpan(r), extended ? CylinderSpan(*extended) : 0);
  r.driveLetter = IsDosSystemId(r.systemId) ? HandOutLetter(p) : ' ';
  ReadSector(p, r.startCylinder, disk, r.startHead, r.startSector);
  FillLabels(p, r);
  MarkRemote(p, r);
  ReadSector(p, r.startCylinder, disk, 0, 1);
}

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
    d.sectorsPerTrack = regs.cl & 0x3F;
    d.heads = static_cast<uint16_t>(regs.dh + 1);
    d.cylinders = static_cast<uint16_t>(UnpackCylinder(regs.cl, regs.ch) + 1);
    d.totalMbytes = CylindersToMbytes(p.model, d.cylinders, i);
  }
  return true;
}

void ReadAllDisks(Program& p) {
  DiskModel& m = p.model;
  m.nextDriveLetter = 'C';
  for (uint8_t g = 0; g < m.diskCount; ++g) {
    m.currentDisk = g;
    if (!ReadSector(p, 0, g, 0, 1)) {
      // The later disks were never read: writing a table to one of them
      // would overwrite partitions that the model does not know.
      for (uint8_t later = g; later < m.diskCount; ++later) m.disks[later].diskUsable = 0;
      MarkDisksDosCouldNotRead(p);
      return;
    }
    ReadPrimarySlots(p, g);
  }
  for (uint8_t g = 0; g < m.diskCount; ++g) {
    m.currentDisk = g;
    if (!ReadSector(p, 0, g, 0, 1)) continue;
    ReadLogicalChain(p, g);
  }
  for (uint8_t g = 0; g < m.diskCount; ++g) LetterRemainingPartitions(p, g);
  MarkDisksDosCouldNotRead(p);
}

void FillPartitionLabels(Program& p, uint8_t disk, uint8_t slot) {
  assert(disk < kMaxDisks && slot < kPrimarySlots);
  FillLabels(p, p.model.disks[disk].primary[slot]);
}

// Every drive entry is read in turn and a later one overwrites an earlier
// one in the same record; each DOS entry takes a letter, as DOS gives one to
// each, so the letters of the later drives stay those DOS uses.
void ReadLogicalDrive(Program& p, uint8_t record, uint8_t disk) {
  assert(disk < kMaxDisks && record < kMaxLogicalDrives);
  const Sector ebr = p.model.sectorBuffer;
  if (!HasBootSignature(ebr.data())) return;
  PartitionRecord& r = p.model.disks[disk].logical[record];
  for (int i = 0; i < kTableEntries; ++i) {
    const uint8_t* entry = TableEntry(ebr.data(), i);
    const uint8_t id = ReadPartitionEntry(entry).systemId;
    if (id == kSystemIdEmpty || id == kSystemIdExtended) continue;
    ReadDriveEntry(p, entry, disk, r);
  }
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
