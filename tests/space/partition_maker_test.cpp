// The entries the constructors build, clearing, and the queries on slots
// and records. Each row of a table says why it is there: an edge case of
// the maker, or an acceptance case worked out by hand from the size rules.
#include "space/partition_maker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Cylinder numbers with both ends included, so a span from 200 to 299 is 100 cylinders long and
// its size is last - first + 1.
struct Span {
  uint16_t first, last;
};

// The disk's model is given its values directly, without reading it.
class PartitionMakerTest : public ::testing::Test, public DiskRig {
 public:
  // Public because the request functions in the last test reach the fixture through a
  // PartitionMakerTest reference, which protected access from a derived test class would not
  // allow. It is a reference, so tests can write through it into the model that the maker works
  // on.
  DiskRecord& disk() { return model().disks[0]; }
};

// Whole cylinders from head 1 on cylinder 0 and from head 0 elsewhere; the
// system id from the sectors the partition ends on.
TEST_F(PartitionMakerTest, PrimaryEntriesAreAlignedAndTypedBySize) {
  // The expected numbers hang together: relative is (start * heads + startHead) * spt, and count
  // is cylinders * heads * spt less the startHead tracks skipped. For 615 cylinders on 4x17 that
  // is 615 * 68 = 41820, less 17, which gives 41803. A new row must keep both sums.
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t spt;
    uint16_t start, cylinders;
    uint8_t type;
    uint8_t startHead;
    uint32_t relative, count;
    uint8_t id;
  };
  // Size alone does not choose between 04h and 06h. On 16x63, 65 cylinders from 0 cover sectors 63
  // to 65519 and get 04h, while the same 65 from cylinder 100 start at 100800 and get 06h. On
  // 16x32, 32 + 65504 reaches exactly 65536 and already gets 06h. Type 5 gives 05h both for 680
  // sectors and for 35020.
  const Case kCases[] = {
      {"edge and acceptance: 615 on 4x17", 4, 17, 0, 615, 0, 1, 17, 41803, 0x04},
      {"edge and acceptance: 100 on 4x17", 4, 17, 0, 100, 0, 1, 17, 6783, 0x01},
      {"edge and acceptance: the 32-Mbyte request at 0 ends at 65519", 16, 63, 0, 65, 0, 1, 63,
       65457, 0x04},
      {"edge and acceptance: the same size further in ends beyond 65535", 16, 63, 100, 65, 0, 0,
       100800, 65520, 0x06},
      {"edge: 32640 sectors are still 01h", 4, 17, 1, 480, 0, 0, 68, 32640, 0x01},
      {"edge: 32708 sectors", 4, 17, 1, 481, 0, 0, 68, 32708, 0x04},
      {"acceptance: 32680 sectors", 2, 40, 0, 409, 0, 1, 40, 32680, 0x01},
      {"acceptance: 32760 sectors", 2, 40, 0, 410, 0, 1, 40, 32760, 0x04},
      {"acceptance: ends before 65536", 16, 32, 0, 127, 0, 1, 32, 64992, 0x04},
      {"acceptance: ends at 65536", 16, 32, 0, 128, 0, 1, 32, 65504, 0x06},
      {"acceptance: extended at 100", 4, 17, 100, 515, 5, 0, 6800, 35020, 0x05},
      {"acceptance: extended at 1", 4, 17, 1, 10, 5, 0, 68, 680, 0x05},
  };
  // Each row expects its partition in slot 0, so the slot filled by the row before has to be empty
  // again when the next one starts.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(1000, c.heads, c.spt);
    // The free range is exactly as long as the request, and its last cylinder is included, hence
    // the - 1: 65 cylinders from 100 end on 164. It sits at index 2, the same index that
    // MakePartition is given below.
    SetFreeSpace(2, c.start, static_cast<uint16_t>(c.start + c.cylinders - 1));
    MakePartition(p(), c.cylinders, 2, 0, c.type);
    const PartitionRecord& r = disk().primary[0];
    EXPECT_EQ(c.start, r.startCylinder);
    EXPECT_EQ(c.start + c.cylinders - 1, r.endCylinder);
    EXPECT_EQ(c.startHead, r.startHead);
    EXPECT_EQ(1, r.startSector);
    // Heads count from 0 and sectors from 1, so the last track is head heads - 1 and its last
    // sector is spt itself. Together they put the end on a cylinder boundary.
    EXPECT_EQ(c.heads - 1, r.endHead);
    EXPECT_EQ(c.spt, r.endSector);
    EXPECT_EQ(c.relative, r.relativeSectors);
    EXPECT_EQ(c.count, r.sectorCount);
    EXPECT_EQ(c.id, r.systemId);
    EXPECT_EQ(0, r.bootIndicator);
    EXPECT_EQ(1, r.changed);
    // The size shown is that of the whole cylinders, not of sectorCount, which is one track
    // shorter when the partition starts on cylinder 0.
    EXPECT_EQ(CylindersToMbytes(model(), c.cylinders, 0), r.mbytes);
    EXPECT_EQ(CylinderPercent(c.cylinders, 1000), r.percent);
    // The comparison is exact, so the trailing blank is part of the expected label.
    EXPECT_STREQ("UNKNOWN ", r.fileSystemLabel);
    EXPECT_STREQ("", r.volumeLabel);
  }
}

TEST_F(PartitionMakerTest, PrimaryOfWholeDiskShowsSizeAndPercent) {
  ModelDisk(615, 4, 17);
  SetFreeSpace(0, 0, 614);
  // The letter is put into the still empty slot beforehand, so that the last check can tell
  // whether making the partition touched it.
  disk().primary[0].driveLetter = 'C';
  MakePartition(p(), 615, 0, 0x80, 0);
  // 615 cylinders of 68 sectors are 41820 sectors; at 2048 to the Mbyte that is 20.4, shown as 20.
  EXPECT_EQ(20, disk().primary[0].mbytes);
  EXPECT_EQ(100, disk().primary[0].percent);
  EXPECT_EQ(0x80, disk().primary[0].bootIndicator);
  EXPECT_EQ('C', disk().primary[0].driveLetter);  // letters are recomputed elsewhere
}

TEST_F(PartitionMakerTest, ExtendedPartitionTakesId5AndTheFirstFreeSlot) {
  ModelDisk(615, 4, 17);
  disk().primary[0].systemId = 0;
  disk().primary[0].sectorCount = 500;  // not listed, yet not free either
  SetFreeSpace(2, 100, 614);
  MakePartition(p(), 515, 2, 0, 5);
  // Slot 0 has no system id, but its sector count keeps it from being taken, so the new entry must
  // land in slot 1 and leave this one unmarked.
  EXPECT_EQ(0, disk().primary[0].changed);
  const PartitionRecord& r = disk().primary[1];
  EXPECT_EQ(0x05, r.systemId);
  EXPECT_EQ(0, r.startHead);
  // The start is not on cylinder 0, so no track is skipped: the offset and the count are both
  // whole cylinders of 4 * 17 = 68 sectors.
  EXPECT_EQ(100u * 68, r.relativeSectors);
  EXPECT_EQ(515u * 68, r.sectorCount);
  // 515 of 615 cylinders is 83.7 percent, which rounds to 84.
  EXPECT_EQ(84, r.percent);
}

// A new active partition takes the mark from the one that had it; the
// other slots are not changed.
TEST_F(PartitionMakerTest, MakingActiveMovesTheMark) {
  // A partition that is there before the request, with boot as its active mark: 0x80 or 0.
  struct Slot {
    int slot;
    uint8_t id;
    Span span;
    uint8_t boot;
  };
  struct Case {
    const char* why;
    std::vector<Slot> slots;
    Span range;
    int made;  // the slot the new partition takes
    int wasActive;
  };
  // In the first row slot 0 is empty although slot 2 is in use, so the search goes by slot and not
  // by the number of partitions. In the second, slots 0 and 2 are taken and slot 1 lies between
  // them.
  const Case kCases[] = {
      {"edge: the new partition in slot 0", {{2, 0x06, {100, 199}, 0x80}}, {0, 99}, 0, 2},
      {"acceptance: the new partition in the first empty slot after another",
       {{0, 0x06, {0, 99}, 0}, {2, 0x01, {100, 199}, 0x80}},
       {200, 299},
       1,
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17);
    for (const Slot& s : c.slots)
      SetSlot(s.slot, s.id, s.span.first, s.span.last).bootIndicator = s.boot;
    SetFreeSpace(0, c.range.first, c.range.last);
    MakePartition(p(), static_cast<uint16_t>(c.range.last - c.range.first + 1), 0, 0x80, 0);
    const auto& slots = disk().primary;
    EXPECT_EQ(0, slots[c.wasActive].bootIndicator);
    // The old holder lost its mark, so its record differs from before and must be flagged as
    // changed just like the new one.
    EXPECT_EQ(1, slots[c.wasActive].changed);
    EXPECT_EQ(0x80, slots[c.made].bootIndicator);
    EXPECT_EQ(c.range.first, slots[c.made].startCylinder);
    // Only the second row has a slot to check here; in the first, the one partition given is the
    // one that was active.
    for (const Slot& s : c.slots) {
      if (s.slot != c.wasActive) {
        EXPECT_EQ(0, slots[s.slot].changed) << s.slot;
      }
    }
  }
}

// The system id from the drive's own sector count; the start one track in.
TEST_F(PartitionMakerTest, LogicalDrivesAreTypedByTheirOwnCount) {
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t spt;
    uint16_t cylinders;
    uint32_t count;
    uint8_t id;
  };
  // Where the drive lies plays no part in its id. On 3x32, 683 cylinders are 65568 sectors, less
  // the first track of 32 makes 65536, and that still gets 04h; one cylinder more gives 65632 and
  // 06h. A primary partition is already 06h when its offset and count add up to 65536.
  const Case kCases[] = {
      // 65536 sectors exactly keep 04h: 65 cylinders of 1008 less one track is 65457.
      {"edge and acceptance: 65 cylinders of 1008", 16, 63, 65, 65457, 0x04},
      {"edge and acceptance: 66 cylinders of 1008", 16, 63, 66, 66465, 0x06},
      {"edge: one cylinder", 16, 63, 1, 945, 0x01},
      {"acceptance: 32680 sectors", 2, 40, 409, 32680, 0x01},
      {"acceptance: 32760 sectors", 2, 40, 410, 32760, 0x04},
      {"acceptance: 65536 sectors", 3, 32, 683, 65536, 0x04},
      {"acceptance: 65632 sectors", 3, 32, 684, 65632, 0x06},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(1024, c.heads, c.spt);
    // The extended partition covers cylinders 1 to 1000, which is 1000 cylinders on a disk of
    // 1024. The two differ so that the percent check below shows which of them is the whole.
    SetSlot(0, 0x05, 1, 1000);
    disk().logical[0].systemId = 0x06;  // record 0 in use
    SetFreeSpace(5, 10, static_cast<uint16_t>(10 + c.cylinders - 1));
    // The return value is the index of the record filled. Record 0 is in use, so the drive goes to
    // record 1.
    EXPECT_EQ(1, MakeLogicalDrive(p(), c.cylinders, 5));
    const PartitionRecord& r = disk().logical[1];
    EXPECT_EQ(10, r.startCylinder);
    EXPECT_EQ(10 + c.cylinders - 1, r.endCylinder);
    EXPECT_EQ(1, r.startHead);
    EXPECT_EQ(1, r.startSector);
    EXPECT_EQ(c.heads - 1, r.endHead);
    EXPECT_EQ(c.spt, r.endSector);
    // The offset is one track whatever the start cylinder, here 10: it counts from the drive's own
    // beginning and not from the start of the disk.
    EXPECT_EQ(static_cast<uint32_t>(c.spt), r.relativeSectors);
    EXPECT_EQ(c.count, r.sectorCount);
    EXPECT_EQ(c.id, r.systemId);
    EXPECT_EQ(1, r.changed);
    EXPECT_EQ(CylinderPercent(c.cylinders, 1000), r.percent);  // of the extended partition
    EXPECT_STREQ("UNKNOWN ", r.fileSystemLabel);
  }
}

// A partition keeps its letter until the letters are handed out again; a
// logical drive loses it at once.
TEST_F(PartitionMakerTest, ClearingEmptiesTheRecordAndMarksIt) {
  ModelDisk(615, 4, 17);
  // Every field checked for emptiness below first gets a value here, so that a field the clearing
  // forgot would show.
  PartitionRecord full;
  full.systemId = 0x06;
  full.sectorCount = 100;
  full.startCylinder = 1;
  full.endCylinder = 10;
  full.mbytes = 3;
  std::strcpy(full.volumeLabel, "DATA");
  std::strcpy(full.fileSystemLabel, "FAT12");
  disk().primary[1] = full;
  disk().primary[1].driveLetter = 'C';
  disk().logical[4] = full;
  disk().logical[4].driveLetter = 'D';
  // The disk comes first, then the slot or record on it.
  ClearPartition(p(), 0, 1);
  ClearLogicalDrive(p(), 0, 4);
  for (const PartitionRecord* r : {&disk().primary[1], &disk().logical[4]}) {
    EXPECT_EQ(0, r->systemId);
    EXPECT_EQ(0u, r->sectorCount);
    EXPECT_EQ(0, r->startCylinder);
    EXPECT_EQ(0, r->endCylinder);
    EXPECT_EQ(0, r->mbytes);
    EXPECT_STREQ("", r->volumeLabel);
    EXPECT_STREQ("", r->fileSystemLabel);
    // The record is blank now, and the flag is what still tells that something was done to it.
    EXPECT_EQ(1, r->changed);
  }
  EXPECT_EQ('C', disk().primary[1].driveLetter);
  EXPECT_EQ(0, disk().logical[4].driveLetter);
}

TEST_F(PartitionMakerTest, Queries) {
  ModelDisk(615, 4, 17);
  // Writes just the four fields the queries are tried on. Leaving out boot or mbytes sets them
  // back to 0, so a second call on a slot also takes away its active mark.
  auto set = [&](int slot, uint8_t id, uint32_t count, uint8_t boot = 0, uint16_t mbytes = 0) {
    disk().primary[slot].systemId = id;
    disk().primary[slot].sectorCount = count;
    disk().primary[slot].bootIndicator = boot;
    disk().primary[slot].mbytes = mbytes;
  };
  EXPECT_EQ(0, FindEmptySlot(p()));
  EXPECT_FALSE(HasSystemId(p(), 0x06));
  EXPECT_FALSE(HasNonDosPartition(p()));
  EXPECT_FALSE(HasActivePartition(p()));
  EXPECT_EQ(kNone, FindSlotBySystemId(p(), 0x05));

  set(0, 0x06, 1000, 0, 12);
  set(1, 0x05, 0);  // listed, but offered as free
  set(2, 0x07, 10, 0x80);
  set(3, 0x06, 1, 0, 99);
  EXPECT_EQ(1, FindEmptySlot(p()));
  EXPECT_TRUE(HasSystemId(p(), 0x05));
  EXPECT_TRUE(HasNonDosPartition(p()));
  EXPECT_TRUE(HasActivePartition(p()));
  // Slots 0 and 3 both have 06h, with 12 and 99 Mbytes; the lower slot answers.
  EXPECT_EQ(12, MbytesOfSystemId(p(), 0x06));
  EXPECT_EQ(2, FindSlotBySystemId(p(), 0x07));
  set(1, 0x05, 5);
  EXPECT_EQ(kNone, FindEmptySlot(p()));
  set(2, 0x01, 10);
  // With 07h gone the ids are 06h, 05h, 01h and 06h, so an extended partition does not count as
  // non-DOS.
  EXPECT_FALSE(HasNonDosPartition(p()));
}

// Acceptance: slot 0 has sectors but no id (not listed, not free), slot 1
// an id without sectors (listed and free); the scratch record never counts.
TEST_F(PartitionMakerTest, QueriesOnOddSlotsAndRecords) {
  ModelDisk(615, 4, 17);
  disk().primary[0].sectorCount = 500;
  PartitionRecord& odd = disk().primary[1];
  odd.systemId = 0x07;
  odd.sectorCount = 0;
  EXPECT_EQ(1, FindEmptySlot(p()));
  EXPECT_TRUE(HasNonDosPartition(p()));
  EXPECT_TRUE(HasSystemId(p(), 0x07));
  EXPECT_EQ(kNone, FindSlotBySystemId(p(), 0x05));
  SetSlot(2, 0x05, 100, 614).mbytes = 17;
  SetSlot(3, 0xFF, 0, 0);
  EXPECT_EQ(2, FindSlotBySystemId(p(), 0x05));
  EXPECT_EQ(17, MbytesOfSystemId(p(), 0x05));
  // An id of 0xFF does not make slot 3 active; only the boot indicator set next does.
  EXPECT_FALSE(HasActivePartition(p()));
  disk().primary[3].bootIndicator = 0x80;
  EXPECT_TRUE(HasActivePartition(p()));
  EXPECT_EQ(1, FindEmptySlot(p()));
  // Slot 1 now gets cylinders and with them sectors, so no slot is free, even though slot 0 still
  // has no id.
  SetSlot(1, 0x07, 200, 299);
  EXPECT_EQ(kNone, FindEmptySlot(p()));

  EXPECT_FALSE(HasLogicalDrives(p()));
  EXPECT_EQ(0, FindFreeLogicalRecord(p()));
  SetLogical(0, 0x06, 100, 199);
  SetLogical(1, 0x07, 200, 299);
  SetLogical(3, 0x01, 300, 399);
  SetLogical(23, 0x06, 400, 499);
  EXPECT_TRUE(HasLogicalDrives(p()));
  EXPECT_EQ(2, FindFreeLogicalRecord(p()));
  // Records 0 and 3 count. Record 1 holds 07h, and record 23 is the scratch record although its id
  // is 06h.
  EXPECT_EQ(2, CountDosLogicalDrives(p()));
  EXPECT_EQ(0, FindDosLogicalDrive(p(), 0));
  EXPECT_EQ(3, FindDosLogicalDrive(p(), 1));
  // Fills the gaps among records 0 to 22 and leaves those in use alone.
  for (int i = 0; i < 23; ++i)
    if (disk().logical[i].systemId == 0) SetLogical(i, 0x04, 500, 500);
  EXPECT_EQ(kNone, FindFreeLogicalRecord(p()));
}

TEST_F(PartitionMakerTest, LogicalQueries) {
  ModelDisk(615, 4, 17);
  EXPECT_FALSE(HasLogicalDrives(p()));
  EXPECT_EQ(0, FindFreeLogicalRecord(p()));
  EXPECT_EQ(0, CountDosLogicalDrives(p()));
  // Only ids are set here, no cylinders or sectors: the id alone decides whether a logical record
  // is in use.
  disk().logical[0].systemId = 0x01;
  disk().logical[1].systemId = 0x07;
  disk().logical[3].systemId = 0x06;
  disk().logical[23].systemId = 0x06;  // the scratch record never counts
  EXPECT_TRUE(HasLogicalDrives(p()));
  EXPECT_EQ(2, FindFreeLogicalRecord(p()));
  EXPECT_EQ(2, CountDosLogicalDrives(p()));
  EXPECT_EQ(0, FindDosLogicalDrive(p(), 0));
  // The second argument counts DOS drives from 0 and the result is a record index, so drive 1 is
  // record 3, past the free record 2 and the 07h in record 1.
  EXPECT_EQ(3, FindDosLogicalDrive(p(), 1));
  for (int i = 0; i < kMaxLogicalDrives; ++i) disk().logical[i].systemId = 0x04;
  EXPECT_EQ(kNone, FindFreeLogicalRecord(p()));
  EXPECT_EQ(23, CountDosLogicalDrives(p()));
}

// Requests the screens never make, each on an empty 615 x 4 x 17 disk with
// a free range on 100-109.
TEST_F(PartitionMakerTest, ImpossibleRequestsEndInInternalError) {
  // The request is a plain function pointer, so the lambdas cannot capture and get the fixture as
  // their argument instead.
  struct Case {
    const char* why;
    void (*request)(PartitionMakerTest&);
  };
  const Case kCases[] = {
      {"acceptance: the size of an extended partition there is not",
       [](PartitionMakerTest& t) { MbytesOfSystemId(t.p(), 0x05); }},
      {"edge: the size of a DOS partition there is not",
       [](PartitionMakerTest& t) { MbytesOfSystemId(t.p(), 0x06); }},
      {"acceptance and edge: a DOS logical drive there is not",
       [](PartitionMakerTest& t) { FindDosLogicalDrive(t.p(), 0); }},
      {"edge: a logical drive without an extended partition",
       [](PartitionMakerTest& t) { MakeLogicalDrive(t.p(), 10, 0); }},
      {"acceptance: a partition of type 3",
       [](PartitionMakerTest& t) { MakePartition(t.p(), 10, 0, 0, 3); }},
      {"edge: a partition of type 7",
       [](PartitionMakerTest& t) { MakePartition(t.p(), 10, 0, 0, 7); }},
      {"acceptance: a partition when every slot holds one",
       [](PartitionMakerTest& t) {
         // The slots take cylinders 0-9, 10-19, 20-29 and 30-39, clear of the free range on
         // 100-109, so the request fails for want of a slot and not of space.
         for (int s = 0; s < 4; ++s)
           t.SetSlot(s, 0x06, static_cast<uint16_t>(s * 10), static_cast<uint16_t>(s * 10 + 9));
         MakePartition(t.p(), 10, 0, 0, 0);
       }},
      {"edge: a partition when every slot holds sectors",
       [](PartitionMakerTest& t) {
         // No ids are set, yet a sector count of 1 is enough to make a slot not free.
         for (PartitionRecord& r : t.disk().primary) r.sectorCount = 1;
         MakePartition(t.p(), 10, 0, 0, 0);
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17);
    SetFreeSpace(0, 100, 109);
    // The error path ends in a thrown FakeExit, and the message is checked as well, so that an
    // exit for some other reason does not pass.
    EXPECT_THROW(c.request(*this), FakeExit);
    EXPECT_TRUE(ScreenHas("Internal error"));
  }
}

}  // namespace
}  // namespace quelm
