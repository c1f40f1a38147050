#include "menus/disk_status.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class DiskStatusTest : public MenuTest {
 protected:
  void StatusMode() {
    p().options.statusOnly = 1;
    SetUpScreen(p());
  }
};

constexpr uint16_t kH = 16;
constexpr uint8_t kS = 63;

// An entry that only carries a size, for the Free and Usage sums.
EntrySpec SizedEntry(uint8_t systemId, uint16_t first, uint32_t sectors) {
  EntrySpec e;
  e.systemId = systemId;
  e.startCylinder = first;
  e.endCylinder = first;
  e.relativeSectors = 17;
  e.sectorCount = sectors;
  return e;
}

TEST_F(DiskStatusTest, TwoDisksReportGolden) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 199, kH, kS, 0x80), WholeCylinders(0x05, 200, 599, kH, kS),
           WholeCylinders(0x07, 600, 799, kH, kS)});
  AddChain(0, 200, {{200, 299}, {300, 599}});
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
  ReadDisks();
  StatusMode();
  ASSERT_EQ(End::kReturned, Run(ShowDiskStatus, ""));
  EXPECT_EQ(0, fake().keysRead);
  EXPECT_EQ(0, Writes());
  ExpectGoldenScreen(Screen(), "status_two_disks.txt");
}

struct FreeUsageCase {
  const char* name;
  std::vector<EntrySpec> entries;
  const char* diskRow;
};

// Used space counts every slot, extended and foreign ones too; Free never
// goes below 0 and Usage never above 100.
TEST_F(DiskStatusTest, FreeAndUsageColumns) {
  const FreeUsageCase cases[] = {
      {"empty disk", {}, "    1             20      20      0%"},
      // 7 Mbytes three times is more than the 20 of the disk; 35 % each.
      {"sizes over the disk",
       {SizedEntry(0x01, 0, 13312), SizedEntry(0x01, 200, 13312), SizedEntry(0x07, 400, 13312)},
       "    1             20       0    100%"},
      {"extended without drives lowers Free",
       {WholeCylinders(0x01, 0, 299, 4, 17), WholeCylinders(0x05, 300, 499, 4, 17)},
       "    1             20       3     85%"},
  };
  for (const FreeUsageCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    const int disk = fake().AddDisk(615, 4, 17);
    if (!c.entries.empty()) {
      Sector s = MakeBootSector({});
      for (size_t i = 0; i < c.entries.size(); ++i) {
        PartitionRecord r;
        r.systemId = c.entries[i].systemId;
        r.startCylinder = c.entries[i].startCylinder;
        r.endCylinder = c.entries[i].endCylinder;
        r.startSector = r.endSector = 1;
        r.relativeSectors = c.entries[i].relativeSectors;
        r.sectorCount = c.entries[i].sectorCount;
        EncodePartitionEntry(r, TableEntry(s.data(), static_cast<int>(i)));
      }
      fake().WriteDiskSector(disk, Chs{0, 0, 1}, s);
    }
    ReadDisks();
    StatusMode();
    ASSERT_EQ(End::kReturned, Run(ShowDiskStatus, "")) << c.name;
    EXPECT_EQ(c.diskRow, Text(3)) << c.name;
    // The extended partition gets no row of its own.
    if (std::string(c.name).find("extended") != std::string::npos) {
      EXPECT_EQ("", Text(5)) << c.name;
    }
  }
}

// A logical drive past "Z" has no letter: a blank Drv column.
TEST_F(DiskStatusTest, DriveWithoutLetterShowsBlankDrv) {
  std::vector<DriveSpec> drives;
  for (uint16_t i = 0; i < 23; ++i)
    drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
  AddChain(0, 100, drives);
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
  ReadDisks();
  StatusMode();
  ASSERT_EQ(End::kReturned, Run(ShowDiskStatus, ""));
  // Rows: disk 1, C:, 23 drives (E: to Z:, then one blank), disk 2, D:.
  EXPECT_EQ("      Z:       5", Text(10, 45));  // row 24 of the table
  EXPECT_EQ("               5", Text(11, 45));  // row 25: the 23rd drive
  EXPECT_EQ("2             20       0    100%", Text(12, 45));
  EXPECT_EQ("      D:      20", Text(13, 45));
}

// A second DOS partition gets its letter after every logical drive; its
// row stays in the order of the ending cylinders.
TEST_F(DiskStatusTest, SecondDosPartitionShowsALateLetter) {
  AddDisk(1024, kH, kS,
          {WholeCylinders(0x05, 200, 399, kH, kS), WholeCylinders(0x06, 0, 99, kH, kS),
           WholeCylinders(0x06, 100, 199, kH, kS)});
  AddChain(0, 200, {{200, 299}, {300, 399}});
  ReadDisks();
  StatusMode();
  ASSERT_EQ(End::kReturned, Run(ShowDiskStatus, ""));
  EXPECT_EQ("    1            504     308     39%", Text(3));
  EXPECT_EQ("          C:      49", Text(4));
  EXPECT_EQ("          F:      49", Text(5));
  EXPECT_EQ("          D:      49", Text(6));
  EXPECT_EQ("          E:      49", Text(7));
  EXPECT_EQ("", Text(8));
}

// More rows than the table can hold: the 32nd row is the last one shown,
// and nothing past the table's 480 cells of the insertion text is touched.
TEST_F(DiskStatusTest, RowsPastTheThirtySecondAreDropped) {
  std::vector<DriveSpec> drives;
  for (uint16_t i = 0; i < 23; ++i)
    drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  for (int d = 0; d < 2; ++d) {
    AddDisk(1024, kH, kS,
            {WholeCylinders(0x06, 0, 99, kH, kS), WholeCylinders(0x05, 100, 1023, kH, kS)});
    AddChain(d, 100, drives);
  }
  ReadDisks();
  StatusMode();
  std::fill(p().screen.insertionText.begin() + 480, p().screen.insertionText.end(), '#');
  ASSERT_EQ(End::kReturned, Run(ShowDiskStatus, ""));
  // Table row 32 (the 8th of the lower right part) is disk 2's fifth drive.
  EXPECT_EQ("               5", Text(18, 45));
  EXPECT_EQ("    (1 MByte = 1048576 bytes)", Text(20));
  for (int i = 480; i < kInsertionTextSize; ++i) ASSERT_EQ('#', p().screen.insertionText[i]) << i;
}

struct ChangeCase {
  const char* keys;
  uint8_t expectedDisk;
};

TEST_F(DiskStatusTest, ChangeCurrentDisk) {
  const ChangeCase cases[] = {
      {"\r", 0},    // the default is the current disk
      {"\x1b", 0},  // Esc keeps it
      {"2\r", 1},
      {"3\r\x1b", 0},  // 3 is refused with two disks
  };
  for (const ChangeCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
    AddDisk(615, 4, 17);
    ReadDisks();
    SetUpScreen(p());
    EXPECT_EQ(End::kReturned, Run(ShowDiskStatus, c.keys)) << c.keys;
    EXPECT_EQ(c.expectedDisk, p().model.currentDisk) << c.keys;
    EXPECT_EQ("", Text(0)) << "the screen is cleared on leaving";
  }
}

TEST_F(DiskStatusTest, ChangeScreenPrompt) {
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
  AddDisk(615, 4, 17);
  ReadDisks();
  p().model.currentDisk = 1;
  EXPECT_EQ(End::kKeysExhausted, Run(ShowDiskStatus, ""));
  EXPECT_EQ("                         Change Current Fixed Disk Drive", Text(0));
  EXPECT_EQ("    Enter Fixed Disk Drive Number (1-2).......................[2]", Text(21));
  EXPECT_EQ("    Press Esc to return to QUELM Options", Text(24));
  EXPECT_EQ(1, p().model.currentDisk);
}

}  // namespace
}  // namespace quelm
