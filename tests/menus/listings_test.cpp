#include "menus/listings.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class ListingsTest : public MenuTest {};

constexpr uint16_t kH = 16;
constexpr uint8_t kS = 63;

// Slots in an order unlike the disk's, an empty slot between used ones, an
// active non-DOS partition: numbers follow the ending cylinder, the empty
// slot leaves no gap, only DOS partitions have a drive column.
TEST_F(ListingsTest, PartitionNumbersFollowTheEndingCylinder) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x05, 300, 599, kH, kS), WholeCylinders(0x06, 0, 99, kH, kS), EntrySpec{},
           WholeCylinders(0x07, 600, 1023, kH, kS, 0x80)});
  Label('C', "SYSTEM");
  ReadDisks();
  ASSERT_TRUE(ShowPartitionTable(p()));
  EXPECT_EQ("    Partition  Status   Type    Volume Label  Mbytes   System   Usage", Text(8));
  EXPECT_EQ("     C: 1              PRI DOS   SYSTEM          49   FAT16       10%", Text(9));
  EXPECT_EQ("        2              EXT DOS                  148               29%", Text(10));
  EXPECT_EQ("        3         A     HPFS                    209               41%", Text(11));
  EXPECT_EQ("", Text(12));
}

TEST_F(ListingsTest, EmptyDiskListsNothing) {
  AddDisk(615, 4, 17);
  ReadDisks();
  EXPECT_FALSE(ShowPartitionTable(p()));
  EXPECT_EQ("    No partitions defined", Text(21));
}

TEST_F(ListingsTest, FourPartitionsGolden) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 199, kH, kS, 0x80), WholeCylinders(0x05, 200, 599, kH, kS),
           WholeCylinders(0x63, 600, 799, kH, kS), WholeCylinders(0xDB, 800, 1023, kH, kS)});
  AddChain(0, 200, {{200, 299}, {300, 599}});
  Label('C', "BOOT");
  ReadDisks();
  ClearWindow(p(), 0, 0, 24, 79);
  ShowPartitionTable(p());
  ExpectGoldenScreen(Screen(), "partition_table_four.txt");
}

// Letters: the first (or active) DOS partition of every disk, then the
// logical drives of every disk in record order, then the other DOS
// partitions, active ones first.
TEST_F(ListingsTest, DriveLettersInDosOrder) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 299, kH, kS)});
  AddChain(0, 100, {{100, 149}, {150, 299}});
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x06, 100, 199, kH, kS, 0x80),
           WholeCylinders(0x06, 200, 299, kH, kS), WholeCylinders(0x05, 300, 399, kH, kS)});
  AddChain(1, 300, {{300, 399}});
  ReadDisks();
  // Scramble what the reader gave, so that only the assignment counts.
  for (int d = 0; d < 2; ++d)
    for (auto& r : p().model.disks[d].primary) r.driveLetter = '?';
  AssignDriveLetters(p());
  EXPECT_EQ('C', Slot(0, 0).driveLetter);
  EXPECT_EQ('?', Slot(0, 1).driveLetter);  // the extended partition is not touched
  EXPECT_EQ('D', Slot(1, 1).driveLetter);  // active, so first on its disk
  EXPECT_EQ('E', Logical(0, 0).driveLetter);
  EXPECT_EQ('F', Logical(0, 1).driveLetter);
  EXPECT_EQ('G', Logical(1, 0).driveLetter);
  EXPECT_EQ('H', Slot(1, 0).driveLetter);
  EXPECT_EQ('I', Slot(1, 2).driveLetter);
  EXPECT_EQ('J', p().model.nextDriveLetter);
}

// Two active DOS partitions on one disk: the first takes the disk's first
// letter, the second comes before the inactive ones at the end.
TEST_F(ListingsTest, SecondActivePartitionBeforeInactiveOnes) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x06, 100, 199, kH, kS, 0x80),
           WholeCylinders(0x06, 200, 299, kH, kS), WholeCylinders(0x06, 300, 399, kH, kS, 0x80)});
  ReadDisks();
  AssignDriveLetters(p());
  EXPECT_EQ('C', Slot(0, 1).driveLetter);
  EXPECT_EQ('D', Slot(0, 3).driveLetter);
  EXPECT_EQ('E', Slot(0, 0).driveLetter);
  EXPECT_EQ('F', Slot(0, 2).driveLetter);
}

// 23 logical drives on disk 1 plus a DOS partition on each of two disks:
// the 23rd drive finds the letters used up and shows no letter and no colon.
TEST_F(ListingsTest, DrivesPastZHaveNoLetter) {
  std::vector<DriveSpec> drives;
  for (uint16_t i = 0; i < 23; ++i)
    drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, drives);
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
  ReadDisks();
  ASSERT_EQ(23, CountDosLogical(0));
  EXPECT_EQ('Z', ShowLogicalDriveTable(p()) == ' ' ? 'Z' : '?');
  EXPECT_EQ('D', Slot(1, 0).driveLetter);
  EXPECT_EQ('E', Logical(0, 0).driveLetter);
  EXPECT_EQ('Z', Logical(0, 21).driveLetter);
  EXPECT_EQ(' ', Logical(0, 22).driveLetter);
  // Row 23 of the table is the fifth row of the right half's lower part.
  EXPECT_EQ("Z:                    5  UNKNOWN     1%", Text(13, 41));
  EXPECT_EQ("                      5  UNKNOWN     1%", Text(14, 41));
}

// The scratch record past the 23rd is never listed and gets no letter.
TEST_F(ListingsTest, RecordPastTheTwentyThirdIsIgnored) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, {{100, 199}});
  ReadDisks();
  PartitionRecord& scratch = p().model.disks[0].logical[kScratchLogicalRecord];
  scratch = Logical(0, 0);
  scratch.startCylinder = 500;
  scratch.driveLetter = '#';
  EXPECT_EQ('D', ShowLogicalDriveTable(p()));
  EXPECT_EQ('#', scratch.driveLetter);
  EXPECT_EQ("", Text(5));
}

// Fourteen drives fill both halves of the table; drives are listed by
// their starting cylinder.
TEST_F(ListingsTest, FourteenDrivesGolden) {
  std::vector<DriveSpec> drives;
  for (uint16_t i = 0; i < 14; ++i)
    drives.push_back({uint16_t(100 + 50 * i), uint16_t(149 + 50 * i)});
  drives[3].systemId = 0x04;
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, drives);
  Label('D', "FIRST");
  Label('Q', "FOURTEENTH");
  ReadDisks();
  ClearWindow(p(), 0, 0, 24, 79);
  EXPECT_EQ('Q', ShowLogicalDriveTable(p()));
  EXPECT_EQ(0, p().screen.insertionPointer);
  ExpectGoldenScreen(Screen(), "logical_drives_fourteen.txt");
}

// Whatever an earlier screen left in the insertion text, the rows after
// the last partition and the last drive come out blank.
TEST_F(ListingsTest, RowsAfterTheLastOneAreBlankWhateverTheInsertionTextHeld) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, {{100, 199}});
  ReadDisks();
  p().screen.insertionText.fill('#');
  ASSERT_TRUE(ShowPartitionTable(p()));
  EXPECT_EQ("", Text(11));
  EXPECT_EQ("", Text(12));
  p().screen.insertionText.fill('#');
  EXPECT_EQ('D', ShowLogicalDriveTable(p()));
  EXPECT_EQ("", Text(5));
  EXPECT_EQ("", Text(9));
}

// A drive of another system is listed with its system's name and no
// letter, in its place among the DOS drives, so that every screen that
// speaks of the logical drives shows the same ones.
TEST_F(ListingsTest, DrivesOfOtherSystemsAreListedWithTheirSystem) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, {{100, 199, 0x07}, {200, 299, 0x06}});
  ReadDisks();
  EXPECT_EQ('D', ShowLogicalDriveTable(p()));
  EXPECT_EQ(std::string::npos, Text(10).find("No logical drives defined"));
  EXPECT_EQ(std::string::npos, Text(4).find(':')) << Text(4);
  EXPECT_NE(std::string::npos, Text(4).find(" HPFS ")) << Text(4);
  EXPECT_NE(std::string::npos, Text(5).find("D:")) << Text(5);
}

}  // namespace
}  // namespace quelm
