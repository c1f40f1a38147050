/*
 * Checks what the partition display shows and when it offers the logical drives, by running it
 * with scripted keys on one simulated disk. Prepare writes the partition table and, if given, a
 * chain of logical drives, then reads the disk into the model. Each Run starts the display from
 * its first screen, so a test can look at a screen with too few keys and then run again with more
 * to see how it ends.
 */
#include "menus/display_partitions.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class DisplayTest : public MenuTest {
 protected:
  // Drives are chained from cylinder 100, so a test that passes them must also include Ext(),
  // which starts there.
  void Prepare(const std::vector<EntrySpec>& entries, const std::vector<DriveSpec>& drives = {}) {
    Restart();
    AddDisk(615, 4, 17);
    PutRecord(0, 0, entries);
    if (!drives.empty()) AddChain(0, 100, drives);
    ReadDisks();
  }
};

EntrySpec Dos() { return WholeCylinders(0x04, 0, 99, 4, 17, 0x80); }
EntrySpec Ext() { return WholeCylinders(0x05, 100, 614, 4, 17); }

constexpr const char* kQuestion =
    "    Do you want to display the logical drive information (Y/N)......?[Y]";

TEST_F(DisplayTest, NoPartitions) {
  Prepare({});
  // Enter does not leave this screen: the run is still waiting after it, and only the added Esc
  // below makes it return.
  ASSERT_EQ(End::kKeysExhausted, Run(DisplayPartitionInformation, "\r"));
  EXPECT_EQ("    No partitions defined", Text(21));
  EXPECT_EQ("    Press Esc to continue", Text(24));
  EXPECT_EQ("", Text(14)) << "no size line";
  ASSERT_EQ(End::kReturned, Run(DisplayPartitionInformation, "\r\x1b"));
  EXPECT_EQ("", Text(4));
}

TEST_F(DisplayTest, ExtendedWithoutDrivesAsksNothing) {
  Prepare({Dos(), Ext()});
  ASSERT_EQ(End::kKeysExhausted, Run(DisplayPartitionInformation, ""));
  EXPECT_EQ("                          Display Partition Information", Text(4));
  EXPECT_EQ("    Current fixed disk drive: 1", Text(6));
  // 615 * 4 * 17 = 41820 sectors of 512 bytes are 20.4 Mbytes, shown as 20.
  EXPECT_EQ("    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes)", Text(14));
  EXPECT_FALSE(ScreenHas("Do you want to display"));
  EXPECT_EQ("    Press Esc to continue", Text(24));
}

struct QuestionCase {
  const char* name;
  const char* keys;
  End end;
  // True goes with kKeysExhausted, since the drive list stays up until Esc.
  bool logicalScreen;
};

// Foreign logical drives are enough for the question; its default is yes.
TEST_F(DisplayTest, LogicalDriveQuestion) {
  const QuestionCase cases[] = {
      {"Enter alone shows the drives", "\r", End::kKeysExhausted, true},
      {"N returns", "N\r", End::kReturned, false},
      {"Esc returns without a wait", "\x1b", End::kReturned, false},
  };
  for (const QuestionCase& c : cases) {
    Prepare({Dos(), Ext()}, {{100, 199, 0x83}});
    // Run without keys first to read the question, then from the start again with the answer.
    ASSERT_EQ(End::kKeysExhausted, Run(DisplayPartitionInformation, "")) << c.name;
    EXPECT_EQ(kQuestion, Text(18)) << c.name;
    EXPECT_EQ(c.end, Run(DisplayPartitionInformation, c.keys)) << c.name;
    if (c.logicalScreen) {
      EXPECT_EQ("                      Display Logical DOS Drive Information", Text(1)) << c.name;
      // The drive of another system is listed, as the question said.
      EXPECT_NE(std::string::npos, Text(4).find("Non-DOS")) << c.name << ": " << Text(4);
      // Cylinders 100-614 are 515 * 68 = 35020 sectors, or 17.1 Mbytes.
      EXPECT_EQ("    Total Extended DOS Partition size is   17 Mbytes (1 MByte = 1048576 bytes)",
                Text(17))
          << c.name;
      EXPECT_EQ("    Press Esc to continue", Text(24)) << c.name;
    } else {
      EXPECT_EQ("", Text(1)) << c.name;
    }
  }
}

TEST_F(DisplayTest, LogicalDrivesListed) {
  Prepare({Dos(), Ext()}, {{100, 299}, {300, 614}});
  ASSERT_EQ(End::kReturned, Run(DisplayPartitionInformation,
                                "Y\r"
                                "\x1b"));
  // The run above returned and so left no rows to read; without the Esc they stay on the screen.
  ASSERT_EQ(End::kKeysExhausted, Run(DisplayPartitionInformation, "Y\r"));
  // The share comes from the exact sizes: 200 of 515 cylinders is 39%, while the rounded 7 of 17
  // Mbytes would give 41%.
  EXPECT_EQ("D:                    7  UNKNOWN    39%", Text(4));
  EXPECT_EQ("E:                   10  UNKNOWN    61%", Text(5));
}

}  // namespace
}  // namespace quelm
