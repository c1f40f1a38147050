// Free space: the ranges the analysis offers, the tracks the start test
// touches (how many, where, what is left on the disk) and the orderings.
// Each row of a table says why it is there: an edge case of the analysis,
// or an acceptance case worked out by hand from the size rules.
#include "space/free_space.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk/master_boot_code.h"
#include "disk/write_guard.h"
#include "state/display_order.h"
#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Span {
  uint16_t first, last;
};

// The disks' model is given its values directly, without reading them.
class FreeSpaceTest : public ::testing::Test, public DiskRig {
 protected:
  void ExpectRange(uint8_t index, uint16_t first, uint16_t last) {
    const FreeSpaceRecord& f = model().freeSpace[index];
    EXPECT_EQ(first, f.startCylinder);
    EXPECT_EQ(last, f.endCylinder);
    EXPECT_EQ(last - first + 1, f.sizeCylinders);
  }
  FakeDisk& currentFakeDisk() { return fake().disks[model().currentDisk]; }
  int Calls(char service) const { return fake().CountCalls(service); }
};

// Slots of DOS partitions on a disk of 615 x 4 x 17, and the range offered
// to a partition of type 0 or to an extended one (5), on the first disk and
// on the second.
TEST_F(FreeSpaceTest, PartitionRangesOn615Cylinders) {
  struct Case {
    const char* why;
    std::vector<Span> slots;  // in slot order
    uint8_t type;
    uint8_t index;
    uint16_t start, end, size, mbytes, percent;
  };
  const Case kCases[] = {
      {"edge and acceptance: empty, primary", {}, 0, 0, 0, 614, 615, 20, 100},
      {"edge and acceptance: empty, extended", {}, 5, 0, 1, 614, 614, 20, 100},
      {"edge and acceptance: after 0-99, primary", {{0, 99}}, 0, 1, 100, 614, 515, 17, 84},
      {"edge and acceptance: after 0-99, extended", {{0, 99}}, 5, 1, 100, 614, 515, 17, 84},
      {"edge and acceptance: between", {{0, 99}, {300, 614}}, 0, 1, 100, 299, 200, 7, 33},
      {"edge and acceptance: slot order does not matter",
       {{300, 614}, {0, 99}},
       0,
       1,
       100,
       299,
       200,
       7,
       33},
      {"edge: the larger of three", {{100, 199}, {400, 499}}, 0, 1, 200, 399, 200, 7, 33},
      {"edge: the larger of two, extended", {{200, 299}, {500, 614}}, 5, 1, 300, 499, 200, 7, 33},
      // Cylinder 0 is not offered to an extended partition.
      {"edge: only cylinder 0 before the slot, extended", {{1, 100}}, 5, 1, 101, 614, 514, 17, 84},
      {"acceptance: equal sizes: first wins", {{100, 199}, {300, 514}}, 0, 0, 0, 99, 100, 3, 16},
      // 1-99 is smaller than 200-299 for an extended partition.
      {"acceptance: equal sizes, extended", {{100, 199}, {300, 514}}, 5, 1, 200, 299, 100, 3, 16},
      {"acceptance: overlapping slots", {{0, 299}, {200, 399}}, 0, 2, 400, 614, 215, 7, 35},
      {"edge: overlapping slots: nothing between",
       {{0, 300}, {200, 400}},
       0,
       2,
       401,
       614,
       214,
       7,
       35},
      {"edge: a slot inside another hides nothing",
       {{0, 500}, {100, 200}},
       0,
       2,
       501,
       614,
       114,
       4,
       19},
      // No track is tested when nothing is left.
      {"acceptance and edge: the full disk", {{0, 614}}, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : kCases) {
    for (uint8_t disk : {0, 1}) {  // the first disk's track test is the longer one
      SCOPED_TRACE(testing::Message() << c.why << ", disk " << +disk);
      Fresh();
      ModelDisk(615, 4, 17, disk);
      for (size_t i = 0; i < c.slots.size(); ++i)
        SetSlot(static_cast<int>(i), 0x06, c.slots[i].first, c.slots[i].last);
      const uint8_t index = FindPartitionSpace(p(), static_cast<PartitionType>(c.type));
      const FreeSpaceRecord& r = model().freeSpace[index];
      EXPECT_EQ(c.size, r.sizeCylinders);
      if (c.size == 0) {
        EXPECT_EQ(0, Calls('V'));
        continue;
      }
      EXPECT_EQ(c.index, index);
      EXPECT_EQ(c.start, r.startCylinder);
      EXPECT_EQ(c.end, r.endCylinder);
      EXPECT_EQ(c.mbytes, r.mbytes);
      EXPECT_EQ(c.percent, r.percent);
    }
  }
}

TEST_F(FreeSpaceTest, EqualRangesGoToTheOneNearerTheStart) {
  ModelDisk(300, 4, 17, 1);
  SetSlot(0, 0x06, 100, 199);
  EXPECT_EQ(0, FindPartitionSpace(p(), PartitionType::kPrimaryDos));
  ExpectRange(0, 0, 99);
  ExpectRange(1, 200, 299);
}

TEST_F(FreeSpaceTest, DosPartitionsAreCutTo2048Mbytes) {
  struct Case {
    const char* why;
    uint16_t heads;
    uint8_t type;
    uint16_t start, end, size, mbytes, percent;
  };
  const Case kCases[] = {
      {"edge and acceptance: 128 heads", 128, 0, 0, 519, 520, 2048, 51},
      {"edge and acceptance: an extended partition is not cut", 128, 5, 1, 1023, 1023, 4028, 100},
      {"edge and acceptance: 255 heads", 255, 0, 0, 260, 261, 2047, 25},
      {"acceptance: a disk below the cut", 16, 0, 0, 1023, 1024, 504, 100},
  };
  for (const Case& c : kCases) {
    for (uint8_t disk : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.why << ", disk " << +disk);
      Fresh();
      ModelDisk(1024, c.heads, 63, disk);
      const FreeSpaceRecord& r =
          model().freeSpace[FindPartitionSpace(p(), static_cast<PartitionType>(c.type))];
      EXPECT_EQ(c.start, r.startCylinder);
      EXPECT_EQ(c.end, r.endCylinder);
      EXPECT_EQ(c.size, r.sizeCylinders);
      EXPECT_EQ(c.mbytes, r.mbytes);
      EXPECT_EQ(c.percent, r.percent);
    }
  }
}

// A DOS partition before the extended one, drives in it; the percent is of
// the whole disk, also inside the extended partition.
TEST_F(FreeSpaceTest, LogicalDriveRanges) {
  struct Case {
    const char* why;
    uint16_t cylinders, heads;
    Span extended;
    std::vector<Span> drives;  // in record order
    uint16_t start, end, size, mbytes;
  };
  const Case kCases[] = {
      {"edge and acceptance: empty extended", 615, 4, {100, 614}, {}, 100, 614, 515, 17},
      {"edge and acceptance: after one drive", 615, 4, {100, 614}, {{100, 199}}, 200, 614, 415, 14},
      {"acceptance: records out of order",
       615,
       4,
       {100, 614},
       {{300, 399}, {150, 199}},
       400,
       614,
       215,
       7},
      {"edge: records out of order, no gap before",
       615,
       4,
       {100, 614},
       {{300, 399}, {100, 199}},
       400,
       614,
       215,
       7},
      {"acceptance: gap before first", 615, 4, {100, 614}, {{350, 614}}, 100, 349, 250, 8},
      {"edge: the larger of two gaps",
       615,
       4,
       {100, 614},
       {{150, 199}, {500, 614}},
       200,
       499,
       300,
       10},
      {"edge: the end of the partition",
       615,
       4,
       {100, 614},
       {{100, 199}, {200, 599}},
       600,
       614,
       15,
       0},
      {"edge: overlapping drives", 615, 4, {100, 614}, {{100, 400}, {300, 500}}, 501, 614, 114, 4},
      {"edge: a drive outside the partition", 615, 4, {100, 614}, {{50, 120}}, 121, 614, 494, 16},
      {"edge: a drive past the disk: no range at all",
       615,
       4,
       {100, 614},
       {{100, 700}},
       0,
       0,
       0,
       0},
      {"acceptance: cut at 2048", 1024, 255, {1, 1023}, {}, 1, 261, 261, 2047},
  };
  for (const Case& c : kCases) {
    for (uint8_t disk : {0, 1}) {
      SCOPED_TRACE(testing::Message() << c.why << ", disk " << +disk);
      Fresh();
      ModelDisk(c.cylinders, c.heads, c.cylinders == 615 ? 17 : 63, disk);
      SetSlot(0, 0x06, 0, static_cast<uint16_t>(c.extended.first - 1));
      SetSlot(1, 0x05, c.extended.first, c.extended.last);
      for (size_t i = 0; i < c.drives.size(); ++i)
        SetLogical(static_cast<int>(i), 0x06, c.drives[i].first, c.drives[i].last);
      const FreeSpaceRecord& r = model().freeSpace[FindLogicalDriveSpace(p())];
      EXPECT_EQ(c.size, r.sizeCylinders);
      if (c.size == 0) continue;
      EXPECT_EQ(c.start, r.startCylinder);
      EXPECT_EQ(c.end, r.endCylinder);
      EXPECT_EQ(c.mbytes, r.mbytes);
      EXPECT_EQ(CylinderPercent(c.size, c.cylinders), r.percent);
    }
  }
}

TEST_F(FreeSpaceTest, LogicalDrivesAreCutTo2048Mbytes) {
  ModelDisk(1024, 255, 63, 1);
  SetSlot(0, 0x05, 1, 1023);
  const FreeSpaceRecord& f = model().freeSpace[FindLogicalDriveSpace(p())];
  EXPECT_EQ(1, f.startCylinder);
  EXPECT_EQ(261, f.sizeCylinders);
  EXPECT_EQ(261, f.endCylinder);
}

TEST_F(FreeSpaceTest, ShrunkRangeCompetesAgain) {
  ModelDisk(615, 4, 17, 1);
  SetSlot(0, 0x06, 300, 410);  // 0-299 (300) and 411-614 (204)
  for (uint16_t c = 0; c < 150; ++c)
    currentFakeDisk().failVerifies[Chs{c, c == 0 ? uint8_t(1) : uint8_t(0), 1}] = -1;
  const uint8_t index = FindPartitionSpace(p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(1, index);
  ExpectRange(index, 411, 614);
  ExpectRange(0, 150, 299);
}

// The later range, the larger, shrinks below the one before it and loses.
TEST_F(FreeSpaceTest, ShrunkRangeCompetesAgainAndLosesToAnEarlierOne) {
  ModelDisk(615, 4, 17);
  SetSlot(0, 0x06, 0, 99);
  SetSlot(1, 0x06, 300, 409);
  for (uint16_t c = 410; c <= 415; ++c) currentFakeDisk().failVerifies[Chs{c, 0, 1}] = -1;
  const uint8_t index = FindPartitionSpace(p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(1, index);
  EXPECT_EQ(100, model().freeSpace[1].startCylinder);
  EXPECT_EQ(200, model().freeSpace[1].sizeCylinders);
  EXPECT_EQ(410 + 6, model().freeSpace[2].startCylinder);
  EXPECT_EQ(199, model().freeSpace[2].sizeCylinders);
  // 6 bad tracks, 3 attempts each, then 19 good ones at 416 and 19 at 100.
  EXPECT_EQ(6 * 3 + 19 + 19, Calls('V'));
  EXPECT_EQ(19 + 19, Calls('W'));
}

// The largest range is bad to its end: the analysis ends there, although
// a smaller range (610-614) is left, never tested.
TEST_F(FreeSpaceTest, RangeBadToItsEndIsUnusableEvenWithOthersLeft) {
  struct Case {
    const char* why;
    uint8_t disk;
    bool everyHead;  // else only head 0, the first track tried on each cylinder
  };
  const Case kCases[] = {
      {"edge: every track of the range bad, second disk", 1, true},
      {"acceptance: the first track of each cylinder bad, first disk", 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17, c.disk);
    SetSlot(0, 0x06, 0, 99);
    SetSlot(1, 0x06, 300, 609);  // 100-299 (200) is larger than 610-614 (5)
    for (uint16_t cylinder = 100; cylinder <= 299; ++cylinder)
      for (uint8_t head = 0; head < (c.everyHead ? 4 : 1); ++head)
        currentFakeDisk().failVerifies[Chs{cylinder, head, 1}] = -1;
    const uint8_t index = FindPartitionSpace(p(), PartitionType::kPrimaryDos);
    EXPECT_EQ(1, index);
    EXPECT_EQ(0, model().freeSpace[index].sizeCylinders);
    EXPECT_EQ(0, model().freeSpace[index].mbytes);
    EXPECT_EQ(5, model().freeSpace[2].sizeCylinders);
    EXPECT_EQ(200 * 3, Calls('V'));
    EXPECT_EQ(0, Calls('W'));
  }
}

// The tracks the start test verifies and test-writes from the start of a
// range: n = 2 x Mbytes + 33 sectors (250 more on the first disk), in whole
// tracks from head 1 on cylinder 0 and for a logical drive, and one track
// more from head 0 elsewhere. Each tested track's sector 1 holds F6h after.
TEST_F(FreeSpaceTest, CheckAreaStartTrackCounts) {
  struct Case {
    const char* why;
    uint16_t cylinders, heads;
    uint8_t spt, disk, kind;
    uint16_t start, size;
    int tracks;  // verified and written
    Chs first, last;
    uint16_t skip;
  };
  const Case kCases[] = {
      // S = 41803, n = 2 x 41 + 33 + 250 = 365: 22 tracks from head 1.
      {"acceptance and edge: first disk from cylinder 0",
       615,
       4,
       17,
       0,
       0,
       0,
       615,
       22,
       {0, 1, 1},
       {5, 2, 1},
       0},
      // n = 115 without the first disk's 250: 7 tracks.
      {"acceptance and edge: second disk from cylinder 0",
       615,
       4,
       17,
       1,
       0,
       0,
       615,
       7,
       {0, 1, 1},
       {1, 3, 1},
       0},
      // S = 35020, n = 2 x 35 + 33 + 250 = 353: 21 tracks and one for head 0.
      {"acceptance: first disk from cylinder 100",
       615,
       4,
       17,
       0,
       0,
       100,
       515,
       22,
       {100, 0, 1},
       {105, 1, 1},
       0},
      // S = 6800: n = 2 x 3 + 33 = 39, 3 tracks, plus the one at head 0.
      {"edge: a range not on cylinder 0 starts at head 0 with one more track",
       615,
       4,
       17,
       1,
       0,
       200,
       100,
       4,
       {200, 0, 1},
       {200, 3, 1},
       0},
      // Head 0 holds the drive's boot record. S = 6783: n = 39, 3 tracks.
      {"edge: a logical-drive range always starts at head 1",
       615,
       4,
       17,
       1,
       5,
       200,
       100,
       3,
       {200, 1, 1},
       {200, 3, 1},
       0},
      // S = 28203, n = 2 x 11 + 33 = 55: 4 tracks from head 1.
      {"acceptance: logical range", 615, 4, 17, 0, 5, 200, 415, 4, {200, 1, 1}, {201, 0, 1}, 0},
      // S = 32680 exactly: the small-disk rule, n = 2 x 12 + 33 = 57: 2 tracks.
      {"acceptance: 32680 sectors", 500, 2, 40, 0, 5, 10, 409, 2, {10, 1, 1}, {11, 0, 1}, 0},
      // S = 32760: n = 2 x 32 + 33 = 97: 3 tracks.
      {"acceptance: 32760 sectors", 500, 2, 40, 0, 5, 10, 410, 3, {10, 1, 1}, {11, 1, 1}, 0},
      // S = 1032129, n = 2 x 1006 + 33 + 250 = 2295: 37 tracks.
      {"acceptance: 1024 x 16 x 63", 1024, 16, 63, 0, 0, 0, 1024, 37, {0, 1, 1}, {2, 5, 1}, 0},
      // 4 tracks wanted, the range has 2: no usable start.
      {"acceptance: range too short", 615, 2, 17, 1, 0, 5, 1, 2, {5, 0, 1}, {5, 1, 1}, 1},
      // 4 tracks wanted, the range has exactly 4: the last one counts.
      {"acceptance: range just long enough", 615, 4, 17, 1, 0, 5, 1, 4, {5, 0, 1}, {5, 3, 1}, 0},
      // S = 68: n = 2 + 33 = 35, 3 tracks plus one from head 0: the whole cylinder.
      {"edge: a range just holding the tested tracks",
       615,
       4,
       17,
       1,
       0,
       300,
       1,
       4,
       {300, 0, 1},
       {300, 3, 1},
       0},
      {"edge: a logical range just holding the tested tracks, heads 1 to 3",
       615,
       4,
       17,
       1,
       5,
       300,
       1,
       3,
       {300, 1, 1},
       {300, 3, 1},
       0},
  };
  Sector pattern;
  pattern.fill(0xF6);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(c.cylinders, c.heads, c.spt, c.disk);
    SetFreeSpace(3, c.start, static_cast<uint16_t>(c.start + c.size - 1));
    EXPECT_EQ(c.skip, CheckAreaStart(p(), 3, static_cast<AreaKind>(c.kind)));
    const std::vector<Chs> v = CallsAt('V');
    ASSERT_EQ(static_cast<size_t>(c.tracks), v.size());
    EXPECT_EQ(c.first, v.front());
    EXPECT_EQ(c.last, v.back());
    EXPECT_EQ(c.tracks, Calls('W'));
    for (const DiskCall& call : fake().diskCalls) {
      EXPECT_EQ(0x80 + c.disk, call.registers.dl);
      if (call.service == 'V') {
        EXPECT_EQ(c.spt, call.count);
      }
      EXPECT_EQ(1, ChsOf(call.registers).sector);
    }
    EXPECT_EQ(pattern, fake().ReadDiskSector(c.disk, c.first));
    EXPECT_EQ(Sector{}, fake().ReadDiskSector(c.disk, Chs{0, 0, 1}));  // the boot record stays
  }
}

TEST_F(FreeSpaceTest, RangeJustHoldingTheTestedTracksFailsOnItsLastTrack) {
  ModelDisk(615, 4, 17, 1);
  SetFreeSpace(0, 300, 300);
  currentFakeDisk().failVerifies[Chs{300, 3, 1}] = -1;
  // The last track fails: nothing usable.
  EXPECT_EQ(1, CheckAreaStart(p(), 0, AreaKind::kLogicalDrive));
}

TEST_F(FreeSpaceTest, CheckAreaStartFailures) {
  struct Case {
    const char* why;
    std::vector<Chs> badVerifies, badWrites;
    uint16_t skip;
    int verifies, writes;
    Chs lastVerify;
  };
  const Case kCases[] = {
      // (0,1) good, (0,2) fails 3 times, then 22 tracks from (1,0).
      {"acceptance: bad verify on cylinder 0", {{0, 2, 1}}, {}, 1, 1 + 3 + 22, 1 + 22, {6, 1, 1}},
      {"acceptance: bad write on cylinder 0", {}, {{0, 1, 1}}, 1, 1 + 22, 3 + 22, {6, 1, 1}},
      // Bad again on the new start: start moves once more.
      {"acceptance: bad on cylinders 0 and 1",
       {{0, 1, 1}, {1, 3, 1}},
       {},
       2,
       3 + 3 + 3 + 22,
       3 + 22,
       {7, 1, 1}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17, 0);
    for (const Chs& at : c.badVerifies) fake().disks[0].failVerifies[at] = -1;
    for (const Chs& at : c.badWrites) fake().disks[0].failWrites.insert(at);
    model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
    EXPECT_EQ(c.skip, CheckAreaStart(p(), 0, AreaKind::kPartition));
    EXPECT_EQ(c.verifies, Calls('V'));
    EXPECT_EQ(c.writes, Calls('W'));
    EXPECT_EQ(c.lastVerify, CallsAt('V').back());
  }
}

// A verify that succeeds on its third attempt is good.
TEST_F(FreeSpaceTest, CheckAreaStartRetriedVerifyIsGood) {
  ModelDisk(615, 4, 17, 1);
  fake().disks[1].failVerifies[Chs{0, 2, 1}] = 2;
  model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
  EXPECT_EQ(0, CheckAreaStart(p(), 0, AreaKind::kPartition));
  EXPECT_EQ(7 + 2, Calls('V'));
  EXPECT_EQ(7, Calls('W'));
}

TEST_F(FreeSpaceTest, CheckAreaStartBadToTheEnd) {
  ModelDisk(615, 4, 17, 1);
  for (uint16_t c = 610; c <= 614; ++c) fake().disks[1].failVerifies[Chs{c, 0, 1}] = -1;
  model().freeSpace[0] = FreeSpaceRecord{5, 610, 614, 0, 1};
  EXPECT_EQ(5, CheckAreaStart(p(), 0, AreaKind::kPartition));
  EXPECT_EQ(15, Calls('V'));
  EXPECT_EQ(0, Calls('W'));
}

TEST_F(FreeSpaceTest, TestPatternLeftOnTheDisk) {
  ModelDisk(615, 4, 17);
  Sector mbr{};
  mbr.fill(0x11);
  fake().WriteDiskSector(0, Chs{0, 0, 1}, mbr);
  fake().WriteDiskSector(0, Chs{0, 1, 2}, mbr);
  PutRecord(0, 100, {EntrySpec{0, 0x06}});
  model().freeSpace[0] = FreeSpaceRecord{515, 100, 614, 17, 84};
  EXPECT_EQ(0, CheckAreaStart(p(), 0, AreaKind::kPartition));
  Sector pattern;
  pattern.fill(0xF6);
  // Every tested track's sector 1, and only that.
  EXPECT_EQ(pattern, fake().ReadDiskSector(0, Chs{100, 0, 1}));
  EXPECT_EQ(pattern, fake().ReadDiskSector(0, Chs{105, 1, 1}));
  EXPECT_EQ(Sector{}, fake().ReadDiskSector(0, Chs{105, 2, 1}));
  EXPECT_EQ(Sector{}, fake().ReadDiskSector(0, Chs{100, 0, 2}));
  EXPECT_EQ(mbr, fake().ReadDiskSector(0, Chs{0, 0, 1}));
  EXPECT_EQ(mbr, fake().ReadDiskSector(0, Chs{0, 1, 2}));
}

TEST_F(FreeSpaceTest, BadTrackMovesTheStartPastIt) {
  ModelDisk(615, 4, 17, 0);
  currentFakeDisk().failVerifies[Chs{0, 2, 1}] = -1;
  const uint8_t index = FindPartitionSpace(p(), PartitionType::kPrimaryDos);
  ExpectRange(index, 1, 614);
  EXPECT_EQ(20, model().freeSpace[index].mbytes);
  // After the failure the test starts again at head 0 of cylinder 1.
  const auto& calls = fake().diskCalls;
  size_t failed = 0;
  while (failed < calls.size() && calls[failed].ok) ++failed;
  ASSERT_LT(failed + 3, calls.size());
  EXPECT_EQ((Chs{0, 2, 1}), ChsOf(calls[failed].registers));
  EXPECT_EQ(2u, failed);  // the track at head 1 was verified and test-written
  EXPECT_EQ((Chs{1, 0, 1}), ChsOf(calls[failed + 3].registers));  // after three attempts
}

TEST_F(FreeSpaceTest, WriteFailureAlsoCountsAsBadTrack) {
  ModelDisk(615, 4, 17, 1);
  currentFakeDisk().failWrites.insert(Chs{0, 1, 1});
  const uint8_t index = FindPartitionSpace(p(), PartitionType::kPrimaryDos);
  ExpectRange(index, 1, 614);
}

// On a disk of one head the track after the boot record does not exist: the
// BIOS refuses it three times and the test goes on at head 0 of cylinder 1,
// so the range loses its first cylinder, not everything.
TEST_F(FreeSpaceTest, OneHeadDiskSkipsItsFirstCylinder) {
  ModelDisk(615, 1, 17, 1);
  model().freeSpace[0] = FreeSpaceRecord{615, 0, 614, 5, 100};
  // S = 10438: n = 2 x 4 + 33 = 41, 3 tracks.
  EXPECT_EQ(1, CheckAreaStart(p(), 0, AreaKind::kPartition));
  ASSERT_EQ(6, Calls('V'));
  EXPECT_EQ((Chs{0, 1, 1}), ChsOf(fake().diskCalls[0].registers));
  EXPECT_FALSE(fake().diskCalls[2].ok);
  EXPECT_EQ((Chs{1, 0, 1}), ChsOf(fake().diskCalls[3].registers));
  EXPECT_EQ((Chs{3, 0, 1}), ChsOf(fake().diskCalls.back().registers));
}

// Empty slots (no sectors) first, then by their end cylinder; ties keep the
// slot order.
TEST_F(FreeSpaceTest, OrderPrimarySlotsPutsEmptyFirstThenByEnd) {
  struct Slot {
    int slot;
    uint8_t id;
    Span span;
  };
  struct Case {
    const char* why;
    std::vector<Slot> slots;
    int empty;  // keeps its id but has no sectors
    std::vector<uint8_t> order;
  };
  const Case kCases[] = {
      {"edge: by end",
       {{0, 0x06, {400, 614}}, {2, 0x06, {0, 99}}, {3, 0x06, {100, 399}}},
       1,
       {1, 2, 3, 0}},
      {"acceptance: the same end keeps the slot order",
       {{0, 0x06, {200, 300}}, {2, 0x01, {0, 100}}, {3, 0x07, {50, 100}}, {1, 0x05, {400, 614}}},
       1,
       {1, 2, 3, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17, 1);
    for (const Slot& s : c.slots) SetSlot(s.slot, s.id, s.span.first, s.span.last);
    model().current().primary[c.empty].sectorCount = 0;
    OrderPrimarySlots(p(), 4);
    const auto& o = model().displayOrder;
    EXPECT_EQ(c.order, std::vector<uint8_t>(o.begin(), o.begin() + 4));
  }
}

// Empty records (start 0) first in record order, then by start cylinder;
// ties keep the record order.
TEST_F(FreeSpaceTest, OrderLogicalDrivesByStartWithTiesInRecordOrder) {
  struct Record {
    int record;
    uint8_t id;
    Span span;
  };
  struct Case {
    const char* why;
    std::vector<Record> records;
    std::vector<uint8_t> first, last;  // the order is first, the empty ones, last
    uint8_t emptyFrom;                 // the empty records from here to 22
  };
  const Case kCases[] = {
      {"edge: four drives",
       {{0, 0x06, {300, 399}}, {1, 0x06, {100, 199}}, {3, 0x06, {100, 150}}, {4, 0x06, {200, 299}}},
       {2},
       {1, 3, 4, 0},
       5},
      {"acceptance: three drives",
       {{0, 0x06, {300, 399}}, {2, 0x06, {100, 199}}, {3, 0x01, {100, 150}}},
       {1},
       {2, 3, 0},
       4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    ModelDisk(615, 4, 17, 1);
    for (const Record& r : c.records) SetLogical(r.record, r.id, r.span.first, r.span.last);
    OrderLogicalDrives(p(), 23);
    std::vector<uint8_t> expected = c.first;
    for (uint8_t i = c.emptyFrom; i < 23; ++i) expected.push_back(i);
    expected.insert(expected.end(), c.last.begin(), c.last.end());
    const auto& o = model().displayOrder;
    EXPECT_EQ(expected, std::vector<uint8_t>(o.begin(), o.begin() + 23));
  }
}

TEST_F(FreeSpaceTest, NothingOutsideTheDiskIsTouchedWhateverTheTable) {
  ModelDisk(615, 4, 17, 1);
  SetSlot(0, 0x06, 500, 1000);  // runs past the disk
  SetSlot(1, 0x06, 300, 200);   // ends before it starts
  SetSlot(2, 0x05, 900, 1023);  // starts past the disk
  FindPartitionSpace(p(), PartitionType::kPrimaryDos);
  FindPartitionSpace(p(), PartitionType::kExtended);
  FindLogicalDriveSpace(p());
  for (const DiskCall& call : fake().diskCalls) {
    EXPECT_TRUE(currentFakeDisk().Contains(ChsOf(call.registers)));
  }
  for (const FreeSpaceRecord& f : model().freeSpace) {
    if (f.sizeCylinders == 0) continue;
    EXPECT_LE(f.endCylinder, 614);
    EXPECT_EQ(f.endCylinder - f.startCylinder + 1, f.sizeCylinders);
  }
}

}  // namespace
}  // namespace quelm

namespace quelm {
namespace {

// The sectors between another tool's master boot record and its first
// partition hold its boot loader: while one of them holds anything but
// zeros (or the track test's own bytes) they are not offered, nor tested.
// A disk that carries QUELM's boot code is QUELM's own and unchanged.
TEST_F(FreeSpaceTest, TheSectorsBeforeAnotherToolsFirstPartitionAreKeptWhileTheyHoldAnything) {
  struct Case {
    const char* why;
    bool ownBootCode;
    uint8_t fill;
    bool kept;
  } const kCases[] = {
      {"a boot loader's bytes", false, 0x47, true},
      {"zeros", false, 0x00, false},
      {"the track test's bytes", false, 0xF6, false},
      {"QUELM's own disk", true, 0x47, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Fresh();
    const int disk = AddDisk({Partition(0x06, 100, 614)});
    Sector mbr = fake().ReadDiskSector(disk, Chs{0, 0, 1});
    for (size_t i = 0; i < 440; ++i)
      mbr[i] = c.ownBootCode ? MasterBootCodeImage()[i] : static_cast<uint8_t>(i);
    fake().WriteDiskSector(disk, Chs{0, 0, 1}, mbr);
    Sector loader;
    loader.fill(c.fill);
    fake().WriteDiskSector(disk, Chs{0, 0, 5}, loader);
    Read();
    model().currentDisk = 0;
    ListPartitionSpace(p(), PartitionType::kPrimaryDos);
    if (c.kept) {
      EXPECT_EQ(0, model().freeSpace[0].sizeCylinders);
      EXPECT_EQ(TestWrite::kRefuse, TrackTestWrite(p(), 0, 1));
    } else {
      ExpectRange(0, 0, 99);
      EXPECT_EQ(TestWrite::kWrite, TrackTestWrite(p(), 0, 1));
    }
  }
}

}  // namespace
}  // namespace quelm
