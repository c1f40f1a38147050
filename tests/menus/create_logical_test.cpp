#include "menus/create_logical.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class CreateLogicalTest : public MenuTest {
 protected:
  // Disk 1 of 1024 cylinders, 16 heads, 63 sectors: a DOS partition on
  // 0-99 and the extended partition on `extStart`-`extEnd` with `drives`.
  void ExtendedDisk(uint16_t extStart, uint16_t extEnd, const std::vector<DriveSpec>& drives,
                    bool withPrimary = true) {
    if (withPrimary) {
      AddDisk(
          1024, 16, 63,
          {WholeCylinders(0x06, 0, 99, 16, 63), WholeCylinders(0x05, extStart, extEnd, 16, 63)});
    } else {
      AddDisk(1024, 16, 63, {WholeCylinders(0x05, extStart, extEnd, 16, 63)});
    }
    AddChain(0, extStart, drives);
  }
  // The record holding the drive that starts on `cylinder`, or -1.
  int DriveAt(uint16_t cylinder) const {
    for (int i = 0; i < kMaxLogicalDrives; ++i)
      if (Logical(0, i).systemId != 0 && Logical(0, i).startCylinder == cylinder) return i;
    return -1;
  }
};

std::vector<DriveSpec> TenCylinderDrives(int count, uint16_t from) {
  std::vector<DriveSpec> drives;
  for (int i = 0; i < count; ++i)
    drives.push_back({uint16_t(from + 10 * i), uint16_t(from + 10 * i + 9)});
  return drives;
}

struct SizeCase {
  const char* name;
  uint16_t extEnd;
  std::vector<DriveSpec> drives;
  const char* keys;
  uint16_t expectedStart;
  uint16_t expectedEnd;
  bool thenFull;  // the next pass says the partition is full
};

TEST_F(CreateLogicalTest, Sizes) {
  const SizeCase cases[] = {
      {"default, the whole partition", 599, {}, "\r", 100, 599, true},
      {"exactly the maximum in Mbytes", 599, {}, "246\r", 100, 599, true},
      // A percent of the extended partition (500 cylinders), not of the disk.
      {"percent of the extended partition", 599, {}, "50%\r", 100, 349, false},
      {"Mbytes", 599, {}, "100\r", 100, 100 + 204 - 1, false},
      // 7 free cylinders are 2 % of 300; 2 % alone would be 6 cylinders.
      {"exactly the maximum percent", 399, {{100, 392}}, "2%\r", 393, 399, true},
  };
  for (const SizeCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    ExtendedDisk(100, c.extEnd, c.drives);
    ReadDisks();
    SetUpScreen(p());
    ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, c.keys)) << c.name;
    const int record = DriveAt(c.expectedStart);
    ASSERT_GE(record, 0) << c.name;
    EXPECT_EQ(c.expectedEnd, Logical(0, record).endCylinder) << c.name;
    EXPECT_EQ(1, p().flags.restartNeeded) << c.name;
    EXPECT_EQ(0, p().screen.percentEntry) << c.name;
    if (c.thenFull) {
      EXPECT_EQ("    All available space in the Extended DOS Partition", Text(22)) << c.name;
      EXPECT_EQ("    is assigned to logical drives.", Text(23)) << c.name;
    } else {
      EXPECT_EQ("    Logical DOS Drive created, drive letters changed or added", Text(22))
          << c.name;
      EXPECT_EQ("    Enter logical drive size in Mbytes or percent of disk space (%)...[",
                Text(20).substr(0, 71))
          << c.name << ": the next size is asked";
    }
  }
}

TEST_F(CreateLogicalTest, ScreenShowsTheSizes) {
  ExtendedDisk(100, 599, {{100, 299}});
  Label('D', "FIRST");
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, ""));
  EXPECT_EQ("D:  FIRST            98  FAT16      40%", Text(4));
  EXPECT_EQ("    Total Extended DOS Partition size is  246 Mbytes (1 MByte = 1048576 bytes)",
            Text(17));
  EXPECT_EQ("    Maximum space available for logical drive is  148 Mbytes ( 60%)", Text(18));
  EXPECT_EQ("    Enter logical drive size in Mbytes or percent of disk space (%)...[ 148]",
            Text(20));
}

// A free area below half a Mbyte is offered in percent: 20 cylinders of 2
// heads and 17 sectors are 680 sectors, 20 % of the 99-cylinder partition.
TEST_F(CreateLogicalTest, SmallAreaOfferedInPercent) {
  AddDisk(100, 2, 17, {WholeCylinders(0x05, 1, 99, 2, 17)});
  AddChain(0, 1, {{1, 79}});
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, ""));
  EXPECT_EQ("    Maximum space available for logical drive is    0 Mbytes ( 20%)", Text(18));
  EXPECT_EQ("[ 20%]", Text(20).substr(70));
  ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, "\r"));
  const int record = DriveAt(80);
  ASSERT_GE(record, 0);
  EXPECT_EQ(99, Logical(0, record).endCylinder);
}

struct LimitCase {
  const char* name;
  int drivesOnDisk1;
  bool primaryOnDisk1;
  int drivesOnDisk2;  // -1: no second disk
};

// The 23rd drive of a disk, and the 24th DOS drive of the machine, can be
// made; the pass after it refuses with the drive limit.
TEST_F(CreateLogicalTest, DriveLimits) {
  const LimitCase cases[] = {
      {"23rd drive of a disk", 22, false, -1},
      {"24th DOS drive of the machine", 5, true, 16},
  };
  for (const LimitCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    ExtendedDisk(100, 1023, TenCylinderDrives(c.drivesOnDisk1, 100), c.primaryOnDisk1);
    if (c.drivesOnDisk2 >= 0) {
      AddDisk(1024, 16, 63,
              {WholeCylinders(0x06, 0, 99, 16, 63), WholeCylinders(0x05, 100, 1023, 16, 63)});
      AddChain(1, 100, TenCylinderDrives(c.drivesOnDisk2, 100));
    }
    ReadDisks();
    SetUpScreen(p());
    ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, "10\r")) << c.name;
    EXPECT_EQ(c.drivesOnDisk1 + 1, CountDosLogical(0)) << c.name;
    EXPECT_EQ("    Maximum number of Logical DOS Drives installed.", Text(22)) << c.name;
    EXPECT_EQ("    Press Esc to continue", Text(24)) << c.name;
    EXPECT_EQ(End::kReturned, Run(CreateLogicalDrives, "\x1b")) << c.name;
  }
}

// Foreign logical drives can take the records that DOS drives would need:
// the screen stops at the limit instead of failing inside.
TEST_F(CreateLogicalTest, RecordsFullOfForeignDrives) {
  std::vector<DriveSpec> drives = TenCylinderDrives(23, 100);
  for (int i = 0; i < 5; ++i) drives[i].systemId = 0x83;
  ExtendedDisk(100, 1023, drives);
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(CreateLogicalDrives, ""));
  EXPECT_EQ("    Maximum number of Logical DOS Drives installed.", Text(22));
  EXPECT_EQ(18, CountDosLogical(0));
}

TEST_F(CreateLogicalTest, EscLeavesThePartitionAlone) {
  ExtendedDisk(100, 599, {});
  ReadDisks();
  ASSERT_EQ(End::kReturned, Run(CreateLogicalDrives,
                                "1"
                                "\x1b"));
  EXPECT_EQ(0, CountDosLogical(0));
  EXPECT_EQ(0, p().flags.restartNeeded);
  EXPECT_EQ("", Text(1)) << "the screen is cleared on leaving";
}

}  // namespace
}  // namespace quelm
