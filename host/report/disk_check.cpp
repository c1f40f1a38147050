#include "host/report/disk_check.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "disk/master_boot_code.h"
#include "formats/boot_record.h"
#include "formats/extended_chain.h"
#include "formats/fat.h"
#include "screen/protection_notices.h"

namespace quelm {

namespace {

constexpr uint32_t kLastChsCylinder = 1023;
constexpr uint32_t kMaxChsCylinders = 1024;
// The reach of a BIOS that does not translate: 1024 cylinders of 16 heads
// and 63 sectors, 504 Mbytes.
constexpr uint64_t kUntranslatedSectors = 1024ull * 16 * 63;
constexpr uint16_t kUntranslatedHeads = 16;
// The most a FAT16 file system holds: 2 Gbytes.
constexpr uint64_t kFat16Sectors = 4194304;
// The boot code that runs before the table; bytes 440-445 may hold a disk
// signature another tool wrote there.
constexpr size_t kBootCodeCompared = 440;
// How many places in unused space are looked at on one disk.
constexpr int kMaxGapProbes = 4096;
constexpr uint64_t kMebibyteSectors = 2048;
constexpr char kGptSignature[] = "EFI PART";
constexpr uint8_t kSystemIdGptProtective = 0xEE;

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string Geometry(uint16_t heads, uint8_t sectorsPerTrack) {
  return std::to_string(heads) + " heads and " + std::to_string(sectorsPerTrack) +
         " sectors per track";
}

std::string Chs(const DiskGeometry& g) {
  return std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
         std::to_string(g.sectorsPerTrack);
}

std::string Chs(uint32_t cylinder, uint32_t head, uint32_t sector) {
  return std::to_string(cylinder) + "/" + std::to_string(head) + "/" + std::to_string(sector);
}

std::string Chs(const ChsAddress& a) { return Chs(a.cylinder, a.head, a.sector); }

std::string Mbytes(uint64_t sectors) { return std::to_string(sectors / 2048) + " Mbytes"; }

const char* SourceName(const SurveyedDisk& s) {
  switch (s.source) {
    case GeometrySource::kOption:
      return "chs=";
    case GeometrySource::kAta:
      return "the drive's ATA IDENTIFY data";
    case GeometrySource::kImageRecord:
      return s.record->noun;
    case GeometrySource::kPartitionTable:
      return "the table";
    case GeometrySource::kTranslation:
      break;
  }
  return "the size translation";
}

bool IsLbaSystemId(uint8_t id) { return id == 0x0B || id == 0x0C || id == 0x0E || id == 0x0F; }

// The ids of DOS and its LBA successors: what matters to a DOS user.
bool IsDosFamily(uint8_t id) {
  return IsDosSystemId(id) || id == kSystemIdExtended || IsLbaSystemId(id);
}

// Every byte the same: never formatted (zeros), or filled by FORMAT or a
// track test (F6h).
// A path as one shell word: quoted unless it holds only characters that
// need no quoting.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:=@%", c) != nullptr;
  });
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A system id as sfdisk takes it: hex without a prefix.
std::string HexDigits(uint8_t id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  if (id >= 0x10) text += kDigits[id >> 4];
  return text + kDigits[id & 0x0F];
}

bool IsUniform(const Sector& s) {
  return std::all_of(s.begin(), s.end(), [&](uint8_t b) { return b == s[0]; });
}

// One primary slot or logical drive, with its entry as stored.
struct Entry {
  std::string name;
  PartitionEntry stored;
  uint64_t base = 0;   // the sector its relative sectors count from
  uint64_t first = 0;  // its first sector on the disk
  bool logical = false;
  bool link = false;              // the link entry of an extended boot record
  bool startsTheMachine = false;  // the active slot of the disk the BIOS starts
  int partitionNumber = 0;        // as sfdisk and fdisk number it: slots 1-4, drives from 5
  uint64_t last() const { return first + stored.sectorCount - 1; }
};

// The entry with only its start kept, as a one-sector entry, so that the
// agreement of the start can be told apart from that of the end.
PartitionEntry StartOnly(const PartitionEntry& e) {
  PartitionEntry s = e;
  s.sectorCount = 1;
  s.endHead = e.startHead;
  s.endSectorCylinder = e.startSectorCylinder;
  s.endCylinderLow = e.startCylinderLow;
  return s;
}

class DiskChecker {
 public:
  DiskChecker(const DiskSurvey& survey, int disk, std::vector<Finding>* out)
      : survey_(survey),
        index_(disk),
        s_(survey.disks()[static_cast<size_t>(disk)]),
        d_(survey.program().model.disks[static_cast<size_t>(disk)]),
        out_(out) {}

  void Run() {
    // A table that names sectors past the image is said as such, with the
    // sentence the end of every other run gives, not as unreadable sectors.
    if (s_.tableEnd != 0) {
      Add(Severity::kError, "disk", "past-end",
          "Its partition table points past the end of the image, to sector " +
              std::to_string(s_.tableEnd) + "; the image has " + std::to_string(s_.sectors) +
              (s_.sectors == 1 ? " sector" : " sectors") + ": QUELM does not change this disk.");
    }
    if (!d_.diskUsable && (s_.tableEnd == 0 || s_.otherReadsFailed)) {
      Add(Severity::kError, "disk", "read-failed",
          "Some of its sectors could not be read: QUELM does not change this disk, and DOS may "
          "not see all of it.");
    }
    if (!s_.damage.empty()) {
      // "is a damaged VHD: ..." without its first words, as a sentence.
      std::string what = s_.damage;
      const size_t colon = what.find(": ");
      if (colon != std::string::npos) what = what.substr(colon + 2);
      if (!what.empty() && what[0] >= 'a' && what[0] <= 'z')
        what[0] = static_cast<char>(what[0] - 32);
      Add(Severity::kError, "disk", "vhd-footers-differ",
          what + " QUELM does not change this image, and other tools may read it otherwise.");
    }
    if (RefusesEveryChange(d_)) {
      // Its sector 0 is not a DOS table to judge: what it holds is said,
      // and nothing of the DOS view.
      Add(Severity::kWarning, "disk", "protected",
          ProtectionSentence(d_) +
              " QUELM shows the disk but writes nothing to it (--wipe "
              "replaces what it holds).");
      if (OnlyProtectiveEntry()) IsGptDisk();
      return;
    }
    CheckGivenGeometries();
    if (!CheckTableSignature() || IsGptDisk()) return;
    CollectEntries();
    CheckProtection();
    CheckLayoutGeometry();
    CheckAtaGeometry();
    for (const Entry& e : entries_) CheckEntry(e);
    CheckReach();
    if (index_ == 0) CheckStart();
    for (const Entry& e : entries_) CheckBootSector(e);
    CheckGpt();
    CheckGaps();
  }

 private:
  uint16_t heads() const { return d_.heads; }
  uint8_t sectorsPerTrack() const { return d_.sectorsPerTrack; }
  bool hasGeometry() const { return heads() != 0 && sectorsPerTrack() != 0; }

  void Add(Severity severity, const std::string& entry, const std::string& code,
           const std::string& message, const std::string& fix = "") {
    out_->push_back({severity, index_ + 1, entry, code, message, fix});
  }

  // The fix steps name the disk as the command line gave it.
  std::string Path() const { return ShellWord(s_.path); }

  // The --disk option that makes QUELM use `heads` and `sectorsPerTrack`,
  // with as many cylinders as the disk holds of them.
  // Empty when that geometry would not reach every entry's end: it would
  // fix one thing and break another.
  std::string ChsOption(uint16_t h, uint8_t spt) const {
    const uint64_t cylinders =
        std::min<uint64_t>(s_.sectors / (static_cast<uint64_t>(h) * spt), kMaxChsCylinders);
    for (const Entry& e : entries_)
      if (e.last() >= cylinders * h * spt) return "";
    return "--disk=" + Path() + ",chs=" + std::to_string(cylinders) + "/" + std::to_string(h) +
           "/" + std::to_string(spt);
  }

  std::string PartTypeStep(const Entry& e, uint8_t id) const {
    return "sfdisk --part-type " + Path() + " " + std::to_string(e.partitionNumber) + " " +
           HexDigits(id);
  }

  // The DOS system id of a FAT16 file system of `sectors`: 04h below 32
  // Mbytes, else 06h.
  static uint8_t Fat16Id(uint64_t sectors) { return sectors < 65536 ? 0x04 : 0x06; }

  // False when there is no table to look at.
  bool CheckTableSignature() {
    if (!s_.firstSectorRead) return false;
    if (HasBootSignature(s_.firstSector.data())) return true;
    bool entries = false;
    for (int slot = 0; slot < kTableEntries; ++slot)
      entries =
          entries || ReadPartitionEntry(TableEntry(s_.firstSector.data(), slot)).systemId != 0;
    if (entries) {
      Add(Severity::kError, "master boot record", "no-signature",
          "It has no signature (55h AAh): the BIOS does not start the disk and DOS and QUELM see "
          "no partitions, though its table still holds entries.");
    } else {
      Add(Severity::kNote, "master boot record", "no-table",
          "The disk has no partition table yet.");
    }
    return false;
  }

  void CollectEntries() {
    // The master boot code starts the one active slot of the first disk;
    // with more than one it starts none.
    int active = 0;
    for (const PartitionRecord& r : d_.primary) active += IsActive(r) ? 1 : 0;
    for (int slot = 0; slot < kPrimarySlots; ++slot) {
      const PartitionRecord& r = d_.primary[static_cast<size_t>(slot)];
      if (r.systemId == kSystemIdEmpty || r.sectorCount == 0) continue;
      Entry e;
      e.name = "slot " + std::to_string(slot + 1);
      e.stored = ReadPartitionEntry(TableEntry(d_.bootRecord.bytes.data(), slot));
      e.first = r.relativeSectors;
      e.startsTheMachine = index_ == 0 && active == 1 && IsActive(r);
      e.partitionNumber = slot + 1;
      entries_.push_back(e);
    }
    int number = 0;
    for (int i = 0; i < kMaxLogicalDrives; ++i) {
      const PartitionRecord& r = d_.logical[static_cast<size_t>(i)];
      if (r.systemId == kSystemIdEmpty) continue;
      ++number;
      if (r.sectorCount == 0 || !r.entryRead) continue;
      Entry e;
      e.name = "logical drive " + std::to_string(number);
      e.stored = ReadPartitionEntry(r.entryAsRead.data());
      e.base = BootRecordSectorOf(d_, r);
      e.first = LogicalDriveStart(d_, r);
      e.logical = true;
      e.partitionNumber = kTableEntries + number;
      entries_.push_back(e);
    }
    CollectLinks();
  }

  // Each link entry of the chain as read, named by the record that holds
  // it: its CHS values are the sectors of the record it leads to and of
  // what follows it, counted from the extended partition's first sector.
  void CollectLinks() {
    const PartitionRecord* extended = FirstExtended(d_);
    const ReadLayout& l = d_.readLayout;
    if (extended == nullptr) return;
    for (int k = 0; k + 1 < l.bootRecordCount; ++k) {
      const Sector& record = l.recordBytes[static_cast<size_t>(k)];
      const int slot = FindLinkEntry(record.data());
      if (slot < 0) continue;
      Entry e;
      e.name = "sector " + std::to_string(l.bootRecords[static_cast<size_t>(k)]);
      e.stored = ReadPartitionEntry(TableEntry(record.data(), slot));
      if (e.stored.sectorCount == 0) continue;
      e.base = extended->relativeSectors;
      e.first = e.base + e.stored.relativeSectors;
      e.logical = true;
      e.link = true;
      entries_.push_back(e);
    }
  }

  void CheckProtection() {
    if (d_.protection == Protection::kNotProtected) return;
    Add(Severity::kWarning, "disk", "protected",
        std::string(ProtectionSentence(d_.protection)) +
            " QUELM shows the disk but creates nothing on it and deletes neither its extended "
            "partition nor its logical drives.");
  }

  // The geometries the disk could be seen with. When every entry's CHS
  // values were written for one geometry other than the one in use, that
  // is said once for the disk, not once for each entry (CheckLayoutGeometry).
  void CheckGivenGeometries() {
    if (!s_.optionGiven || !s_.record) return;
    const DiskGeometry& recorded = s_.recorded;
    if (s_.option.heads == recorded.heads &&
        s_.option.sectorsPerTrack == recorded.sectorsPerTrack &&
        s_.option.cylinders == std::min<uint16_t>(recorded.cylinders, kMaxChsCylinders))
      return;
    Add(Severity::kWarning, "disk", "geometry-mismatch",
        "chs=" + Chs(s_.option) + " and " + s_.record->noun + " (" + Chs(recorded) +
            ") disagree: an emulator that takes the " + s_.record->word +
            "'s geometry reads the table's CHS values differently from QUELM.",
        "leave chs= out, --disk=" + Path() + ", to use the " + s_.record->word + "'s");
  }

  void CheckLayoutGeometry() {
    if (!hasGeometry() || !FindLayoutGeometry()) return;
    bool bootFails = false;
    for (const Entry& e : entries_)
      bootFails = bootFails || (e.startsTheMachine && !ChsAgrees(StartOnly(e.stored), e.base));
    Add(bootFails ? Severity::kError : Severity::kWarning, "disk", "geometry-mismatch",
        "The CHS values of its entries were written for " +
            Geometry(layoutHeads_, layoutSectorsPerTrack_) + ", but the geometry in use (from " +
            SourceName(s_) + ") has " + Geometry(heads(), sectorsPerTrack()) + ": " +
            (bootFails ? "the master boot code loads the active partition's boot sector from the "
                         "wrong place."
                       : "DOS and boot code that address the partitions by CHS reach other "
                         "sectors than their sector numbers name."),
        ChsOption(layoutHeads_, layoutSectorsPerTrack_));
  }

  // A BIOS that takes the geometry from the drive (an old one, or an
  // emulator given the card) sees the disk in the drive's default geometry.
  void CheckAtaGeometry() {
    if (!s_.ataGiven || s_.source == GeometrySource::kAta || entries_.empty()) return;
    const DiskGeometry& a = s_.ata;
    if (ExplainsEveryEntry(a.heads, a.sectorsPerTrack)) return;
    // A drive of more than 1024 default cylinders is one an old BIOS sees
    // only the start of (a large disk reports 16383/16/63): it is meant for
    // a translating BIOS, and the difference is only worth a note.
    const bool whole = a.cylinders <= kMaxChsCylinders;
    Add(whole ? Severity::kWarning : Severity::kNote, "disk", "ata-geometry-mismatch",
        "The drive reports the geometry " + Chs(a) +
            " to ATA IDENTIFY DEVICE, but the CHS values of its entries were not written for " +
            Geometry(a.heads, a.sectorsPerTrack) +
            ": a BIOS that takes the drive's own geometry reaches other sectors than the "
            "entries name (--retarget=" +
            Chs(Capped(a)) + " moves the layout there).");
  }

  static DiskGeometry Capped(DiskGeometry g) {
    g.cylinders = static_cast<uint16_t>(std::min<uint32_t>(g.cylinders, kMaxChsCylinders));
    return g;
  }

  bool ExplainsEveryEntry(uint16_t h, uint8_t spt) const {
    for (const Entry& e : entries_)
      if (!EntryChsAgrees(e.stored, e.base, h, spt, true)) return false;
    return !entries_.empty();
  }

  // The geometry the entries' CHS values were written for, when it is not
  // the one in use: the table's, else a usual one of 63 sectors per track,
  // else the only geometry of all that explains every entry.
  bool FindLayoutGeometry() {
    if (ExplainsEveryEntry(heads(), sectorsPerTrack())) return false;
    std::vector<std::pair<uint16_t, uint8_t>> usual;
    if (s_.tableGiven) usual.push_back({s_.tableHeads, s_.tableSectorsPerTrack});
    for (uint16_t h : {255, 240, 128, 64, 32, 16}) usual.push_back({h, 63});
    for (const auto& [h, spt] : usual) {
      if (!ExplainsEveryEntry(h, spt)) continue;
      layoutHeads_ = h;
      layoutSectorsPerTrack_ = spt;
      return true;
    }
    int found = 0;
    for (unsigned spt = 1; spt <= 63 && found < 2; ++spt) {
      for (unsigned h = 1; h <= 255 && found < 2; ++h) {
        if (!ExplainsEveryEntry(static_cast<uint16_t>(h), static_cast<uint8_t>(spt))) continue;
        ++found;
        layoutHeads_ = static_cast<uint16_t>(h);
        layoutSectorsPerTrack_ = static_cast<uint8_t>(spt);
      }
    }
    if (found == 1) return true;
    layoutHeads_ = 0;
    layoutSectorsPerTrack_ = 0;
    return false;
  }

  bool ChsAgrees(const PartitionEntry& e, uint64_t base) const {
    return EntryChsAgrees(e, base, heads(), sectorsPerTrack(), true);
  }

  void CheckEntry(const Entry& e) {
    const uint8_t id = e.stored.systemId;
    if (hasGeometry()) CheckChs(e);
    if (e.link) return;
    if (IsLbaSystemId(id)) {
      Add(Severity::kWarning, e.name, "lba-system-id",
          "System id " + Hex(id) + " is an LBA type that this DOS does not use: " +
              (id == 0x0F ? "it does not see the logical drives inside it"
                          : "it gives the partition no drive letter") +
              ", and QUELM shows it as Non-DOS.",
          LbaIdFix(e));
    }
    if (IsDosSystemId(id) && e.stored.sectorCount > kFat16Sectors) {
      Add(Severity::kWarning, e.name, "fat16-limit",
          "It holds " + Mbytes(e.stored.sectorCount) +
              ", more than the 2048 Mbytes a FAT16 file system can use.");
    }
    if (hasGeometry()) CheckCylinderLimit(e);
  }

  // 0Eh and 0Fh have CHS counterparts, 06h (04h when small) and 05h, that
  // serve as long as the partition lies within the BIOS's reach; FAT32
  // (0Bh, 0Ch) has none in this DOS.
  std::string LbaIdFix(const Entry& e) const {
    const uint8_t id = e.stored.systemId;
    if (!hasGeometry() || (id != 0x0E && id != 0x0F)) return "";
    const uint64_t reach = static_cast<uint64_t>(kMaxChsCylinders) * heads() * sectorsPerTrack();
    if (e.last() >= reach) return "";
    if (id == 0x0F) return e.logical ? "" : PartTypeStep(e, kSystemIdExtended);
    if (e.stored.sectorCount > kFat16Sectors) return "";
    // The id of the file system it holds; FAT16's when it holds none yet.
    Sector sector{};
    FatBootSector fat;
    const bool formatted =
        survey_.ReadSector(index_, e.first, &sector) && DecodeFatBootSector(sector.data(), &fat);
    const int bits = formatted ? FatTypeBits(fat) : 16;
    if (bits == 12) return PartTypeStep(e, kSystemIdFat12);
    return bits == 16 ? PartTypeStep(e, Fat16Id(e.stored.sectorCount)) : "";
  }

  void CheckChs(const Entry& e) {
    if (ChsAgrees(e.stored, e.base)) return;
    if (layoutHeads_ != 0) return;
    const bool startAgrees = ChsAgrees(StartOnly(e.stored), e.base);
    const ChsAddress start = ChsOfSector(e.first, heads(), sectorsPerTrack());
    const ChsAddress end = ChsOfSector(e.last(), heads(), sectorsPerTrack());
    const PartitionEntry& s = e.stored;
    const std::string stored = "start " +
                               Chs(UnpackCylinder(s.startSectorCylinder, s.startCylinderLow),
                                   s.startHead, UnpackSector(s.startSectorCylinder)) +
                               ", end " +
                               Chs(UnpackCylinder(s.endSectorCylinder, s.endCylinderLow), s.endHead,
                                   UnpackSector(s.endSectorCylinder));
    const std::string wanted = "start " + Chs(start) + ", end " + Chs(end);
    const bool fatal = e.startsTheMachine && !startAgrees;
    Add(fatal ? Severity::kError : Severity::kWarning, e.name, "chs-mismatch",
        "Its CHS values (" + stored + ") are not those of its sectors " + std::to_string(e.first) +
            "-" + std::to_string(e.last()) + " under " + Geometry(heads(), sectorsPerTrack()) +
            " (" + wanted + "): " +
            (fatal ? "the master boot code loads its boot sector from the wrong place."
                   : "DOS and boot code that address it by CHS reach other sectors than those "
                     "its sector numbers name."));
  }

  void CheckCylinderLimit(const Entry& e) {
    const uint64_t reach = static_cast<uint64_t>(kMaxChsCylinders) * heads() * sectorsPerTrack();
    const uint32_t startCylinder = ChsOfSector(e.first, heads(), sectorsPerTrack()).cylinder;
    const uint32_t endCylinder = ChsOfSector(e.last(), heads(), sectorsPerTrack()).cylinder;
    const bool dos = IsDosFamily(e.stored.systemId);
    const std::string limit = "cylinder 1023 (the first " + Mbytes(reach) + " under " +
                              Geometry(heads(), sectorsPerTrack()) + ")";
    if (startCylinder > kLastChsCylinder) {
      Add(e.startsTheMachine ? Severity::kError
          : dos              ? Severity::kWarning
                             : Severity::kNote,
          e.name, "past-cylinder-1023",
          "It starts on cylinder " + std::to_string(startCylinder) + ", past " + limit +
              (e.startsTheMachine ? ": a master boot code that reads by CHS cannot start it."
                                  : ": DOS cannot reach it through the BIOS."));
    } else if (endCylinder > kLastChsCylinder) {
      Add(dos ? Severity::kWarning : Severity::kNote, e.name, "past-cylinder-1023",
          "It ends on cylinder " + std::to_string(endCylinder) + ", past " + limit +
              ": DOS cannot reach its sectors beyond that through the BIOS.");
    }
  }

  // Limits of the whole disk: what lies past 504 Mbytes needs a BIOS that
  // translates, and what lies past cylinder 1023 no BIOS call reaches.
  void CheckReach() {
    if (!hasGeometry()) return;
    uint64_t last = 0;
    for (const Entry& e : entries_) last = std::max(last, e.last());
    if (heads() > kUntranslatedHeads && last >= kUntranslatedSectors) {
      Add(Severity::kNote, "disk", "504-mbyte-limit",
          "Its partitions reach past 504 Mbytes, which only a BIOS that translates the disk to " +
              Geometry(heads(), sectorsPerTrack()) +
              " reaches; an older BIOS (at most 16 heads) can neither start nor read them.");
    }
    const uint64_t perCylinder = SectorsPerCylinder(d_);
    const uint64_t used = d_.cylinders * perCylinder;
    if (d_.cylinders == kMaxChsCylinders && s_.sectors >= used + perCylinder) {
      Add(Severity::kNote, "disk", "past-bios-reach",
          "Only the first " + Mbytes(used) + " of its " + Mbytes(s_.sectors) +
              " lie within cylinder 1023 under " + Geometry(heads(), sectorsPerTrack()) +
              ": DOS and QUELM cannot use the rest.");
    }
  }

  // What the BIOS and the master boot code of the first disk need to start
  // DOS.
  void CheckStart() {
    const Sector& mbr = s_.firstSector;
    std::vector<size_t> invalidFlags;  // their findings, to be given the fix
    bool anyEntry = false;
    bool startable = false;
    std::vector<int> active;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      const PartitionEntry e = ReadPartitionEntry(TableEntry(mbr.data(), slot));
      anyEntry = anyEntry || e.systemId != kSystemIdEmpty;
      startable = startable || (e.systemId != kSystemIdEmpty && e.systemId != kSystemIdExtended);
      if (e.bootIndicator == kBootIndicatorActive) active.push_back(slot);
      if (e.bootIndicator != 0 && e.bootIndicator != kBootIndicatorActive) {
        Add(Severity::kError, "slot " + std::to_string(slot + 1), "invalid-boot-flag",
            "Its boot flag is " + Hex(e.bootIndicator) +
                ", neither 00h nor 80h: the master boot code stops with \"Invalid partition "
                "table\".");
        invalidFlags.push_back(out_->size() - 1);
      }
    }
    // sfdisk --activate sets the flag of the slot it names and clears every
    // other one: one step, when it is clear which slot is to start.
    const int toStart = active.size() == 1 ? active[0]
                        : active.empty()   ? OnlyStartableSlot(mbr)
                                           : -1;
    const std::string activate =
        toStart < 0 ? "" : "sfdisk --activate " + Path() + " " + std::to_string(toStart + 1);
    for (size_t at : invalidFlags) (*out_)[at].fix = activate;
    if (!anyEntry) return;
    CheckBootCode(mbr);
    if (active.size() > 1) {
      std::string slots;
      for (size_t i = 0; i < active.size(); ++i)
        slots += (i == 0                   ? ""
                  : i + 1 == active.size() ? " and "
                                           : ", ") +
                 std::to_string(active[i] + 1);
      Add(Severity::kError, "master boot record", "several-active",
          std::to_string(active.size()) + " partitions are active (slots " + slots +
              "): the master boot code stops with \"Invalid partition table\".");
    } else if (active.empty() && startable) {
      Add(Severity::kWarning, "master boot record", "no-active",
          "No partition is active: the master boot code finds nothing to start, and the BIOS "
          "goes on to the next drive or stops.",
          activate);
    } else if (active.size() == 1) {
      CheckActiveType(active[0]);
    }
  }

  void CheckBootCode(const Sector& mbr) {
    const bool empty =
        std::all_of(mbr.begin(), mbr.begin() + kBootCodeCompared, [](uint8_t b) { return b == 0; });
    if (!empty) return;
    Add(Severity::kError, "master boot record", "no-boot-code",
        "It holds no boot code: the BIOS finds nothing to run on this disk (quelm /MBR writes "
        "QUELM's own).",
        "quelm --disk=" + Path() + " /MBR");
  }

  // The slot of the only partition that can be started (neither empty nor
  // extended), -1 when there is not exactly one.
  static int OnlyStartableSlot(const Sector& mbr) {
    int found = -1;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      const uint8_t id = ReadPartitionEntry(TableEntry(mbr.data(), slot)).systemId;
      if (id == kSystemIdEmpty || id == kSystemIdExtended) continue;
      if (found >= 0) return -1;
      found = slot;
    }
    return found;
  }

  void CheckActiveType(int slot) {
    const uint8_t id = ReadPartitionEntry(TableEntry(s_.firstSector.data(), slot)).systemId;
    const std::string name = "slot " + std::to_string(slot + 1);
    if (id == kSystemIdEmpty || id == kSystemIdExtended) {
      Add(Severity::kError, name, "active-not-dos",
          std::string("The active partition is ") +
              (id == kSystemIdEmpty ? "an empty slot" : "the extended partition") +
              ", which holds no boot sector: the machine does not start.");
    } else if (!IsDosSystemId(id)) {
      Add(Severity::kWarning, name, "active-not-dos",
          "The active partition is not a DOS partition (system id " + Hex(id) +
              "): the machine starts another system, or nothing, instead of DOS.");
    }
  }

  // The boot sector of every DOS partition and drive, and of the partition
  // the machine starts. One never formatted says nothing yet.
  void CheckBootSector(const Entry& e) {
    const uint8_t id = e.stored.systemId;
    if (!IsDosSystemId(id) && !(e.startsTheMachine && id != kSystemIdExtended)) return;
    Sector sector{};
    if (!survey_.ReadSector(index_, e.first, &sector) || IsUniform(sector)) return;
    const Severity severity = e.startsTheMachine ? Severity::kError : Severity::kWarning;
    if (!HasBootSignature(sector.data())) {
      Add(severity, e.name, "boot-sector-signature",
          std::string("Its boot sector has no signature (55h AAh): ") +
              (e.startsTheMachine ? "the master boot code stops with \"Missing operating system\"."
                                  : "DOS does not take it for a formatted drive."));
      return;
    }
    if (!IsDosSystemId(id)) return;
    FatBootSector fat;
    if (!DecodeFatBootSector(sector.data(), &fat)) {
      Add(severity, e.name, "not-fat",
          "Its boot sector holds no FAT file system that DOS can read: DOS shows the drive as "
          "UNKNOWN and cannot start from it.");
      return;
    }
    CheckFatType(e, fat);
    CheckBpbGeometry(e, fat, severity);
    if (fat.totalSectors <= e.stored.sectorCount) {
      CheckFatCopies(e, fat, severity);
      CheckRootDirectory(e, fat, severity);
    }
  }

  // Every copy of the allocation table must hold the same bytes: a format
  // or a write cut short leaves them apart, and DOS and fsck.fat then
  // disagree on which clusters are free. Read in large runs, copy beside
  // copy.
  void CheckFatCopies(const Entry& e, const FatBootSector& fat, Severity severity) {
    if (fat.fatCount < 2 || fat.sectorsPerFat == 0) return;
    constexpr uint32_t kRun = 128;
    std::vector<uint8_t> first(kRun * kSectorSize), other(kRun * kSectorSize);
    const uint64_t table = e.first + FatFirstTableSector(fat);
    for (uint32_t at = 0; at < fat.sectorsPerFat; at += kRun) {
      const uint32_t n = std::min(kRun, fat.sectorsPerFat - at);
      if (!survey_.ReadSectors(index_, table + at, n, first.data())) return;
      for (uint8_t copy = 1; copy < fat.fatCount; ++copy) {
        if (!survey_.ReadSectors(index_, table + uint64_t{copy} * fat.sectorsPerFat + at, n,
                                 other.data()))
          return;
        if (std::memcmp(first.data(), other.data(), size_t{n} * kSectorSize) == 0) continue;
        uint32_t sector = 0;
        while (std::memcmp(first.data() + size_t{sector} * kSectorSize,
                           other.data() + size_t{sector} * kSectorSize, kSectorSize) == 0)
          ++sector;
        Add(severity, e.name, "fat-copies-differ",
            "Its allocation tables differ (copy 1 and copy " + std::to_string(copy + 1) +
                " from sector " + std::to_string(at + sector) +
                " of the table): a format or a write was cut short; DOS goes by the first copy, "
                "and fsck.fat can repair the file system.");
        return;
      }
    }
  }

  // The root directory of FAT12 and FAT16, up to the entry that ends it.
  void CheckRootDirectory(const Entry& e, const FatBootSector& fat, Severity severity) {
    const uint32_t sectors = FatRootDirectorySectors(fat);
    if (fat.fat32 || sectors == 0) return;
    std::vector<uint8_t> root(size_t{sectors} * kSectorSize);
    if (!survey_.ReadSectors(index_, e.first + FatRootDirectorySector(fat), sectors, root.data()))
      return;
    bool ended = false;
    for (uint32_t s = 0; s < sectors && !ended; ++s) {
      if (DirectorySectorDecodes(root.data() + size_t{s} * kSectorSize, &ended)) continue;
      Add(severity, e.name, "root-directory-damaged",
          "Its root directory does not decode (sector " + std::to_string(s) +
              " of it holds an entry no DOS writes): the format was cut short or the file system "
              "is damaged; DOS shows wrong files or none.");
      return;
    }
  }

  void CheckFatType(const Entry& e, const FatBootSector& fat) {
    const int bits = FatTypeBits(fat);
    const uint8_t id = e.stored.systemId;
    const int expected = id == kSystemIdFat12 ? 12 : 16;
    // DOS goes by the cluster count, as here; older versions and tools
    // that trust the id take the other entry size.
    if (bits != expected) {
      const std::string fix = bits == 12   ? PartTypeStep(e, kSystemIdFat12)
                              : bits == 16 ? PartTypeStep(e, Fat16Id(e.stored.sectorCount))
                                           : "";
      Add(bits == 32 ? Severity::kError : Severity::kWarning, e.name, "fat-type-mismatch",
          "It holds a FAT" + std::to_string(bits) + " file system, but system id " + Hex(id) +
              " stands for FAT" + std::to_string(expected) +
              (bits == 32 ? ": this DOS cannot read it."
                          : ": tools and older DOS versions that go by the id read its "
                            "allocation table with the wrong entry size and damage files."),
          fix);
    }
    if (fat.totalSectors > e.stored.sectorCount) {
      Add(Severity::kError, e.name, "file-system-too-large",
          "Its file system counts " + std::to_string(fat.totalSectors) +
              " sectors, more than the " + std::to_string(e.stored.sectorCount) +
              " of its partition: DOS writes past the partition's end.");
    }
  }

  // Using the disk with the geometry it was formatted for fixes it, as long
  // as the table's entries were written for that geometry too.
  std::string BpbGeometryFix(const FatBootSector& fat) const {
    if (fat.heads == 0 || fat.heads > 255 || fat.sectorsPerTrack == 0 || fat.sectorsPerTrack > 63)
      return "";
    const auto spt = static_cast<uint8_t>(fat.sectorsPerTrack);
    if (!ExplainsEveryEntry(fat.heads, spt)) return "";
    return ChsOption(fat.heads, spt);
  }

  // The boot code of a FAT boot sector finds DOS's files with the BPB's
  // geometry and hidden sectors: values from another machine are the usual
  // cause of a disk that starts in an emulator and not on the machine.
  void CheckBpbGeometry(const Entry& e, const FatBootSector& fat, Severity severity) {
    const std::string consequence =
        e.startsTheMachine ? "its boot code loads DOS from the wrong sectors"
                           : "DOS and its boot code, if it is ever started, address the wrong "
                             "sectors";
    if (hasGeometry() && (fat.heads != heads() || fat.sectorsPerTrack != sectorsPerTrack())) {
      Add(severity, e.name, "bpb-geometry",
          "Its boot sector was formatted for " +
              Geometry(fat.heads,
                       static_cast<uint8_t>(std::min<uint16_t>(fat.sectorsPerTrack, 255))) +
              ", but the disk has " + Geometry(heads(), sectorsPerTrack()) + ": " + consequence +
              (e.startsTheMachine ? ", so it starts only where the BIOS reports the former (an "
                                    "emulator, say)."
                                  : "."),
          BpbGeometryFix(fat));
    }
    // DOS writes a logical drive's hidden sectors from its extended boot
    // record; other tools count from the start of the disk.
    const bool hiddenAgrees = fat.hiddenSectors == e.first ||
                              (e.logical && fat.hiddenSectors == e.stored.relativeSectors);
    if (!hiddenAgrees) {
      Add(severity, e.name, "bpb-hidden-sectors",
          "Its boot sector counts " + std::to_string(fat.hiddenSectors) +
              " hidden sectors, but the partition starts at sector " + std::to_string(e.first) +
              ": " + consequence + ".");
    }
  }

  bool InsideSomeArea(uint64_t sector) const {
    const ReadLayout& l = d_.readLayout;
    for (int a = 0; a < l.areaCount; ++a)
      if (sector >= l.areas[a].first && sector < l.areas[a].first + l.areas[a].count) return true;
    return false;
  }

  bool IsGptHeader(uint64_t lba) const {
    Sector sector{};
    return survey_.ReadSector(index_, lba, &sector) &&
           std::memcmp(sector.data(), kGptSignature, sizeof kGptSignature - 1) == 0;
  }

  // The master boot record of a GPT disk that is no hybrid: its one entry
  // is the protective one.
  bool OnlyProtectiveEntry() const {
    int protective = 0;
    for (const PartitionRecord& r : d_.primary) {
      if (r.systemId == kSystemIdEmpty) continue;
      if (r.systemId != kSystemIdGptProtective) return false;
      ++protective;
    }
    return protective == 1;
  }

  // A disk partitioned with GPT: its master boot record only guards it,
  // and nothing else of DOS's view of it is worth a finding.
  bool IsGptDisk() {
    bool protective = false;
    for (const PartitionRecord& r : d_.primary)
      protective = protective || r.systemId == kSystemIdGptProtective;
    if (!protective || !IsGptHeader(1)) return false;
    Add(Severity::kWarning, "disk", "gpt",
        "It is partitioned with GPT (sector 1 holds its header; the master boot record only "
        "guards it): DOS finds no partition to use, and QUELM shows one Non-DOS partition.");
    return true;
  }

  // A GPT header left from an earlier layout, outside every partition.
  void CheckGpt() {
    if (InsideSomeArea(1) || !IsGptHeader(1)) return;
    Add(Severity::kWarning, "sector 1", "gpt-leftover",
        "It still holds a GPT header from an earlier layout: UEFI firmware and tools that look "
        "for GPT first may read the disk by it and not by this table.");
  }

  // Sector 0, every area and every boot record of the chain as one sorted
  // list of stretches that do not touch, so that the walk below passes each
  // in one step instead of asking every area at every probe.
  std::vector<SectorArea> UsedStretches() const {
    const ReadLayout& l = d_.readLayout;
    std::vector<SectorArea> parts{{0, 1}};
    for (int a = 0; a < l.areaCount; ++a)
      if (l.areas[a].count != 0) parts.push_back(l.areas[a]);
    for (int r = 0; r < l.bootRecordCount; ++r) parts.push_back({l.bootRecords[r], 1});
    std::sort(parts.begin(), parts.end(),
              [](const SectorArea& a, const SectorArea& b) { return a.first < b.first; });
    std::vector<SectorArea> merged;
    for (const SectorArea& p : parts) {
      if (!merged.empty() && p.first <= merged.back().first + merged.back().count) {
        const uint64_t end = std::max(merged.back().first + merged.back().count, p.first + p.count);
        merged.back().count = end - merged.back().first;
      } else {
        merged.push_back(p);
      }
    }
    return merged;
  }

  // FAT boot sectors of earlier partitions, looked for where tools put a
  // partition's first sector: track starts and whole mebibytes.
  void CheckGaps() {
    if (!hasGeometry()) return;
    const std::vector<SectorArea> used = UsedStretches();
    size_t next = 0;  // the first stretch that does not end before `sector`
    int probes = 0;
    for (uint64_t sector = sectorsPerTrack(); sector < s_.sectors && probes < kMaxGapProbes;
         sector = NextProbe(sector)) {
      while (next < used.size() && used[next].first + used[next].count <= sector) ++next;
      if (next < used.size() && used[next].first <= sector) {
        sector = used[next].first + used[next].count - 1;  // the walk goes on after it
        continue;
      }
      ++probes;
      // A sector in a hole holds no boot sector: most of a sparse image's
      // free space is asked with no read at all.
      if (survey_.ReadsAsZeros(index_, sector)) continue;
      Sector s{};
      FatBootSector fat;
      if (!survey_.ReadSector(index_, sector, &s) || !DecodeFatBootSector(s.data(), &fat)) continue;
      Add(Severity::kNote, "sector " + std::to_string(sector), "leftover-file-system",
          "Space no partition uses holds the boot sector of a FAT file system here, left by an "
          "earlier layout: tools that look for lost partitions may take it for one.");
    }
  }

  uint64_t NextProbe(uint64_t sector) const {
    const uint64_t step = sectorsPerTrack();
    return std::min((sector / step + 1) * step, (sector / kMebibyteSectors + 1) * kMebibyteSectors);
  }

  const DiskSurvey& survey_;
  int index_;
  const SurveyedDisk& s_;
  const DiskRecord& d_;
  std::vector<Finding>* out_;
  std::vector<Entry> entries_;
  uint16_t layoutHeads_ = 0;  // the geometry every entry was written for, when not the one in use
  uint8_t layoutSectorsPerTrack_ = 0;
};

}  // namespace

std::vector<Finding> CheckDisks(const DiskSurvey& survey) {
  std::vector<Finding> findings;
  const int count =
      std::min<int>(static_cast<int>(survey.disks().size()), survey.program().model.diskCount);
  for (int disk = 0; disk < count; ++disk) DiskChecker(survey, disk, &findings).Run();
  return findings;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::kError:
      return "error";
    case Severity::kWarning:
      return "warning";
    case Severity::kNote:
      break;
  }
  return "note";
}

bool HasErrorOrWarning(const std::vector<Finding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.severity != Severity::kNote; });
}

}  // namespace quelm
