/*
 * Works out which sectors must be rewritten so that a disk's partition tables and FAT boot sectors
 * fit another geometry. One Planner pass edits copies of the master boot record and the chain's
 * records, noting the volumes they name, and then looks for FAT boot sectors at the start of those
 * volumes. That step has to come last, since it needs both the volume list and the table writes
 * already in the plan. The first refusal or failed read ends the pass, and the caller gets the
 * sectors to write only after full success.
 */
#include "host/retarget/retarget_plan.h"

#include <algorithm>
#include <set>

#include "formats/fat.h"
#include "formats/sector_address.h"

namespace quelm {

namespace {

// A table entry has ten bits for the cylinder, so it can name 0 to 1023.
constexpr uint32_t kBiosCylinders = 1024;
// The 256th record is refused, which bounds the walk even when no sector repeats.
constexpr int kMaxChainRecords = 255;

bool IsLink(uint8_t id) { return id == kSystemIdExtended; }

// Extended partitions of other systems: their drives are no DOS drives, and
// their chains are not this DOS's to rewrite.
bool IsForeignExtended(uint8_t id) { return IsExtendedSystemId(id) && !IsLink(id); }

std::string Text(const DiskGeometry& g) {
  return std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
         std::to_string(g.sectorsPerTrack);
}

std::string Text(const ChsAddress& a) {
  return std::to_string(a.cylinder) + "/" + std::to_string(a.head) + "/" + std::to_string(a.sector);
}

std::string Hex(uint8_t id) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[id >> 4], kDigits[id & 0xF], 'h'};
}

class Planner {
 public:
  Planner(const SectorSource& read, uint64_t diskSectors, const DiskGeometry& to,
          RetargetPlan* plan, std::string* refusal)
      : read_(read), diskSectors_(diskSectors), to_(to), plan_(plan), refusal_(refusal) {}

  bool Run() {
    Sector mbr{};
    if (!Read(0, &mbr)) return false;
    if (!HasBootSignature(mbr.data()))
      return Refuse("It has no partition table (sector 0 lacks the signature 55h AAh).");
    // Place() edits master.bytes while mbr stays as read, so comparing the two at the end tells
    // whether the sector needs writing.
    RetargetWrite master{RetargetWrite::Kind::kMasterBootRecord, 0, mbr, 0};
    int extendedSlot = -1;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      uint8_t* bytes = TableEntry(master.bytes.data(), slot);
      const PartitionEntry e = ReadPartitionEntry(bytes);
      // An entry with a type but no sectors is skipped too: Place() works out the last sector as
      // first + count - 1, which needs a count of at least 1.
      if (e.systemId == kSystemIdEmpty || e.sectorCount == 0) continue;
      const std::string name = "slot " + std::to_string(slot + 1);
      if (IsForeignExtended(e.systemId))
        return Refuse(Capital(name) + " is an extended partition of type " + Hex(e.systemId) +
                      ", whose logical drives DOS does not read; QUELM does not move them.");
      if (IsLink(e.systemId)) {
        if (extendedSlot >= 0)
          return Refuse(Capital(name) +
                        " is a second extended partition; DOS uses only the "
                        "first, and QUELM does not move the drives of the other.");
        extendedSlot = slot;
      }
      if (!Place(name, bytes, 0)) return false;
      // The extended partition is a container that begins with a boot record, so it is not listed
      // as a volume with a boot sector of its own.
      if (!IsLink(e.systemId)) volumes_.push_back({name, e.relativeSectors});
    }
    std::vector<RetargetWrite> chain;
    if (extendedSlot >= 0) {
      const PartitionEntry e = ReadPartitionEntry(TableEntry(mbr.data(), extendedSlot));
      if (!WalkChain(e.relativeSectors, extendedSlot, &chain)) return false;
    }
    // The walk collects the records from the first one on. Turned round, a record is written
    // before the one that links to it, and the master boot record follows them.
    std::reverse(chain.begin(), chain.end());
    plan_->writes = chain;
    master.changed = master.bytes != mbr;
    plan_->writes.push_back(master);
    return PlanBootSectors();
  }

 private:
  struct Volume {
    std::string name;
    uint64_t first;
  };

  static std::string Capital(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
      text[0] = static_cast<char>(text[0] - 32);
    return text;
  }

  bool Refuse(const std::string& sentence) {
    *refusal_ = sentence;
    return false;
  }

  bool Read(uint64_t sector, Sector* out) {
    if (sector < diskSectors_ && read_(sector, out)) return true;
    // A sector number past the end of the disk is a matter of the layout and leaves readFailed
    // false; a failed read within the disk sets it. RunRetargetMode() chooses its exit code by
    // this.
    plan_->readFailed = sector < diskSectors_;
    return Refuse("Sector " + std::to_string(sector) + " cannot be read.");
  }

  uint64_t PerCylinder() const { return static_cast<uint64_t>(to_.heads) * to_.sectorsPerTrack; }
  ChsAddress At(uint64_t sector) const {
    return ChsOfSector(sector, to_.heads, to_.sectorsPerTrack);
  }

  // The entry at `bytes` gets the CHS values of its sectors (counted from
  // `base`) under the new geometry, once they are known to be reachable.
  bool Place(const std::string& name, uint8_t* bytes, uint64_t base) {
    PartitionEntry e = ReadPartitionEntry(bytes);
    const uint64_t first = base + e.relativeSectors;
    // The last sector is inclusive: a start of 63 with 100 sectors ends at 162. The sums are 64
    // bits wide, so large entry values do not wrap.
    const uint64_t last = first + e.sectorCount - 1;
    if (last >= diskSectors_)
      return Refuse(Capital(name) + " runs on to sector " + std::to_string(last) +
                    ", past the end of the disk.");
    const ChsAddress end = At(last);
    if (end.cylinder >= kBiosCylinders)
      return Refuse(Capital(name) + " ends on cylinder " + std::to_string(end.cylinder) + " of " +
                    Text(to_) + ", past cylinder 1023: the BIOS cannot reach it there.");
    if (end.cylinder >= to_.cylinders)
      return Refuse(Capital(name) + " ends on cylinder " + std::to_string(end.cylinder) +
                    ", past the last cylinder (" + std::to_string(to_.cylinders - 1) + ") of " +
                    Text(to_) + ".");
    const ChsAddress start = At(first);
    // Only the CHS fields are replaced. The relative sector and the count are carried over, which
    // is why the data can stay where it is.
    PartitionEntry moved = e;
    moved.startHead = start.head;
    moved.startSectorCylinder =
        PackSectorCylinder(start.sector, static_cast<uint16_t>(start.cylinder));
    // Cylinder 300 is 12Ch: 2Ch goes here, and the bits above it belong in the packed sector byte.
    moved.startCylinderLow = static_cast<uint8_t>(start.cylinder & 0xFF);
    moved.endHead = end.head;
    moved.endSectorCylinder = PackSectorCylinder(end.sector, static_cast<uint16_t>(end.cylinder));
    moved.endCylinderLow = static_cast<uint8_t>(end.cylinder & 0xFF);
    uint8_t before[kPartitionEntrySize];
    std::copy(bytes, bytes + kPartitionEntrySize, before);
    WritePartitionEntry(moved, bytes);
    // The entry is read back from the bytes just written, so a value that did not survive the
    // packing ends in a refusal.
    if (!EntryChsAgrees(ReadPartitionEntry(bytes), base, to_.heads, to_.sectorsPerTrack, false))
      return Refuse(Capital(name) + " cannot be given CHS values that agree with its sectors.");
    if (!std::equal(bytes, bytes + kPartitionEntrySize, before)) ++plan_->entriesChanged;
    return true;
  }

  bool OnCylinderStart(const std::string& name, uint64_t sector, const std::string& why) {
    // With 255 heads and 63 sectors a cylinder has 16065 sectors: sector 16065 is 1/0/1 and
    // passes, sector 16128 is 1/1/1 and is refused.
    if (sector % PerCylinder() == 0) return true;
    return Refuse(Capital(name) + " lies at sector " + std::to_string(sector) + ", which is " +
                  Text(At(sector)) + " under " + Text(to_) +
                  ", not head 0, sector 1 of a "
                  "cylinder: " +
                  why);
  }

  // Follows the links from the extended partition's first sector, edits the entries of each record
  // and appends it to `chain` in walking order. Link entries count from the start of the extended
  // partition, drive entries from their own record: with the partition at 16065, a link of 16065
  // leads to the record at 32130, and a drive 63 sectors after that record starts at 32193.
  bool WalkChain(uint64_t extendedStart, int slot, std::vector<RetargetWrite>* chain) {
    const std::string where = "the extended partition (slot " + std::to_string(slot + 1) + ")";
    if (!OnCylinderStart(where + " starts and its first extended boot record", extendedStart,
                         "DOS looks for that record on head 0, sector 1 of the partition's "
                         "first cylinder."))
      return false;
    std::set<uint64_t> seen;
    int drive = 0;
    for (uint64_t sector = extendedStart;;) {
      // A sector already in `seen` means a loop, and it is caught before the record is read and
      // planned a second time.
      if (!seen.insert(sector).second || static_cast<int>(seen.size()) > kMaxChainRecords)
        return Refuse("Its chain of extended boot records comes back to sector " +
                      std::to_string(sector) + " or does not end.");
      RetargetWrite record{RetargetWrite::Kind::kExtendedBootRecord, sector, {}, 0};
      if (!Read(sector, &record.bytes)) return false;
      const Sector asRead = record.bytes;
      const std::string recordName = "the extended boot record at sector " + std::to_string(sector);
      if (!HasBootSignature(record.bytes.data()))
        return Refuse(Capital(recordName) + " has no signature (55h AAh).");
      if (!OnCylinderStart(recordName, sector,
                           "DOS reads each record on head 0, sector 1 of the cylinder its link "
                           "entry names."))
        return false;
      uint64_t next = 0;
      for (int i = 0; i < kTableEntries; ++i) {
        uint8_t* bytes = TableEntry(record.bytes.data(), i);
        const PartitionEntry e = ReadPartitionEntry(bytes);
        if (e.systemId == kSystemIdEmpty || e.sectorCount == 0) continue;
        if (IsLink(e.systemId)) {
          // `next` stays 0 until a link is found; it serves this test and, after the loop, marks
          // the end of the chain.
          if (next != 0)
            return Refuse(Capital(recordName) + " holds two links to further records.");
          if (!Place("the link in " + recordName, bytes, extendedStart)) return false;
          next = extendedStart + e.relativeSectors;
          continue;
        }
        const std::string name = "logical drive " + std::to_string(++drive);
        const uint64_t first = sector + e.relativeSectors;
        // A distance of 0 would put the drive on its own record. The cylinders compared are those
        // of the new geometry: with 16 heads and 63 sectors (1008 a cylinder) and a record at
        // 1008, a drive 63 sectors on is still on cylinder 1, while one 1008 sectors on is on
        // cylinder 2 and is refused.
        if (e.relativeSectors == 0 || At(first).cylinder != At(sector).cylinder)
          return Refuse(Capital(name) + " starts at sector " + std::to_string(first) +
                        ", on cylinder " + std::to_string(At(first).cylinder) + " of " + Text(to_) +
                        ", but its extended boot record lies on cylinder " +
                        std::to_string(At(sector).cylinder) +
                        ": DOS's FDISK keeps a drive's record on head 0 of the drive's first "
                        "cylinder and would rewrite it there.");
        if (!Place(name, bytes, sector)) return false;
        volumes_.push_back({name, first});
      }
      record.changed = record.bytes != asRead;
      // Kept even when unchanged, so that IsRecord() and the write guard know the whole chain.
      chain->push_back(record);
      if (next == 0) return true;
      sector = next;
    }
  }

  bool IsRecord(uint64_t sector) const {
    for (const RetargetWrite& w : plan_->writes)
      if (w.sector == sector) return true;
    return false;
  }

  // The boot sector of every volume that holds a FAT file system, and a
  // FAT32 volume's copy of it, get the new heads and sectors per track.
  bool PlanBootSectors() {
    std::vector<RetargetWrite> boots;
    for (const Volume& v : volumes_) {
      if (v.first == 0 || v.first >= diskSectors_ || IsRecord(v.first)) continue;
      RetargetWrite first{RetargetWrite::Kind::kBootSector, v.first, {}, v.first};
      FatBootSector fat;
      // A volume whose first sector cannot be read would keep its old
      // geometry beside the moved tables.
      if (!Read(v.first, &first.bytes)) return false;
      if (!DecodeFatBootSector(first.bytes.data(), &fat)) continue;
      std::vector<RetargetWrite> copies = {first};
      // The copy's position counts from the volume's first sector: 6 in a volume at 63 means
      // sector 69.
      if (fat.fat32 && fat.backupBootSector != 0 && v.first + fat.backupBootSector < diskSectors_) {
        RetargetWrite backup{
            RetargetWrite::Kind::kBackupBootSector, v.first + fat.backupBootSector, {}, v.first};
        if (!Read(backup.sector, &backup.bytes)) return false;
        copies.push_back(backup);
      }
      for (RetargetWrite& w : copies) {
        FatBootSector copy;
        if (!DecodeFatBootSector(w.bytes.data(), &copy)) continue;
        // Unlike the table records, a boot sector that already matches is left out of the plan.
        // The count below takes in a volume's own boot sector but not its copy.
        if (copy.heads == to_.heads && copy.sectorsPerTrack == to_.sectorsPerTrack) continue;
        SetFatBootSectorGeometry(w.bytes.data(), to_.heads, to_.sectorsPerTrack);
        w.changed = true;
        boots.push_back(w);
        if (w.kind == RetargetWrite::Kind::kBootSector) ++plan_->bootSectorsChanged;
      }
    }
    // The copy first: a stop in between leaves the volume's own boot sector
    // as it was beside a copy that already agrees with the new tables.
    std::stable_sort(boots.begin(), boots.end(),
                     [](const RetargetWrite& a, const RetargetWrite& b) {
                       return a.kind == RetargetWrite::Kind::kBackupBootSector &&
                              b.kind != RetargetWrite::Kind::kBackupBootSector;
                     });
    plan_->writes.insert(plan_->writes.end(), boots.begin(), boots.end());
    return true;
  }

  const SectorSource& read_;
  uint64_t diskSectors_;
  DiskGeometry to_;
  RetargetPlan* plan_;
  std::string* refusal_;
  std::vector<Volume> volumes_;
};

}  // namespace

bool PlanRetarget(const SectorSource& read, uint64_t diskSectors, const DiskGeometry& to,
                  RetargetPlan* plan, std::string* refusal) {
  *plan = RetargetPlan();
  // With no heads or no sectors per track, PerCylinder() would be 0 and OnCylinderStart() would
  // divide by it.
  if (to.heads == 0 || to.sectorsPerTrack == 0 || to.cylinders == 0) return false;
  RetargetPlan worked;
  // A refused pass may have filled part of `worked`, so the caller gets its readFailed beside an
  // otherwise empty plan.
  if (!Planner(read, diskSectors, to, &worked, refusal).Run()) {
    plan->readFailed = worked.readFailed;
    return false;
  }
  *plan = worked;
  return true;
}

}  // namespace quelm
