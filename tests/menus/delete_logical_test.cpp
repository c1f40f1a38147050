#include "menus/delete_logical.h"

#include <gtest/gtest.h>

#include <utility>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class DeleteLogicalTest : public MenuTest {
 protected:
  // Disk 1 of 1024 cylinders, 16 heads, 63 sectors: C: on 0-99, the
  // extended partition on 100-1023 with `count` drives of 10 cylinders;
  // drive k (from 0) is letter D + k, labelled "L" followed by its letter.
  void Prepare(int count) {
    Restart();
    AddDisk(1024, 16, 63,
            {WholeCylinders(0x06, 0, 99, 16, 63), WholeCylinders(0x05, 100, 1023, 16, 63)});
    std::vector<DriveSpec> drives;
    for (int i = 0; i < count; ++i)
      drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
    AddChain(0, 100, drives);
    for (int i = 0; i < count; ++i) Label(char('D' + i), std::string("L") + char('D' + i));
    ReadDisks();
  }
  // Keys that mark drive `letter` with its label and a yes.
  static std::string Mark(char letter) {
    return std::string(1, letter) + "\r" + "L" + letter + "\r" + "Y\r";
  }
  bool Present(uint16_t startCylinder) const {
    for (int i = 0; i < kMaxLogicalDrives; ++i)
      if (IsDosSystemId(Logical(0, i).systemId) && Logical(0, i).startCylinder == startCylinder)
        return true;
    return false;
  }
};

TEST_F(DeleteLogicalTest, TwoMarkedThenEscDeletesBoth) {
  Prepare(3);
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, Mark('D') + Mark('F')));
  // Marked only: the rows say so, the records are still there.
  EXPECT_EQ("D:  Drive deleted", Text(4));
  EXPECT_EQ("E:  LE                5  FAT16       1%", Text(5));
  EXPECT_EQ("F:  Drive deleted", Text(6));
  EXPECT_EQ(3, CountDosLogical(0));
  EXPECT_EQ(1, p().flags.restartNeeded);

  Prepare(3);
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, Mark('D') + Mark('F') + "\x1b"));
  EXPECT_EQ(1, CountDosLogical(0));
  EXPECT_TRUE(Present(110));
  EXPECT_EQ("D:  LE                5  FAT16       1%", Text(4)) << "letters reassigned";
  EXPECT_EQ("    Drive letters have been changed or deleted", Text(18));
}

TEST_F(DeleteLogicalTest, MarkingEveryDrive) {
  Prepare(2);
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, Mark('E') + Mark('D')));
  EXPECT_EQ("    All logical drives deleted in the Extended DOS Partition.", Text(22));
  EXPECT_EQ(2, CountDosLogical(0)) << "emptied only on leaving";
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, Mark('E') + Mark('D') + "\x1b"));
  EXPECT_EQ(0, CountDosLogical(0));
  EXPECT_EQ("    No logical drives defined", Text(10));
  EXPECT_EQ("    Drive letters have been changed or deleted", Text(18));
}

struct AskAgainCase {
  const char* name;
  std::string keys;
  int row;
  const char* text;
};

// Each of these asks for a drive again with nothing marked or deleted.
TEST_F(DeleteLogicalTest, AskAgain) {
  const AskAgainCase cases[] = {
      {"no at Are you sure",
       "D\r"
       "LD\r"
       "N\r",
       20, "    What drive do you want to delete...............................? [ ]"},
      {"Enter alone at Are you sure",
       "D\r"
       "LD\r"
       "\r",
       20, "    What drive do you want to delete...............................? [ ]"},
      {"label mismatch",
       "D\r"
       "LE\r",
       22, "    Volume label does not match."},
      {"already deleted", Mark('D') + "D\r", 22, "    Drive D: already deleted."},
      {"letter outside the table", "G", 23, "    G is not a choice. Please enter D-F."},
  };
  for (const AskAgainCase& c : cases) {
    Prepare(3);
    ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, c.keys)) << c.name;
    EXPECT_EQ(c.text, Text(c.row)) << c.name;
    EXPECT_EQ(3, CountDosLogical(0)) << c.name;
    if (c.keys.find('Y') == std::string::npos) {
      EXPECT_EQ("D:  LD                5  FAT16       1%", Text(4)) << c.name;
    }
  }
}

TEST_F(DeleteLogicalTest, EscAtTheLabelOrConfirmationLeaves) {
  for (const std::string& keys : {Mark('D') + "E\r"
                                              "\x1b",
                                  Mark('D') + "E\r"
                                              "LE\r"
                                              "\x1b"}) {
    Prepare(3);
    ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, keys)) << keys;
    EXPECT_EQ(2, CountDosLogical(0)) << keys << ": the marked drive goes, the other stays";
    EXPECT_FALSE(Present(100)) << keys;
    EXPECT_TRUE(Present(110)) << keys;
  }
}

// Rows 13 to 23 of the table stand in its right half.
TEST_F(DeleteLogicalTest, RightHalfRow) {
  Prepare(14);
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, Mark('P')));
  EXPECT_EQ("P:  Drive deleted", Text(4, 41));
  EXPECT_EQ("D:  LD                5  FAT16       1%  P:  Drive deleted", Text(4));
}

// The records are not in the table's order (a drive made later in a gap
// before the others): the letters follow the records, the rows the
// cylinders, and every drive can still be picked by its letter.
TEST_F(DeleteLogicalTest, RecordsOutOfTableOrder) {
  Prepare(3);
  auto& logical = p().model.disks[0].logical;
  std::swap(logical[0], logical[2]);  // record 0 now on cylinder 120, record 2 on 100
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, ""));
  EXPECT_EQ("F:  LD                5  FAT16       1%", Text(4));
  EXPECT_EQ("D:  LF                5  FAT16       1%", Text(6));
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives,
                                     "F\r"
                                     "LD\r"
                                     "Y\r"));
  EXPECT_EQ("F:  Drive deleted", Text(4));
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives,
                                     "F\r"
                                     "LD\r"
                                     "Y\r"
                                     "\x1b"));
  EXPECT_FALSE(Present(100));
  EXPECT_EQ(2, CountDosLogical(0));
}

// Letters run out at "Z": the drives without one are listed but cannot be
// picked, and the range offered is that of the letters shown.
TEST_F(DeleteLogicalTest, DrivesPastZ) {
  Restart();
  AddDisk(1024, 16, 63,
          {WholeCylinders(0x06, 0, 99, 16, 63), WholeCylinders(0x05, 100, 1023, 16, 63)});
  std::vector<DriveSpec> drives;
  for (int i = 0; i < 23; ++i) drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  AddChain(0, 100, drives);
  // Disk 2's DOS partition takes D:, so disk 1's drives are E: to Z: and one
  // without a letter.
  AddDisk(100, 16, 63, {WholeCylinders(0x06, 0, 99, 16, 63)});
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, "D"));
  EXPECT_EQ("    D is not a choice. Please enter E-Z.", Text(23));
  EXPECT_EQ("Z:                    5  UNKNOWN     1%", Text(13, 41));
  EXPECT_EQ("                      5  UNKNOWN     1%", Text(14, 41)) << "no letter";
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives,
                                     "Z\r"
                                     "\r"
                                     "Y\r"));
  EXPECT_EQ("Z:  Drive deleted", Text(13, 41));
  ASSERT_EQ(End::kReturned, Run(DeleteLogicalDrives,
                                "Z\r"
                                "\r"
                                "Y\r"
                                "\x1b"
                                "\x1b"));
  EXPECT_EQ(22, CountDosLogical(0));
  EXPECT_FALSE(Present(310)) << "Z: was the 22nd drive";
  EXPECT_TRUE(Present(320)) << "the drive without a letter stays";
}

// A disk whose DOS logical drives all lie past "Z" has none to delete.
TEST_F(DeleteLogicalTest, NoDriveWithALetter) {
  Restart();
  AddDisk(1024, 16, 63,
          {WholeCylinders(0x06, 0, 99, 16, 63), WholeCylinders(0x05, 100, 1023, 16, 63)});
  std::vector<DriveSpec> drives;
  for (int i = 0; i < 23; ++i) drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  AddChain(0, 100, drives);
  AddDisk(1024, 16, 63, {WholeCylinders(0x05, 1, 1023, 16, 63)});
  AddChain(1, 1, {{1, 9}, {10, 19}});
  ReadDisks();
  p().model.currentDisk = 1;
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteLogicalDrives, ""));
  EXPECT_EQ("    No Logical DOS Drive(s) to delete.", Text(22));
  ASSERT_EQ(End::kReturned, Run(DeleteLogicalDrives, "\x1b"));
  EXPECT_EQ(2, CountDosLogical(1));
}

}  // namespace
}  // namespace quelm
