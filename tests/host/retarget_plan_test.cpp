// The move of a layout to another geometry, worked out on sectors in
// memory: which bytes change, in which order the sectors are written, and
// each layout that cannot be moved the DOS way.
#include "host/retarget/retarget_plan.h"

#include <gtest/gtest.h>

#include <map>

#include "formats/fat.h"
#include "formats/little_endian.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Builds partitioned disks as maps of sectors and hands them through a reader to PlanRetarget,
// which gives back either a list of writes or a refusal sentence. The first two tests compare the
// planned sectors with the old ones byte by byte, and the last starts several refused layouts from
// a copy of the same movable disk. Everything is laid out for 4 heads and 17 sectors, 68 sectors a
// cylinder, while 16/63 has 1008, so a boot record keeps its place on a cylinder start only if its
// sector number divides by 1008.
constexpr uint64_t kDiskSectors = 1024 * 16 * 63;
const CylinderShape kOld{4, 17};
constexpr DiskGeometry kNew{1024, 16, 63};

// A FAT boot sector of `sectors` sectors formatted for 4/17; FAT32 with its
// copy at sector 6 when asked.
Sector FatSector(uint32_t sectors, uint32_t hidden, bool fat32 = false) {
  Sector s{};
  WriteLittle16(kSectorSize, s.data() + 11);
  s[13] = 1;
  s[16] = 2;
  s[21] = 0xF8;
  // Bytes 24 to 27 hold the geometry and are the only ones of a boot sector that a move may
  // change.
  WriteLittle16(17, s.data() + 24);
  WriteLittle16(4, s.data() + 26);
  WriteLittle32(hidden, s.data() + 28);
  WriteLittle32(sectors, s.data() + 32);
  // For FAT32 the 16-bit fields at 17 and 22 stay zero, as that format requires. The field at 50
  // places the copy 6 sectors after the boot sector.
  if (fat32) {
    WriteLittle16(32, s.data() + 14);
    WriteLittle32(64, s.data() + 36);
    WriteLittle32(2, s.data() + 44);
    WriteLittle16(6, s.data() + 50);
  } else {
    WriteLittle16(1, s.data() + 14);
    WriteLittle16(512, s.data() + 17);
    WriteLittle16(32, s.data() + 22);
  }
  SetBootSignature(s.data());
  return s;
}

struct Disk {
  std::map<uint64_t, Sector> sectors;
  // The source points back into this Disk, so the Disk must outlive it. A sector not in the map
  // reads as zeros and no read ever fails.
  SectorSource Reader() const {
    return [this](uint64_t lba, Sector* out) {
      const auto it = sectors.find(lba);
      *out = it == sectors.end() ? Sector{} : it->second;
      return true;
    };
  }
};

// Cylinders 0-99 a primary DOS partition, 252-614 the extended partition
// with drives on 252-503 and 504-614, all for 4/17: cylinder 252 of 68
// sectors is cylinder 17 of 1008, so the chain can move to 16/63.
Disk MovableDisk() {
  Disk d;
  const EntrySpec primary = kOld.Partition(0x01, 0, 99, 0x80);
  const EntrySpec extended = kOld.Partition(0x05, 252, 614);
  d.sectors[0] = MakeBootSector({primary, extended});
  d.sectors[252 * 68] = MakeBootSector({kOld.Drive(0x04, 252, 503), kOld.Link(504, 614, 252)});
  d.sectors[504 * 68] = MakeBootSector({kOld.Drive(0x0B, 504, 614)});
  d.sectors[17] = FatSector(primary.sectorCount, 17);
  // Here 252 * 68 is a length, not a place: cylinders 252 to 503 happen to be 252 cylinders, less
  // the 17 sectors before the boot sector. The hidden sectors are 17 for the drives too, because
  // they count from the drive's own record.
  d.sectors[252 * 68 + 17] = FatSector(252 * 68 - 17, 17);
  d.sectors[504 * 68 + 17] = FatSector(111 * 68 - 17, 17, true);
  d.sectors[504 * 68 + 17 + 6] = FatSector(111 * 68 - 17, 17, true);
  return d;
}

TEST(RetargetPlan, EveryEntryAndBootSectorGetsTheNewGeometryAndNothingElse) {
  const Disk d = MovableDisk();
  RetargetPlan plan;
  std::string refusal;
  ASSERT_TRUE(PlanRetarget(d.Reader(), kDiskSectors, kNew, &plan, &refusal)) << refusal;
  using Kind = RetargetWrite::Kind;
  // The chain is written from its last record back to the first, then the master boot record, then
  // the FAT32 copy at 17 + 6 = 23 sectors past its record, and the boot sectors last. The check
  // further down takes the master boot record from index 2 of this order.
  const std::vector<std::pair<Kind, uint64_t>> order = {{Kind::kExtendedBootRecord, 504 * 68},
                                                        {Kind::kExtendedBootRecord, 252 * 68},
                                                        {Kind::kMasterBootRecord, 0},
                                                        {Kind::kBackupBootSector, 504 * 68 + 23},
                                                        {Kind::kBootSector, 17},
                                                        {Kind::kBootSector, 252 * 68 + 17},
                                                        {Kind::kBootSector, 504 * 68 + 17}};
  ASSERT_EQ(order.size(), plan.writes.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i].first, plan.writes[i].kind) << i;
    EXPECT_EQ(order[i].second, plan.writes[i].sector) << i;
  }
  EXPECT_EQ(5, plan.entriesChanged);  // two primary, two drives, one link
  // Four boot sector writes count as three, since the FAT32 copy is not counted apart from its
  // original.
  EXPECT_EQ(3, plan.bootSectorsChanged);
  for (const RetargetWrite& w : plan.writes) {
    // A planned write to a sector the disk does not hold makes at() throw, which fails the test.
    const Sector& old = d.sectors.at(w.sector);
    for (size_t i = 0; i < kSectorSize; ++i) {
      // Within a 16-byte entry only bytes 1 to 3 and 5 to 7, the CHS start and end, may change.
      // The active flag, the type at 4 and the relative sectors and count from 8 on must stay.
      const bool chsByte =
          w.kind != Kind::kBootSector && w.kind != Kind::kBackupBootSector &&
          i >= kPartitionTableOffset && i < 510 &&
          ((i - kPartitionTableOffset) % 16 >= 1 && (i - kPartitionTableOffset) % 16 <= 7 &&
           (i - kPartitionTableOffset) % 16 != 4);
      const bool geometryByte =
          (w.kind == Kind::kBootSector || w.kind == Kind::kBackupBootSector) && i >= 24 && i <= 27;
      if (!chsByte && !geometryByte) EXPECT_EQ(old[i], w.bytes[i]) << w.sector << " byte " << i;
    }
    if (w.kind == Kind::kBootSector || w.kind == Kind::kBackupBootSector) {
      FatBootSector fat;
      ASSERT_TRUE(DecodeFatBootSector(w.bytes.data(), &fat));
      EXPECT_EQ(16, fat.heads);
      EXPECT_EQ(63, fat.sectorsPerTrack);
      continue;
    }
    const uint64_t extended = 252 * 68;
    for (int slot = 0; slot < kTableEntries; ++slot) {
      const PartitionEntry e = ReadPartitionEntry(TableEntry(w.bytes.data(), slot));
      if (e.systemId == 0) continue;
      // Relative sectors count from sector 0 in the master boot record, from the start of the
      // extended partition in a link, and from the record itself in a drive. Sector 0 is tested
      // first because its extended entry has type 05h as well.
      const uint64_t base = w.sector == 0 ? 0 : e.systemId == 0x05 ? extended : w.sector;
      EXPECT_TRUE(EntryChsAgrees(e, base, 16, 63, false)) << w.sector << " slot " << slot;
    }
  }
  // The first partition starts one old track in: on 16/63 that is sector
  // 18 of the first track, which the entry now says.
  const PartitionEntry first = ReadPartitionEntry(TableEntry(plan.writes[2].bytes.data(), 0));
  EXPECT_EQ(0, first.startHead);
  EXPECT_EQ(18, UnpackSector(first.startSectorCylinder));
}

TEST(RetargetPlan, AMoveToTheSameGeometryChangesNothing) {
  const Disk d = MovableDisk();
  RetargetPlan plan;
  std::string refusal;
  // The layout ends on cylinder 614, the last of these 615, so it just fits.
  ASSERT_TRUE(PlanRetarget(d.Reader(), kDiskSectors, {615, 4, 17}, &plan, &refusal)) << refusal;
  EXPECT_EQ(0, plan.entriesChanged);
  EXPECT_EQ(0, plan.bootSectorsChanged);
  for (const RetargetWrite& w : plan.writes) EXPECT_EQ(d.sectors.at(w.sector), w.bytes);
}

TEST(RetargetPlan, LayoutsThatCannotMoveTheDosWayAreRefusedByName) {
  struct Case {
    const char* what;
    Disk disk;
    DiskGeometry to;
    const char* sentence;
  };
  std::vector<Case> cases;
  {
    Disk d = MovableDisk();
    // The layout is 615 * 68 = 41820 sectors long, and at 34 a cylinder its last one lies on
    // cylinder 1229. Slot 1 ends on cylinder 199 and still fits, so slot 2 is named.
    cases.push_back({"past cylinder 1023", d, {1024, 2, 17}, "Slot 2 ends on cylinder 1229"});
  }
  {
    Disk d = MovableDisk();
    // The last sector, 41819, falls on cylinder 41 of 1008 sectors.
    cases.push_back({"past the last cylinder", d, {30, 16, 63}, "past the last cylinder (29)"});
  }
  {
    // The default place of an extended partition: right after the primary.
    Disk d;
    d.sectors[0] = MakeBootSector({kOld.Partition(0x01, 0, 99), kOld.Partition(0x05, 100, 614)});
    d.sectors[100 * 68] = MakeBootSector({kOld.Drive(0x01, 100, 614)});
    // 6800 is 6 * 1008 + 752, and 752 is 11 * 63 + 59; sectors count from 1, which gives 60.
    cases.push_back({"extended start off a cylinder start", d, kNew,
                     "The extended partition (slot 2) starts and its first extended boot record "
                     "lies at sector 6800, which is 6/11/60 under 1024/16/63"});
  }
  {
    Disk d = MovableDisk();
    // The second record one cylinder further on, off a 16/63 cylinder start.
    d.sectors.erase(504 * 68);
    d.sectors[0] = MakeBootSector({kOld.Partition(0x01, 0, 99), kOld.Partition(0x05, 252, 614)});
    d.sectors[252 * 68] = MakeBootSector({kOld.Drive(0x04, 252, 504), kOld.Link(505, 614, 252)});
    d.sectors[505 * 68] = MakeBootSector({kOld.Drive(0x01, 505, 614)});
    // 34340 is 34 * 1008 + 68, while the first record at 17136 still starts cylinder 17, so only
    // the later record is at fault.
    cases.push_back({"a later record off a cylinder start", d, kNew,
                     "The extended boot record at sector 34340 lies at sector 34340"});
  }
  {
    // A drive 1 MiB after its record, as 1 MiB-aligned tools place it.
    Disk d;
    d.sectors[0] = MakeBootSector({kOld.Partition(0x05, 252, 614)});
    EntrySpec drive = kOld.Drive(0x01, 252, 614);
    drive.relativeSectors = 2048;
    // Shortened by as much as the start moved, so the drive still ends with cylinder 614.
    drive.sectorCount -= 2048 - 17;
    d.sectors[252 * 68] = MakeBootSector({drive});
    cases.push_back({"a drive outside its record's cylinder", d, kNew,
                     "Logical drive 1 starts at sector 19184, on cylinder 19"});
  }
  {
    Disk d = MovableDisk();
    // The places are those of the movable disk, so the type alone causes the refusal.
    d.sectors[0] = MakeBootSector({kOld.Partition(0x01, 0, 99), kOld.Partition(0x0F, 252, 614)});
    cases.push_back(
        {"an LBA extended partition", d, kNew, "Slot 2 is an extended partition of type 0Fh"});
  }
  {
    Disk d = MovableDisk();
    // The link leads to the first record, 252 * 68 = 17136, so a walk that kept no track of
    // visited records would not end.
    d.sectors[504 * 68] = MakeBootSector({kOld.Drive(0x0B, 504, 614), kOld.Link(252, 614, 252)});
    cases.push_back({"a chain that comes back", d, kNew, "comes back to sector 17136"});
  }
  {
    Disk d = MovableDisk();
    d.sectors[504 * 68] = MakeBootSector({kOld.Drive(0x0B, 504, 614)}, false);
    cases.push_back({"a record without signature", d, kNew, "has no signature"});
  }
  {
    // With an empty map even sector 0 reads as zeros.
    Disk d;
    cases.push_back({"no table", d, kNew, "It has no partition table"});
  }
  for (const Case& c : cases) {
    RetargetPlan plan;
    std::string refusal;
    EXPECT_FALSE(PlanRetarget(c.disk.Reader(), kDiskSectors, c.to, &plan, &refusal)) << c.what;
    EXPECT_NE(std::string::npos, refusal.find(c.sentence)) << c.what << ": " << refusal;
    // A refusal must leave no partial list that a caller could write.
    EXPECT_TRUE(plan.writes.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quelm
