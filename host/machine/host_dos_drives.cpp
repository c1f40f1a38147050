#include "host/machine/host_dos_drives.h"

#include <cctype>
#include <cstring>

#include "disk/drive_letters.h"
#include "formats/boot_record.h"
#include "formats/extended_chain.h"
#include "state/disk_model.h"

namespace quelm {

namespace {

constexpr uint16_t kErrorInvalidDrive = 0x0F;
constexpr uint16_t kErrorNoMoreFiles = 0x12;
constexpr uint16_t kErrorPathNotFound = 0x03;
constexpr uint16_t kErrorGeneralFailure = 0x1F;

// A chain that visits more extended boot records than this is taken to run
// on without end (link-only records can follow each other without a drive).
constexpr int kMaxChainRecords = 255;
// A FAT32 root directory longer than this many clusters is not searched
// further; DOS tools would never put the label that far out.
constexpr int kMaxRootClusters = 4096;

// Blank-padded 8.3 form of a find-first pattern ("????????.???", "*.*").
std::string PatternFields(const std::string& pattern) {
  const size_t dot = pattern.find('.');
  const std::string parts[2] = {pattern.substr(0, dot),
                                dot == std::string::npos ? "" : pattern.substr(dot + 1)};
  const size_t widths[2] = {8, 3};
  std::string fields;
  for (int i = 0; i < 2; ++i) {
    std::string f;
    for (char c : parts[i]) {
      if (f.size() == widths[i]) break;
      if (c == '*') {
        f.resize(widths[i], '?');
        break;
      }
      f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    f.resize(widths[i], ' ');
    fields += f;
  }
  return fields;
}

bool MatchesPattern(const uint8_t* name11, const std::string& fields) {
  for (size_t i = 0; i < 11; ++i) {
    if (fields[i] != '?' && static_cast<uint8_t>(fields[i]) != name11[i]) return false;
  }
  return true;
}

struct TableEntryView {
  uint8_t bootIndicator;
  uint8_t systemId;
  uint32_t relativeSectors;
  uint32_t sectorCount;
};

TableEntryView EntryAt(const uint8_t* sector, int slot) {
  const PartitionEntry e = ReadPartitionEntry(TableEntry(sector, slot));
  return {e.bootIndicator, e.systemId, e.relativeSectors, e.sectorCount};
}

}  // namespace

// ---------------------------------------------------------------------------
// Letters

namespace {

struct Assigner {
  LbaReader& disks;
  std::vector<HostDosDrive>& drives;
  char next = kFirstDriveLetter;

  void Give(int disk, uint64_t first, uint64_t count) {
    const char letter = HandOutDriveLetter(&next);
    if (letter != ' ') drives.push_back({letter, disk, first, count});
  }
};

struct DiskTable {
  bool valid = false;
  TableEntryView slots[kTableEntries] = {};
};

// An entry whose sectors run on past the end of the disk (an image cut
// short) is reported; a GPT's protective entry that claims all it can is
// no such claim.
void CheckEntryEnd(LbaReader& disks, int disk, uint64_t first, const TableEntryView& e) {
  constexpr uint8_t kProtectiveGpt = 0xEE;
  if (e.systemId == kSystemIdEmpty || e.sectorCount == 0) return;
  if (e.systemId == kProtectiveGpt && e.sectorCount == 0xFFFFFFFF) return;
  const uint64_t last = first + e.sectorCount - 1;
  if (last >= disks.SectorCount(disk)) disks.NoteEntryPastEnd(disk, last);
}

DiskTable ReadTable(LbaReader& disks, int disk) {
  DiskTable t;
  Sector mbr{};
  if (!disks.ReadLba(disk, 0, mbr.data()) || !HasBootSignature(mbr.data())) return t;
  t.valid = true;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    t.slots[slot] = EntryAt(mbr.data(), slot);
    CheckEntryEnd(disks, disk, t.slots[slot].relativeSectors, t.slots[slot]);
  }
  return t;
}

// Walks one disk's chain of extended boot records by their relative sectors,
// as DOS does, with a bound on drives and records and no record read twice.
// This DOS uses only an extended partition of id 05h.
void LetterChainDrives(Assigner& a, int disk, const DiskTable& t) {
  int extended = -1;
  for (int slot = 0; slot < kTableEntries && extended < 0; ++slot) {
    if (t.slots[slot].systemId == kSystemIdExtended) extended = slot;
  }
  if (extended < 0) return;
  const uint64_t extendedStart = t.slots[extended].relativeSectors;
  int drivesFound = 0;
  const auto read = [&](uint64_t lba, Sector* out) {
    return a.disks.ReadLba(disk, lba, out->data());
  };
  WalkExtendedChain(extendedStart, kMaxChainRecords, read, [&](const ChainStep& step) {
    const uint8_t* ebr = step.bytes->data();
    bool hasDrive = false;
    for (int slot = 0; slot < kTableEntries && HasBootSignature(ebr); ++slot) {
      const TableEntryView e = EntryAt(ebr, slot);
      CheckEntryEnd(
          a.disks, disk,
          (IsExtendedSystemId(e.systemId) ? extendedStart : step.sector) + e.relativeSectors, e);
      if (!IsDriveEntry(TableEntry(ebr, slot))) continue;
      hasDrive = true;
      if (IsDosSystemId(e.systemId)) a.Give(disk, step.sector + e.relativeSectors, e.sectorCount);
    }
    if (hasDrive) ++drivesFound;
    return drivesFound < kMaxLogicalDrives;
  });
}

// The tables as this DOS read them at start, each lettered drive with the
// sectors of its partition; a disk whose master boot record could not be
// read, or carries no signature, has no drives.
class TableLetters : public DriveLetterSteps {
 public:
  TableLetters(Assigner& a, const std::vector<DiskTable>& tables) : a_(a), tables_(tables) {}

  bool PrimarySlots(int disk, LetterSlots* slots) override {
    const DiskTable& t = Table(disk);
    for (int slot = 0; slot < kTableEntries; ++slot) {
      if (t.valid) (*slots)[slot] = {t.slots[slot].systemId, t.slots[slot].bootIndicator};
    }
    return true;
  }

  void LetterPartition(int disk, int slot) override {
    const TableEntryView& e = Table(disk).slots[slot];
    a_.Give(disk, e.relativeSectors, e.sectorCount);
  }

  void LetterLogicalDrives(int disk) override {
    if (Table(disk).valid) LetterChainDrives(a_, disk, Table(disk));
  }

 private:
  const DiskTable& Table(int disk) const { return tables_[static_cast<size_t>(disk)]; }

  Assigner& a_;
  const std::vector<DiskTable>& tables_;
};

}  // namespace

bool HostDosDrives::NotingReader::ReadLba(int disk, uint64_t lba, uint8_t* sector) {
  if (disks_.ReadLba(disk, lba, sector)) return true;
  failed_.insert(disk);
  return false;
}

HostDosDrives::HostDosDrives(LbaReader& disks) : disks_(disks) {
  Assigner a{disks_, drives_};
  std::vector<DiskTable> tables;
  for (int disk = 0; disk < disks_.DiskCount(); ++disk) tables.push_back(ReadTable(disks_, disk));
  TableLetters steps(a, tables);
  WalkDriveLetters(disks_.DiskCount(), &a.next, steps);
}

// ---------------------------------------------------------------------------
// Answers

bool HostDosDrives::Fail(uint16_t code) {
  lastError_ = code;
  return false;
}

const HostDosDrive* HostDosDrives::Drive(uint8_t driveNumber) {
  for (const HostDosDrive& d : drives_) {
    if (static_cast<uint8_t>(d.letter - 'A' + 1) == driveNumber) return &d;
  }
  return nullptr;
}

bool HostDosDrives::BootSector(const HostDosDrive& drive, FatBootSector* fat) {
  Sector s{};
  return disks_.ReadLba(drive.disk, drive.firstSector, s.data()) &&
         DecodeFatBootSector(s.data(), fat);
}

bool HostDosDrives::GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) {
  const HostDosDrive* d = Drive(driveNumber);
  if (d == nullptr) return Fail(kErrorInvalidDrive);
  FatBootSector fat;
  block->accessFlag = BootSector(*d, &fat) ? 1 : 0;
  return true;
}

bool HostDosDrives::GetMediaId(uint8_t driveNumber, MediaIdBlock* block) {
  const HostDosDrive* d = Drive(driveNumber);
  if (d == nullptr) return Fail(kErrorInvalidDrive);
  FatBootSector fat;
  if (!BootSector(*d, &fat) || !fat.hasExtendedBpb) return Fail(kErrorGeneralFailure);
  block->infoLevel = 0;
  block->serialNumber = fat.serialNumber;
  std::memcpy(block->volumeLabel, fat.volumeLabel, sizeof block->volumeLabel);
  std::memcpy(block->fileSystemType, fat.fileSystemType, sizeof block->fileSystemType);
  return true;
}

bool HostDosDrives::DiskReadFailed(uint8_t drive) {
  return drive >= 0x80 && disks_.Failed(drive - 0x80);
}

bool HostDosDrives::IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) {
  if (Drive(driveNumber) == nullptr) return Fail(kErrorInvalidDrive);
  *dx = 0;  // a local drive: bit 12 clear
  return true;
}

bool HostDosDrives::FindFirst(const std::string& path, uint8_t attribute, std::string* name) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\' ||
      !std::isalpha(static_cast<unsigned char>(path[0]))) {
    return Fail(kErrorPathNotFound);
  }
  const uint8_t number =
      static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(path[0])) - 'A' + 1);
  const HostDosDrive* d = Drive(number);
  if (d == nullptr) return Fail(kErrorInvalidDrive);
  const std::string pattern = path.substr(3);
  // Only the root directory's volume label is ever looked for.
  if (pattern.find('\\') != std::string::npos) return Fail(kErrorPathNotFound);
  if ((attribute & kAttributeVolume) == 0) return Fail(kErrorNoMoreFiles);
  FatBootSector fat;
  std::string found;
  if (!BootSector(*d, &fat) || !FindVolumeLabel(*d, fat, &found)) return Fail(kErrorNoMoreFiles);
  uint8_t raw[11];
  std::memcpy(raw, found.data(), 11);
  if (!MatchesPattern(raw, PatternFields(pattern))) return Fail(kErrorNoMoreFiles);
  *name = DirectoryEntryName(raw);
  return true;
}

// `name` receives the raw 11 bytes of the label entry.
bool HostDosDrives::FindVolumeLabel(const HostDosDrive& drive, const FatBootSector& fat,
                                    std::string* name) {
  const uint64_t rootStart = drive.firstSector + FatRootDirectorySector(fat);
  Sector s{};
  bool ended = false;
  if (!fat.fat32) {
    const uint32_t rootSectors = FatRootDirectorySectors(fat);
    for (uint64_t i = 0; i < rootSectors && !ended; ++i) {
      if (!disks_.ReadLba(drive.disk, rootStart + i, s.data())) return false;
      if (FindVolumeLabelEntry(s.data(), name, &ended)) return true;
    }
    return false;
  }
  const uint64_t clusters = FatClusterCount(fat);
  uint32_t cluster = fat.rootCluster;
  for (int step = 0; step < kMaxRootClusters && !ended; ++step) {
    if (cluster < 2 || cluster >= clusters + 2) return false;
    const uint64_t first = rootStart + static_cast<uint64_t>(cluster - 2) * fat.sectorsPerCluster;
    for (uint32_t i = 0; i < fat.sectorsPerCluster && !ended; ++i) {
      if (!disks_.ReadLba(drive.disk, first + i, s.data())) return false;
      if (FindVolumeLabelEntry(s.data(), name, &ended)) return true;
    }
    if (!disks_.ReadLba(drive.disk, drive.firstSector + Fat32EntrySector(fat, cluster), s.data()))
      return false;
    cluster = Fat32NextCluster(s.data(), cluster);
  }
  return false;
}

}  // namespace quelm
