#include "space/free_space.h"

#include <gtest/gtest.h>

#include <vector>

#include "state/display_order.h"
#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Span {
  uint16_t first, last;
};

class FreeSpaceTest : public ::testing::Test {
 protected:
  // Disk `disk` of the given geometry, both on the fake and in the model.
  void Disk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack, uint8_t disk = 0) {
    while (m.platform.disks.size() <= disk) m.platform.AddDisk(cylinders, heads, sectorsPerTrack);
    DiskRecord& d = m.p().model.disks[disk];
    d.cylinders = cylinders;
    d.heads = heads;
    d.sectorsPerTrack = sectorsPerTrack;
    m.p().model.diskCount = static_cast<uint8_t>(disk + 1);
    m.p().model.currentDisk = disk;
  }
  PartitionRecord& Slot(int slot, uint8_t id, uint16_t first, uint16_t last) {
    PartitionRecord& r = m.p().model.current().primary[slot];
    r.systemId = id;
    r.startCylinder = first;
    r.endCylinder = last;
    r.sectorCount = 1000;
    return r;
  }
  void Logical(int record, uint16_t first, uint16_t last) {
    PartitionRecord& r = m.p().model.current().logical[record];
    r.systemId = 0x06;
    r.startCylinder = first;
    r.endCylinder = last;
  }
  void ExpectRange(uint8_t index, uint16_t first, uint16_t last) {
    const FreeSpaceRecord& f = m.p().model.freeSpace[index];
    EXPECT_EQ(first, f.startCylinder);
    EXPECT_EQ(last, f.endCylinder);
    EXPECT_EQ(last - first + 1, f.sizeCylinders);
  }
  FakeDisk& fake() { return m.platform.disks[m.p().model.currentDisk]; }
  FakeMachine m;
};

TEST_F(FreeSpaceTest, PartitionRangesOn615Cylinders) {
  struct Case {
    std::vector<Span> used;
    uint8_t type;
    Span expected;
  };
  const Case cases[] = {
      {{}, 0, {0, 614}},
      {{}, 5, {1, 614}},
      {{{0, 99}}, 0, {100, 614}},
      {{{0, 99}}, 5, {100, 614}},
      {{{0, 99}, {300, 614}}, 0, {100, 299}},
      {{{300, 614}, {0, 99}}, 0, {100, 299}},   // slot order does not matter
      {{{100, 199}, {400, 499}}, 0, {200, 399}},
      {{{200, 299}, {500, 614}}, 5, {300, 499}},
      {{{1, 100}}, 5, {101, 614}},
      {{{0, 300}, {200, 400}}, 0, {401, 614}},  // overlapping slots: nothing between
      {{{0, 500}, {100, 200}}, 0, {501, 614}},  // a slot inside another hides nothing
  };
  for (const Case& c : cases) {
    m.ResetProgram();
    Disk(615, 4, 17, 1);
    int slot = 0;
    for (const Span& s : c.used) Slot(slot++, 0x06, s.first, s.last);
    const uint8_t index = FindPartitionSpace(m.p(), static_cast<PartitionType>(c.type));
    SCOPED_TRACE(testing::Message() << "case with " << c.used.size() << " slots, type "
                                    << int(c.type) << ", expected " << c.expected.first);
    ExpectRange(index, c.expected.first, c.expected.last);
  }
}

TEST_F(FreeSpaceTest, EqualRangesGoToTheOneNearerTheStart) {
  Disk(300, 4, 17, 1);
  Slot(0, 0x06, 100, 199);
  EXPECT_EQ(0, FindPartitionSpace(m.p(), PartitionType::kPrimaryDos));
  ExpectRange(0, 0, 99);
  ExpectRange(1, 200, 299);
}

TEST_F(FreeSpaceTest, NoRangeLeftGivesSizeZero) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 0, 614);
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(0, m.p().model.freeSpace[index].sizeCylinders);
  EXPECT_EQ(0, m.platform.CountCalls('V'));
}

TEST_F(FreeSpaceTest, DosPartitionsAreCutTo2048Mbytes) {
  struct Case { uint16_t heads; uint8_t type; uint16_t size, mbytes; };
  const Case cases[] = {{128, 0, 520, 2048}, {128, 5, 1023, 4028}, {255, 0, 261, 2047}};
  for (const Case& c : cases) {
    m.ResetProgram();
    m.platform.disks.clear();
    Disk(1024, c.heads, 63, 1);
    const FreeSpaceRecord& f =
        m.p().model.freeSpace[FindPartitionSpace(m.p(), static_cast<PartitionType>(c.type))];
    EXPECT_EQ(c.size, f.sizeCylinders) << c.heads << " type " << int(c.type);
    EXPECT_EQ(c.mbytes, f.mbytes) << c.heads << " type " << int(c.type);
    EXPECT_EQ(f.startCylinder + c.size - 1, f.endCylinder);
  }
}

TEST_F(FreeSpaceTest, MbytesAndPercentFollowTheRange) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 0, 99);
  const FreeSpaceRecord& f =
      m.p().model.freeSpace[FindPartitionSpace(m.p(), PartitionType::kPrimaryDos)];
  EXPECT_EQ(17, f.mbytes);   // 515 x 68 sectors
  EXPECT_EQ(84, f.percent);  // of the whole disk
}

TEST_F(FreeSpaceTest, FirstDiskTestsThe365SectorsFromHead1) {
  Disk(615, 4, 17, 0);
  m.p().model.freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  ASSERT_EQ(22, m.platform.CountCalls('V'));
  ASSERT_EQ(22, m.platform.CountCalls('W'));
  const Chs first = ChsOf(m.platform.diskCalls[0].registers);
  EXPECT_EQ((Chs{0, 1, 1}), first);
  EXPECT_EQ(17, m.platform.diskCalls[0].count);
  EXPECT_EQ((Chs{5, 2, 1}), ChsOf(m.platform.diskCalls.back().registers));  // 22nd track
  Sector pattern;
  pattern.fill(0xF6);
  EXPECT_EQ(pattern, m.platform.ReadDiskSector(0, Chs{0, 1, 1}));
  EXPECT_EQ(Sector{}, m.platform.ReadDiskSector(0, Chs{0, 0, 1}));  // the boot record stays
  EXPECT_EQ(pattern, m.platform.ReadDiskSector(0, Chs{0, 1, 1}));
}

TEST_F(FreeSpaceTest, OtherDisksAndLogicalRangesTestFewerTracks) {
  // Disk 2: n = 2 x 41 + 33 = 115 sectors, 7 tracks from head 1.
  Disk(615, 4, 17, 1);
  m.p().model.freeSpace[0] = FreeSpaceRecord{615, 0, 614, 20, 100};
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  EXPECT_EQ(7, m.platform.CountCalls('V'));
  // A range not on cylinder 0 starts at head 0 with one more track.
  m.platform.diskCalls.clear();
  m.p().model.freeSpace[1] = FreeSpaceRecord{100, 200, 299, 3, 16};
  EXPECT_EQ(0, CheckAreaStart(m.p(), 1, AreaKind::kPartition));
  EXPECT_EQ((Chs{200, 0, 1}), ChsOf(m.platform.diskCalls[0].registers));
  // S = 6800 sectors: n = 2 x 3 + 33 = 39, 3 tracks, plus the one at head 0.
  EXPECT_EQ(4, m.platform.CountCalls('V'));
  // A logical-drive range always starts at head 1 (head 0 holds its boot record).
  m.platform.diskCalls.clear();
  EXPECT_EQ(0, CheckAreaStart(m.p(), 1, AreaKind::kLogicalDrive));
  EXPECT_EQ((Chs{200, 1, 1}), ChsOf(m.platform.diskCalls[0].registers));
  EXPECT_EQ(3, m.platform.CountCalls('V'));  // S = 6783: n = 39, 3 tracks
}

TEST_F(FreeSpaceTest, BadTrackMovesTheStartPastIt) {
  Disk(615, 4, 17, 0);
  fake().failVerifies[Chs{0, 2, 1}] = -1;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  ExpectRange(index, 1, 614);
  EXPECT_EQ(20, m.p().model.freeSpace[index].mbytes);
  // After the failure the test starts again at head 0 of cylinder 1.
  const auto& calls = m.platform.diskCalls;
  size_t failed = 0;
  while (failed < calls.size() && calls[failed].ok) ++failed;
  ASSERT_LT(failed + 3, calls.size());
  EXPECT_EQ((Chs{0, 2, 1}), ChsOf(calls[failed].registers));
  EXPECT_EQ(2u, failed);  // the track at head 1 was verified and test-written
  EXPECT_EQ((Chs{1, 0, 1}), ChsOf(calls[failed + 3].registers));  // after three attempts
}

TEST_F(FreeSpaceTest, WriteFailureAlsoCountsAsBadTrack) {
  Disk(615, 4, 17, 1);
  fake().failWrites.insert(Chs{0, 1, 1});
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  ExpectRange(index, 1, 614);
}

TEST_F(FreeSpaceTest, RangeBadToItsEndIsUnusableEvenWithOthersLeft) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 0, 99);
  Slot(1, 0x06, 300, 609);  // 100-299 (200) is larger than 610-614 (5)
  for (uint16_t c = 100; c <= 299; ++c)
    for (uint8_t h = 0; h < 4; ++h) fake().failVerifies[Chs{c, h, 1}] = -1;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(1, index);
  EXPECT_EQ(0, m.p().model.freeSpace[index].sizeCylinders);
  EXPECT_EQ(0, m.p().model.freeSpace[index].mbytes);
}

TEST_F(FreeSpaceTest, RangeJustHoldingTheTestedTracksIsUsable) {
  Disk(615, 4, 17, 1);
  m.p().model.freeSpace[0] = FreeSpaceRecord{1, 300, 300, 0, 0};
  // S = 68: n = 2 + 33 = 35, 3 tracks plus one from head 0: the whole cylinder.
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  EXPECT_EQ(4, m.platform.CountCalls('V'));
  m.platform.diskCalls.clear();
  EXPECT_EQ(0, CheckAreaStart(m.p(), 0, AreaKind::kLogicalDrive));  // heads 1 to 3 are the 3 tracks
  EXPECT_EQ(3, m.platform.CountCalls('V'));
  fake().failVerifies[Chs{300, 3, 1}] = -1;
  EXPECT_EQ(1, CheckAreaStart(m.p(), 0,
                              AreaKind::kLogicalDrive));  // the last track fails: nothing usable
}

// On a disk of one head the track after the boot record does not exist: the
// BIOS refuses it three times and the test goes on at head 0 of cylinder 1,
// so the range loses its first cylinder, not everything.
TEST_F(FreeSpaceTest, OneHeadDiskSkipsItsFirstCylinder) {
  Disk(615, 1, 17, 1);
  m.p().model.freeSpace[0] = FreeSpaceRecord{615, 0, 614, 5, 100};
  // S = 10438: n = 2 x 4 + 33 = 41, 3 tracks.
  EXPECT_EQ(1, CheckAreaStart(m.p(), 0, AreaKind::kPartition));
  ASSERT_EQ(6, m.platform.CountCalls('V'));
  EXPECT_EQ((Chs{0, 1, 1}), ChsOf(m.platform.diskCalls[0].registers));
  EXPECT_FALSE(m.platform.diskCalls[2].ok);
  EXPECT_EQ((Chs{1, 0, 1}), ChsOf(m.platform.diskCalls[3].registers));
  EXPECT_EQ((Chs{3, 0, 1}), ChsOf(m.platform.diskCalls.back().registers));
}

TEST_F(FreeSpaceTest, ShrunkRangeCompetesAgain) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 300, 410);  // 0-299 (300) and 411-614 (204)
  for (uint16_t c = 0; c < 150; ++c) fake().failVerifies[Chs{c, c == 0 ? uint8_t(1) : uint8_t(0), 1}] = -1;
  const uint8_t index = FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  EXPECT_EQ(1, index);
  ExpectRange(index, 411, 614);
  ExpectRange(0, 150, 299);
}

TEST_F(FreeSpaceTest, LogicalDriveRanges) {
  struct Case {
    std::vector<Span> drives;
    Span expected;
  };
  const Case cases[] = {
      {{}, {100, 614}},
      {{{100, 199}}, {200, 614}},
      {{{300, 399}, {100, 199}}, {400, 614}},
      {{{150, 199}, {500, 614}}, {200, 499}},
      {{{100, 199}, {200, 599}}, {600, 614}},
      {{{100, 400}, {300, 500}}, {501, 614}},  // overlapping drives
      {{{50, 120}}, {121, 614}},               // a drive outside the partition
      {{{100, 700}}, {0, 0}},                  // past the disk: no range at all
  };
  for (const Case& c : cases) {
    m.ResetProgram();
    Disk(615, 4, 17, 1);
    Slot(0, 0x06, 0, 99);
    Slot(1, 0x05, 100, 614);
    int record = 0;
    for (const Span& s : c.drives) Logical(record++, s.first, s.last);
    const FreeSpaceRecord& f = m.p().model.freeSpace[FindLogicalDriveSpace(m.p())];
    SCOPED_TRACE(testing::Message() << c.drives.size() << " drives, expected "
                                    << c.expected.first);
    if (c.expected.last == 0) {
      EXPECT_EQ(0, f.sizeCylinders);
      continue;
    }
    EXPECT_EQ(c.expected.first, f.startCylinder);
    EXPECT_EQ(c.expected.last, f.endCylinder);
    EXPECT_EQ(c.expected.last - c.expected.first + 1, f.sizeCylinders);
    EXPECT_EQ(CylinderPercent(f.sizeCylinders, 615), f.percent);
  }
}

TEST_F(FreeSpaceTest, LogicalDrivesAreCutTo2048Mbytes) {
  Disk(1024, 255, 63, 1);
  Slot(0, 0x05, 1, 1023);
  const FreeSpaceRecord& f = m.p().model.freeSpace[FindLogicalDriveSpace(m.p())];
  EXPECT_EQ(1, f.startCylinder);
  EXPECT_EQ(261, f.sizeCylinders);
  EXPECT_EQ(261, f.endCylinder);
}

TEST_F(FreeSpaceTest, OrderPrimarySlotsPutsEmptyFirstThenByEnd) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 400, 614);
  Slot(2, 0x06, 0, 99);
  Slot(3, 0x06, 100, 399);
  m.p().model.current().primary[1].sectorCount = 0;
  OrderPrimarySlots(m.p(), 4);
  const auto& o = m.p().model.displayOrder;
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0}), std::vector<uint8_t>(o.begin(), o.begin() + 4));
}

TEST_F(FreeSpaceTest, OrderLogicalDrivesByStartWithTiesInRecordOrder) {
  Disk(615, 4, 17, 1);
  Logical(0, 300, 399);
  Logical(1, 100, 199);
  Logical(3, 100, 150);
  Logical(4, 200, 299);
  OrderLogicalDrives(m.p(), 23);
  const auto& o = m.p().model.displayOrder;
  // Empty records (start 0) come first, in record order.
  std::vector<uint8_t> expected = {2};
  for (uint8_t i = 5; i < 23; ++i) expected.push_back(i);
  for (uint8_t i : {1, 3, 4, 0}) expected.push_back(i);
  EXPECT_EQ(expected, std::vector<uint8_t>(o.begin(), o.begin() + 23));
}

TEST_F(FreeSpaceTest, NothingOutsideTheDiskIsTouchedWhateverTheTable) {
  Disk(615, 4, 17, 1);
  Slot(0, 0x06, 500, 1000);  // runs past the disk
  Slot(1, 0x06, 300, 200);   // ends before it starts
  Slot(2, 0x05, 900, 1023);  // starts past the disk
  FindPartitionSpace(m.p(), PartitionType::kPrimaryDos);
  FindPartitionSpace(m.p(), PartitionType::kExtended);
  FindLogicalDriveSpace(m.p());
  for (const DiskCall& call : m.platform.diskCalls) {
    EXPECT_TRUE(fake().Contains(ChsOf(call.registers)));
  }
  for (const FreeSpaceRecord& f : m.p().model.freeSpace) {
    if (f.sizeCylinders == 0) continue;
    EXPECT_LE(f.endCylinder, 614);
    EXPECT_EQ(f.endCylinder - f.startCylinder + 1, f.sizeCylinders);
  }
}

}  // namespace
}  // namespace quelm
