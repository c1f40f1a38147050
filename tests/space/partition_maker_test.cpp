#include "space/partition_maker.h"

#include <gtest/gtest.h>

#include <cstring>

#include "state/units.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

class PartitionMakerTest : public ::testing::Test {
 protected:
  void Geometry(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack) {
    DiskRecord& d = m.p().model.disks[0];
    d.cylinders = cylinders;
    d.heads = heads;
    d.sectorsPerTrack = sectorsPerTrack;
    m.p().model.diskCount = 1;
  }
  void Range(uint8_t index, uint16_t start, uint16_t end) {
    FreeSpaceRecord& f = m.p().model.freeSpace[index];
    f.startCylinder = start;
    f.endCylinder = end;
    f.sizeCylinders = static_cast<uint16_t>(end - start + 1);
  }
  DiskRecord& disk() { return m.p().model.disks[0]; }
  FakeMachine m;
};

TEST_F(PartitionMakerTest, PrimaryEntriesAreAlignedAndTypedBySize) {
  struct Case {
    uint16_t heads;
    uint8_t sectors;
    uint16_t start, cylinders;
    uint8_t startHead;
    uint32_t relative, count;
    uint8_t systemId;
  };
  const Case cases[] = {
      {4, 17, 0, 615, 1, 17, 41803, 0x04},
      {4, 17, 0, 100, 1, 17, 6783, 0x01},
      {16, 63, 0, 65, 1, 63, 65457, 0x04},       // the 32-Mbyte request: ends at 65519
      {16, 63, 100, 65, 0, 100800, 65520, 0x06},  // same size further in: beyond 65535
      {4, 17, 1, 480, 0, 68, 32640, 0x01},        // 32640 sectors still 01h
      {4, 17, 1, 481, 0, 68, 32708, 0x04},
  };
  for (const Case& c : cases) {
    m.ResetProgram();
    Geometry(1024, c.heads, c.sectors);
    Range(0, c.start, static_cast<uint16_t>(c.start + c.cylinders - 1));
    MakePartition(m.p(), c.cylinders, 0, 0, 0);
    const PartitionRecord& r = disk().primary[0];
    SCOPED_TRACE(testing::Message() << c.heads << "/" << int(c.sectors) << " at " << c.start
                                    << " x" << c.cylinders);
    EXPECT_EQ(c.start, r.startCylinder);
    EXPECT_EQ(c.startHead, r.startHead);
    EXPECT_EQ(1, r.startSector);
    EXPECT_EQ(c.start + c.cylinders - 1, r.endCylinder);
    EXPECT_EQ(c.heads - 1, r.endHead);
    EXPECT_EQ(c.sectors, r.endSector);
    EXPECT_EQ(c.relative, r.relativeSectors);
    EXPECT_EQ(c.count, r.sectorCount);
    EXPECT_EQ(c.systemId, r.systemId);
    EXPECT_EQ(1, r.changed);
    EXPECT_STREQ("UNKNOWN ", r.fileSystemLabel);
    EXPECT_STREQ("", r.volumeLabel);
  }
}

TEST_F(PartitionMakerTest, PrimaryOfWholeDiskShowsSizeAndPercent) {
  Geometry(615, 4, 17);
  Range(0, 0, 614);
  disk().primary[0].driveLetter = 'C';
  MakePartition(m.p(), 615, 0, 0x80, 0);
  EXPECT_EQ(20, disk().primary[0].mbytes);
  EXPECT_EQ(100, disk().primary[0].percent);
  EXPECT_EQ(0x80, disk().primary[0].bootIndicator);
  EXPECT_EQ('C', disk().primary[0].driveLetter);  // letters are recomputed elsewhere
}

TEST_F(PartitionMakerTest, ExtendedPartitionTakesId5AndTheFirstFreeSlot) {
  Geometry(615, 4, 17);
  disk().primary[0].systemId = 0;
  disk().primary[0].sectorCount = 500;  // not listed, yet not free either
  Range(2, 100, 614);
  MakePartition(m.p(), 515, 2, 0, 5);
  EXPECT_EQ(0, disk().primary[0].changed);
  const PartitionRecord& r = disk().primary[1];
  EXPECT_EQ(0x05, r.systemId);
  EXPECT_EQ(0, r.startHead);
  EXPECT_EQ(100u * 68, r.relativeSectors);
  EXPECT_EQ(515u * 68, r.sectorCount);
  EXPECT_EQ(84, r.percent);
}

TEST_F(PartitionMakerTest, MakingActiveMovesTheMark) {
  Geometry(615, 4, 17);
  disk().primary[2].systemId = 0x06;
  disk().primary[2].sectorCount = 1000;
  disk().primary[2].bootIndicator = 0x80;
  Range(0, 0, 99);
  MakePartition(m.p(), 100, 0, 0x80, 0);
  EXPECT_EQ(0, disk().primary[2].bootIndicator);
  EXPECT_EQ(1, disk().primary[2].changed);
  EXPECT_EQ(0x80, disk().primary[0].bootIndicator);
}

TEST_F(PartitionMakerTest, LogicalDrivesAreTypedByTheirOwnCount) {
  struct Case { uint16_t cylinders; uint32_t count; uint8_t systemId; };
  // 65536 sectors exactly keep 04h: 65 cylinders of 1008 less one track is 65457.
  const Case cases[] = {{65, 65457, 0x04}, {66, 66465, 0x06}, {1, 945, 0x01}};
  for (const Case& c : cases) {
    m.ResetProgram();
    Geometry(1024, 16, 63);
    disk().primary[0] = PartitionRecord{};
    disk().primary[0].systemId = 0x05;
    disk().primary[0].startCylinder = 100;
    disk().primary[0].endCylinder = 299;
    Range(0, 100, 299);
    const uint8_t record = MakeLogicalDrive(m.p(), c.cylinders, 0);
    ASSERT_EQ(0, record);
    const PartitionRecord& r = disk().logical[0];
    EXPECT_EQ(c.count, r.sectorCount) << c.cylinders;
    EXPECT_EQ(c.systemId, r.systemId) << c.cylinders;
    EXPECT_EQ(63u, r.relativeSectors);
    EXPECT_EQ(1, r.startHead);
    EXPECT_EQ(100, r.startCylinder);
    EXPECT_EQ(99 + c.cylinders, r.endCylinder);
    EXPECT_EQ(CylinderPercent(c.cylinders, 200), r.percent) << c.cylinders;
  }
}

TEST_F(PartitionMakerTest, ClearingEmptiesTheRecordAndMarksIt) {
  Geometry(615, 4, 17);
  PartitionRecord full;
  full.systemId = 0x06;
  full.sectorCount = 100;
  full.endCylinder = 10;
  full.mbytes = 3;
  full.driveLetter = 'D';
  std::strcpy(full.volumeLabel, "DATA");
  disk().primary[1] = full;
  disk().logical[4] = full;
  ClearPartition(m.p(), 0, 1);
  ClearLogicalDrive(m.p(), 0, 4);
  for (const PartitionRecord* r : {&disk().primary[1], &disk().logical[4]}) {
    EXPECT_EQ(0, r->systemId);
    EXPECT_EQ(0u, r->sectorCount);
    EXPECT_EQ(0, r->endCylinder);
    EXPECT_EQ(0, r->mbytes);
    EXPECT_STREQ("", r->volumeLabel);
    EXPECT_EQ(1, r->changed);
  }
  EXPECT_EQ('D', disk().primary[1].driveLetter);
  EXPECT_EQ(0, disk().logical[4].driveLetter);
}

TEST_F(PartitionMakerTest, Queries) {
  Geometry(615, 4, 17);
  auto set = [&](int slot, uint8_t id, uint32_t count, uint8_t boot = 0, uint16_t mbytes = 0) {
    disk().primary[slot].systemId = id;
    disk().primary[slot].sectorCount = count;
    disk().primary[slot].bootIndicator = boot;
    disk().primary[slot].mbytes = mbytes;
  };
  EXPECT_EQ(0, FindEmptySlot(m.p()));
  EXPECT_FALSE(HasSystemId(m.p(), 0x06));
  EXPECT_FALSE(HasNonDosPartition(m.p()));
  EXPECT_FALSE(HasActivePartition(m.p()));
  EXPECT_EQ(kNone, FindSlotBySystemId(m.p(), 0x05));

  set(0, 0x06, 1000, 0, 12);
  set(1, 0x05, 0);  // listed, but offered as free
  set(2, 0x07, 10, 0x80);
  set(3, 0x06, 1, 0, 99);
  EXPECT_EQ(1, FindEmptySlot(m.p()));
  EXPECT_TRUE(HasSystemId(m.p(), 0x05));
  EXPECT_TRUE(HasNonDosPartition(m.p()));
  EXPECT_TRUE(HasActivePartition(m.p()));
  EXPECT_EQ(12, MbytesOfSystemId(m.p(), 0x06));
  EXPECT_EQ(2, FindSlotBySystemId(m.p(), 0x07));
  set(1, 0x05, 5);
  EXPECT_EQ(kNone, FindEmptySlot(m.p()));
  set(2, 0x01, 10);
  EXPECT_FALSE(HasNonDosPartition(m.p()));
}

TEST_F(PartitionMakerTest, LogicalQueries) {
  Geometry(615, 4, 17);
  EXPECT_FALSE(HasLogicalDrives(m.p()));
  EXPECT_EQ(0, FindFreeLogicalRecord(m.p()));
  EXPECT_EQ(0, CountDosLogicalDrives(m.p()));
  disk().logical[0].systemId = 0x01;
  disk().logical[1].systemId = 0x07;
  disk().logical[3].systemId = 0x06;
  disk().logical[23].systemId = 0x06;  // the scratch record never counts
  EXPECT_TRUE(HasLogicalDrives(m.p()));
  EXPECT_EQ(2, FindFreeLogicalRecord(m.p()));
  EXPECT_EQ(2, CountDosLogicalDrives(m.p()));
  EXPECT_EQ(0, FindDosLogicalDrive(m.p(), 0));
  EXPECT_EQ(3, FindDosLogicalDrive(m.p(), 1));
  for (int i = 0; i < kMaxLogicalDrives; ++i) disk().logical[i].systemId = 0x04;
  EXPECT_EQ(kNone, FindFreeLogicalRecord(m.p()));
  EXPECT_EQ(23, CountDosLogicalDrives(m.p()));
}

TEST_F(PartitionMakerTest, BrokenInvariantsEndInInternalError) {
  Geometry(615, 4, 17);
  Range(0, 0, 99);
  EXPECT_THROW(MbytesOfSystemId(m.p(), 0x06), FakeExit);
  EXPECT_THROW(FindDosLogicalDrive(m.p(), 0), FakeExit);
  EXPECT_THROW(MakeLogicalDrive(m.p(), 10, 0), FakeExit);  // no extended partition
  EXPECT_THROW(MakePartition(m.p(), 10, 0, 0, 7), FakeExit);
  for (PartitionRecord& r : disk().primary) r.sectorCount = 1;
  EXPECT_THROW(MakePartition(m.p(), 10, 0, 0, 0), FakeExit);
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("Internal error"));
}

}  // namespace
}  // namespace quelm
