// More of the interactive screens through the real binary: the drive
// limit, the volume-label and size fields key by key, the Esc waits, the
// logical-drive deletion list, the wide drive tables, the current-disk
// change over three disks and the ways a run ends. Every expected row is
// worked out by hand from the screen texts and the size rules. Screen k of
// a case is the screen at the k-th key wait, that is before its k-th key.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/screen_session.h"

namespace quelm {
namespace {

using namespace screen_session;


// `text` followed by blanks up to column 80 when it starts at `col`.
std::string Line(const std::string& text, int col = 0) {
  // The padding makes the blanks behind a text part of the expected row, so characters left over
  // from an earlier screen count as a difference. `col` plus the length of the text must not
  // exceed 80: the subtraction ends up unsigned, would wrap to a huge count, and std::string would
  // throw. Line("P:  Drive deleted", 41) appends 80 - 41 - 17 = 22 blanks.
  return text + std::string(80 - col - text.size(), ' ');
}

// 1024 cylinders (34 Mbytes): C: on 0-301, the extended partition on
// 302-1023 (722 cylinders, 24 Mbytes) holding `count` drives of 30
// cylinders (1 Mbyte, 4 percent each) from cylinder 302 on.
DiskSetup ThirtyCylinderDrives(int count, uint8_t lastId = 0x01) {
  std::vector<DriveSpec> drives;
  // The drives lie end to end without gaps: drive 0 is on 302-331, drive 21 on 932-961. With 22
  // drives, cylinders 962-1023 stay free, and these 62 of 722 cylinders are the 2 Mbytes and 9
  // percent the drive-limit case expects. At most 24 drives fit, the last ending on 1021. The
  // casts are needed because a braced initializer does not accept narrowing from int.
  for (int i = 0; i < count; ++i)
    drives.push_back({static_cast<uint16_t>(302 + 30 * i), static_cast<uint16_t>(331 + 30 * i)});
  // Only the last drive takes `lastId`, so a table can end in a foreign system while the drives
  // before it stay as they are. The check matters for a count of 0, where back() on an empty
  // vector is undefined.
  if (!drives.empty()) drives.back().systemId = lastId;
  // The first argument of Chain must be the first cylinder of the extended partition, 302 in both
  // places. A cylinder has 4 * 17 = 68 sectors, and a logical drive begins one track of 17 sectors
  // into its first cylinder. A drive on the free cylinders 962-1023 therefore starts at 962 * 68 +
  // 17 = 65433 and has 62 * 68 - 17 = 4199 sectors.
  return {"1024/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 1023)}, "", Chain(302, drives)};
}

// A drive row of the logical-drive table for a drive of 1 Mbyte, 4 percent.
std::string SmallDrive(char letter) {
  // The result is exactly 39 columns wide, the width of one half of the table. Two blanks between
  // two such rows put the second one at column 41 and fill the 80 columns, which the tests for
  // both halves rely on.
  return std::string(1, letter) + ":                    1  UNKNOWN     4%";
}

// No partitions at all; the status table shows such a disk as 20 Mbytes, all of it free.
const DiskSetup kEmpty{};
// One DOS partition of 100 cylinders, 3 Mbytes, which uses up one drive letter. The status table
// is expected to show 15 percent usage for it, which is 3 of 20 Mbytes; 100 of 615 cylinders would
// give 16.
const DiskSetup kSecondDos{"615/4/17", {Cyl(0x01, 0, 99)}};

// Two separate limits lead to the same message: 23 logical drive records on one disk, and 24 DOS
// drives, C: to Z:, over all disks. The foreign drive shows the first limit alone, since it takes
// a record but no letter. With 22 logical drives plus a primary partition on each of two disks,
// the second limit is reached although disk 1 still has a free record and free cylinders. The last
// case reaches it with 23 logical drives and C:, and then refuses a primary partition on an empty
// disk.
TEST(AcceptanceScreens2, DriveLimit) {
  // The fields of a case are its name, the disks, the keys, the expected rows as screen, row,
  // column and text, the cursor positions as screen, row and column, texts the partition data must
  // contain afterwards, texts it must not contain, the boot drive, the exit code and an option. An
  // exit code of 3 goes with the cases whose keys run out while the program still waits for one,
  // so it has to change if such a case is extended to a regular end.
  const std::vector<Case> cases = {
      {"the 23rd logical drive of a disk, then message 97",
       {ThirtyCylinderDrives(22)},
       "{Enter}3{Enter}{Enter}{Esc}{Esc}x",
       {{4, 1, 0, "           Create Logical DOS Drive(s) in the Extended DOS Partition "},
        {4, 3, 0, "Drv Volume Label  Mbytes  System  Usage  Drv Volume Label  Mbytes  System  Usage"},
        {4, 4, 0, SmallDrive('D')},
        {4, 13, 41, SmallDrive('Y')},
        {4, 14, 41, std::string(39, ' ')},
        {4, 17, 0, Line("    Total Extended DOS Partition size is   24 Mbytes (1 MByte = 1048576 bytes)")},
        {4, 18, 0, Line("    Maximum space available for logical drive is    2 Mbytes (  9%)")},
        {4, 20, 0, Line("    Enter logical drive size in Mbytes or percent of disk space (%)...[   2]")},
        {5, 14, 41, "Z:                    2  UNKNOWN     9%"},
        {5, 17, 0, kBlank80},
        {5, 18, 0, kBlank80},
        {5, 20, 0, kBlank80},
        {5, 22, 0, Line("    Maximum number of Logical DOS Drives installed.")},
        {5, 24, 0, Line("    Press Esc to continue")}},
       {{4, 20, 74}, {5, 24, 25}},
       {"start=       65433, size=        4199, type=1"}},
      {"22 DOS drives and a foreign one fill the 23 records: message 97",
       {ThirtyCylinderDrives(23, 0x07)},
       "{Enter}3{Enter}",
       {{4, 13, 41, SmallDrive('Y')},
        // The foreign drive is listed with its system's name, no letter.
        {4, 14, 41, "                      1   HPFS       4%"},
        {4, 20, 0, kBlank80},
        {4, 22, 0, Line("    Maximum number of Logical DOS Drives installed.")}},
       {}, {}, {}, "", 3},
      {"24 DOS drives over two disks: message 97 before any size is asked",
       {ThirtyCylinderDrives(22), kSecondDos},
       "{Enter}3{Enter}",
       {{4, 4, 0, SmallDrive('E')},
        {4, 13, 41, SmallDrive('Z')},
        {4, 18, 0, kBlank80},
        {4, 20, 0, kBlank80},
        {4, 22, 0, Line("    Maximum number of Logical DOS Drives installed.")}},
       {{4, 24, 25}}, {}, {}, "", 3},
      {"24 DOS drives: no primary DOS partition on a second disk",
       {ThirtyCylinderDrives(23), kEmpty},
       "5{Enter}2{Enter}{Enter}{Enter}",
       {{7, 4, 0, Line("                          Create Primary DOS Partition")},
        {7, 6, 0, Line("    Current fixed disk drive: 2")},
        {7, 8, 0, kBlank80},
        {7, 9, 0, kBlank80},
        {7, 22, 0, Line("    Maximum number of Logical DOS Drives installed.")}},
       {{7, 24, 25}}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

// A half of the drive table has 12 rows, 4 to 15, so the 13th drive opens the right half on row 4.
// With 23 drives the left half holds E: to P: and the right half Q: to Z: plus the drive without a
// letter on row 14. The status table has 16 rows in each half, 3 to 18: disk 1 needs 25 lines (its
// own, C: and 23 drives), 16 on the left and 9 on the right, and disk 2 follows on row 12.
TEST(AcceptanceScreens2, WideDriveTables) {
  // Disk 2's DOS partition takes D:, so disk 1's 23 logical drives get E:
  // to Z: and the last one none.
  const std::vector<DiskSetup> disks = {ThirtyCylinderDrives(23), kSecondDos};
  // In the deletion case D: exists but belongs to disk 2, so it is not offered for disk 1. The two
  // refusals differ: an extended key gives the general message with the range, a wrong letter is
  // named in its message. The letter is refused as soon as it is typed, without Enter.
  const std::vector<Case> cases = {
      {"23 logical drives over both halves of the table, the last without a letter",
       disks,
       "4{Enter}{Enter}",
       {{4, 1, 0, Line("                      Display Logical DOS Drive Information")},
        {4, 2, 0, kBlank80},
        {4, 3, 0, "Drv Volume Label  Mbytes  System  Usage  Drv Volume Label  Mbytes  System  Usage"},
        {4, 4, 0, SmallDrive('E') + "  " + SmallDrive('Q')},
        {4, 9, 0, SmallDrive('J') + "  " + SmallDrive('V')},
        {4, 10, 0, SmallDrive('K') + "  " + SmallDrive('W')},
        {4, 13, 0, SmallDrive('N') + "  " + SmallDrive('Z')},
        {4, 14, 0, SmallDrive('O') + std::string(24, ' ') + "1  UNKNOWN     4%"},
        {4, 15, 0, Line(SmallDrive('P'))},
        {4, 16, 0, kBlank80},
        {4, 17, 0, Line("    Total Extended DOS Partition size is   24 Mbytes (1 MByte = 1048576 bytes)")},
        {4, 24, 0, Line("    Press Esc to continue")}},
       {{4, 24, 25}}, {}, {}, "", 3},
      {"13 logical drives: the right half holds one row",
       {ThirtyCylinderDrives(13)},
       "4{Enter}{Enter}",
       {{4, 3, 41, "Drv Volume Label  Mbytes  System  Usage"},
        {4, 4, 0, SmallDrive('D') + "  " + SmallDrive('P')},
        {4, 5, 40, std::string(40, ' ')},
        {4, 10, 40, std::string(40, ' ')},
        {4, 15, 0, Line(SmallDrive('O'))}},
       {}, {}, {}, "", 3},
      {"deleting from a table whose last drive has no letter offers E to Z",
       disks,
       "3{Enter}3{Enter}{F1}D",
       {{6, 23, 0, Line("    Invalid entry, please enter E-Z.")},
        {7, 22, 0, Line("    ")},
        {7, 23, 0, Line("    D is not a choice. Please enter E-Z.")}},
       {}, {}, {}, "", 3},
      {"a drive of the right half marked deleted",
       {ThirtyCylinderDrives(13)},
       "3{Enter}3{Enter}P{Enter}{Enter}y{Enter}",
       {{10, 4, 0, SmallDrive('D') + "  " + Line("P:  Drive deleted", 41)},
        {10, 15, 0, Line(SmallDrive('O'))}},
       {}, {}, {}, "", 3},
      {"the disk status table over all four of its parts",
       disks,
       "5{Enter}",
       {{3, 2, 0, "  Disk   Drv   Mbytes   Free   Usage     "
                  "  Disk   Drv   Mbytes   Free   Usage"},
        {3, 3, 0, "    1             34       0    100%         "
                  "      S:       1"},
        {3, 4, 0, "          C:      10"},
        {3, 5, 0, "          E:       1"},
        {3, 10, 4, "      J:       1"},
        {3, 11, 4, "      K:       1"},
        {3, 18, 4, "      R:       1"},
        {3, 10, 45, "      Z:       1"},
        {3, 11, 45, "               1"},
        {3, 12, 45, "2             20      17     15%"},
        {3, 13, 45, "      D:       3"},
        {3, 14, 45, std::string(35, ' ')},
        {3, 20, 0, Line("    (1 MByte = 1048576 bytes)")},
        {3, 21, 0, Line("    Enter Fixed Disk Drive Number (1-2).......................[1]")}},
       {{3, 21, 63}}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

// The DOS partition with the label PRIMA; the keys reach its label field,
// whose first cell is row 21, column 55. Screen 6 is the empty field.
const DiskSetup kLabelled{"615/4/17", {Cyl(0x01, 0, 301)}, "PRIMA"};
// Five keys, so the first key a case adds is the sixth and its effect is seen on screen 7. Adding
// or removing a key here shifts every screen number in the cases built on it.
const std::string kToLabel = "3{Enter}1{Enter}{Enter}";

// The eleven cells are columns 55 to 65, and the cursor column is 55 plus the position in the
// label. Letters are shown in upper case, so "prima" matches PRIMA. Backspace removes the
// character left of the cursor and closes the gap: in PRXIMA three Lefts move the cursor from 61
// to 58, and Backspace removes the X and leaves it on 57. A typed character behaves differently,
// cutting off what follows: P typed at the start of PRIMAZZ leaves just P.
TEST(AcceptanceScreens2, VolumeLabelField) {
  // A label that does not match is refused on row 22, while a match leads to the confirmation, so
  // the message after Enter shows what the field really held. The refused-keys case ends with an
  // accepted letter to show that the field still works after the refusals and after the question
  // raised by Ctrl-C was answered with n.
  const std::vector<Case> cases = {
      {"Home, End, Left and Right; Left at the start and Right at the end stay",
       {kLabelled},
       kToLabel + "ab{Home}{Left}{End}{Right}{Left}{Enter}",
       {{6, 21, 0, Line("    Enter Volume Label..............................? [           ]")},
        {8, 21, 54, "[AB         ]"},
        {13, 21, 54, "[AB         ]"},
        {14, 22, 0, Line("    Volume label does not match.")}},
       {{6, 21, 55}, {7, 21, 56}, {8, 21, 57}, {9, 21, 55}, {10, 21, 55}, {11, 21, 57},
        {12, 21, 57}, {13, 21, 56}},
       {}, {}, "", 3},
      {"the 14 characters a label may not hold, control and extended keys are refused",
       {kLabelled},
       kToLabel + ".\"/\\[]:|<>+=;,{Tab}{F1}{Ctrl-C}n{Up}a{Enter}",
       {{20, 21, 54, "[           ]"},
        {23, 23, 4, "Leave without saving the changes? (Y/N)"},
        {25, 21, 54, "[           ]"},
        {26, 21, 54, "[A          ]"}},
       {{20, 21, 55}, {23, 23, 44}, {24, 21, 55}, {25, 21, 55}, {26, 21, 56}},
       {}, {}, "", 3},
      {"the cursor stays on the eleventh cell and the twelfth character replaces it",
       {kLabelled},
       kToLabel + "abcdefghijkl{Enter}",
       {{16, 21, 54, "[ABCDEFGHIJ ]"},
        {17, 21, 54, "[ABCDEFGHIJK]"},
        {18, 21, 54, "[ABCDEFGHIJL]"},
        {18, 22, 0, kBlank80},
        {19, 22, 4, "Volume label does not match."}},
       {{15, 21, 64}, {16, 21, 65}, {17, 21, 65}, {18, 21, 65}},
       {}, {}, "", 3},
      {"Backspace at the start, Backspace inside the label, End, then the label matches",
       {kLabelled},
       kToLabel + "{Backspace}prxima{Left}{Left}{Left}{Backspace}{End}{Enter}{Enter}{Esc}",
       {{7, 21, 54, "[           ]"},
        {13, 21, 54, "[PRXIMA     ]"},
        {17, 21, 54, "[PRIMA      ]"},
        {19, 22, 0, Line("    Are you sure (Y/N)..............................? [N]")},
        {20, 4, 0, Line("                                 QUELM Options")}},
       {{7, 21, 55}, {13, 21, 61}, {16, 21, 58}, {17, 21, 57}, {18, 21, 60}, {19, 22, 55}},
       {"type=1"}},
      {"a character typed at the start ends the label there",
       {kLabelled},
       kToLabel + "primazz{Home}prima{Enter}",
       {{13, 21, 54, "[PRIMAZZ    ]"},
        {15, 21, 54, "[P          ]"},
        {19, 21, 54, "[PRIMA      ]"},
        {20, 22, 4, "Are you sure (Y/N)"}},
       {{14, 21, 55}, {15, 21, 56}},
       {}, {}, "", 3},
      {"Esc in the label field leaves for the main menu and changes nothing",
       {kLabelled},
       kToLabel + "pri{Esc}{Esc}",
       {{10, 4, 0, Line("                                 QUELM Options")},
        {10, 17, 0, Line("    Enter choice: [1]")}},
       {},
       {"type=1"}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Screens 3 to 7 are the same wait seen before and after each of the four ignored keys, with the
// cursor expected on the same cell throughout. The first Esc returns to the main menu, the second
// ends the run.
TEST(AcceptanceScreens2, WaitForEsc) {
  const std::vector<Case> cases = {
      {"Enter, letters and extended keys do not end the wait",
       {kEmpty},
       "3{Enter}{Enter}x{F1}{Up}{Esc}{Esc}",
       {{3, 22, 0, Line("    No partitions to delete.")},
        {3, 24, 0, Line("    Press Esc to continue")},
        {7, 22, 0, Line("    No partitions to delete.")},
        {7, 24, 0, Line("    Press Esc to continue")},
        {8, 4, 33, "QUELM Options"}},
       {{3, 24, 25}, {4, 24, 25}, {5, 24, 25}, {6, 24, 25}, {7, 24, 25}}},
  };
  for (const Case& c : cases) RunCase(c);
}

// The size field of the primary DOS partition on an empty 20-Mbyte disk:
// screen 5 shows the default, 20.
const std::string kToSize = "{Enter}{Enter}N{Enter}";
// C: on 0-301, the extended partition on 302-614 (313 cylinders) with one
// logical drive on 302-599; the free 15 cylinders are 0 Mbytes, 5 percent.
const DiskSetup kNearlyFull{"615/4/17",
                            {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)},
                            "",
                            Chain(302, {{302, 599}})};

// Numbers are right-aligned in the four cells 70 to 73. A percentage is turned into whole
// cylinders: 50 percent of 615 is 307.5, rounded to 308, and 308 * 68 - 17 gives the 20927 sectors
// expected. On the nearly full disk 5 percent of 313 would be 15.65 cylinders, but just 15 are
// free, and the new drive gets exactly these: 15 * 68 - 17 = 1003 sectors from 600 * 68 + 17 =
// 40817. Entering the percentage on offer thus uses up the space instead of being refused.
TEST(AcceptanceScreens2, SizeField) {
  // The prefix has four keys, so the first key a case adds shows its effect on screen 6. Screen 0
  // stands for the screen at the end of the run, here the one after the last key. A refused number
  // stays in the field, which is why a lone percent sign can turn 50 Mbytes into 50 percent.
  const std::vector<Case> cases = {
      {"percent after digits; Backspace after the percent sign leaves Mbytes; a percent "
       "sign after the refusal takes the same number as a percent",
       {kEmpty},
       kToSize + "50%{Backspace}{Enter}%{Enter}{Esc}{Esc}x",
       {{6, 19, 69, "[   5]"},
        {7, 19, 69, "[  50]"},
        {8, 19, 69, "[ 50%]"},
        {9, 19, 69, "[  50]"},
        {10, 19, 69, "[  50]"},
        {10, 22, 0, Line("    Requested partition size exceeds the maximum available space.")},
        {11, 19, 69, "[ 50%]"},
        {12, 21, 4, "Primary DOS Partition created"}},
       {{8, 19, 73}, {9, 19, 73}},
       {"start=          17, size=       20927, type=1\n"}},
      {"after the percent sign a digit, a second percent sign and a letter give message 103",
       {kEmpty},
       kToSize + "5%3%x",
       {{7, 19, 69, "[  5%]"},
        {8, 19, 69, "[  5%]"},
        {8, 22, 0, kBlank80},
        {8, 23, 0, Line("    Invalid entry.")},
        {10, 19, 69, "[  5%]"},
        {0, 23, 0, Line("    Invalid entry.")}},
       {}, {}, {}, "", 3},
      {"a percent sign after four digits keeps the last three",
       {kEmpty},
       kToSize + "1234%{Enter}",
       {{9, 19, 69, "[1234]"},
        {10, 19, 69, "[234%]"},
        {0, 22, 0, Line("    Requested partition size exceeds the maximum available space.")}},
       {}, {}, {}, "", 3},
      {"a percent default: digits refused until Backspace, which leaves 0 Mbytes",
       {kNearlyFull},
       "{Enter}3{Enter}3{Backspace}{Enter}5%{Enter}{Esc}{Esc}x",
       {{4, 4, 0, "D:                   10  UNKNOWN    95%"},
        {4, 18, 0, Line("    Maximum space available for logical drive is    0 Mbytes (  5%)")},
        {4, 20, 0, Line("    Enter logical drive size in Mbytes or percent of disk space (%)...[  5%]")},
        {5, 20, 70, "[  5%]"},
        {5, 23, 0, Line("    Invalid entry.")},
        {6, 20, 70, "[   0]"},
        {7, 22, 0, Line("    Cannot create a zero size partition.")},
        {7, 23, 0, kBlank80},
        {8, 20, 70, "[   5]"},
        {9, 20, 70, "[  5%]"},
        {10, 5, 0, "E:                    0  UNKNOWN     5%"},
        {10, 22, 0, Line("    All available space in the Extended DOS Partition")}},
       {{4, 20, 74}, {6, 20, 74}},
       {"start=       40817, size=        1003, type=1"}},
  };
  for (const Case& c : cases) RunCase(c);
}

// C: on 0-301 and three logical drives: D: on 302-400 and E: on 401-500
// (3 Mbytes, 32 percent each), F: on 501-614 (4 Mbytes, 36 percent).
const DiskSetup kThreeLogical{"615/4/17",
                              {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)},
                              "",
                              Chain(302, {{302, 400}, {401, 500}, {501, 614}})};
// The extended partition holds no logical drives, so it can be deleted directly. C: carries the
// active flag 0x80.
const DiskSetup kPriExt{"615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)}};
// The same layout with a partition of type 7 in place of the extended one, for the deletion of
// non-DOS partitions.
const DiskSetup kNonDos{"615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x07, 302, 614)}};

// A confirmed deletion first only marks the drive: its row keeps its place and letter, and the
// range of choices shrinks to the unmarked drives, here F-F. Esc then removes the marked rows and
// assigns the letters anew, so the former F: appears as D: on screen 17 with a notice that needs
// an Esc of its own. With nothing marked there is no such notice, and Esc goes straight to the
// menu. Enter alone at a question takes the N on offer.
TEST(AcceptanceScreens2, DeleteConfirmations) {
  // The drives are told apart by their start sectors, as their letters change: cylinder 302 gives
  // 302 * 68 + 17 = 20553, 401 gives 27285 and 501 gives 34085. After D: and E: are deleted, just
  // the last may remain, with its place and size unchanged.
  const std::vector<Case> cases = {
      {"two drives marked, an extended key refused, Esc deletes both",
       {kThreeLogical},
       "3{Enter}3{Enter}D{Enter}{Enter}y{Enter}E{Enter}{Enter}y{Enter}{F1}{Esc}{Esc}{Esc}x",
       {{5, 4, 0, "D:                    3  UNKNOWN    32%"},
        {5, 6, 0, "F:                    4  UNKNOWN    36%"},
        {10, 4, 0, "D:  Drive deleted                       "},
        {10, 5, 0, "E:                    3  UNKNOWN    32%"},
        {15, 4, 0, "D:  Drive deleted                       "},
        {15, 5, 0, "E:  Drive deleted                       "},
        {15, 6, 0, "F:                    4  UNKNOWN    36%"},
        {16, 23, 0, Line("    Invalid entry, please enter F-F.")},
        {16, 20, 69, "[ ]"},
        {17, 4, 0, Line("D:                    4  UNKNOWN    36%")},
        {17, 5, 0, kBlank80},
        {17, 18, 0, Line("    Drive letters have been changed or deleted")},
        {17, 22, 0, kBlank80},
        {17, 24, 0, Line("    Press Esc to continue")}},
       {{15, 20, 70}},
       {"start=       34085, size=        7735, type=1"},
       {"start=       20553", "start=       27285"}},
      {"Enter alone at Are you sure keeps the drive; leaving with none marked changes nothing",
       {kThreeLogical},
       "3{Enter}3{Enter}D{Enter}{Enter}{Enter}{Esc}{Esc}",
       {{8, 22, 0, Line("    Are you sure (Y/N)..............................? [N]")},
        {9, 4, 0, "D:                    3  UNKNOWN    32%"},
        {9, 18, 0, kBlank80},
        {10, 4, 33, "QUELM Options"}},
       {{8, 22, 55}, {9, 20, 70}},
       {"start=       20553", "start=       27285", "start=       34085"}},
      {"Enter alone keeps the extended partition", {kPriExt}, "3{Enter}2{Enter}{Enter}{Esc}",
       {{5, 17, 0, Line("    Do you wish to continue (Y/N).................? [N]")},
        {6, 4, 33, "QUELM Options"}},
       {{5, 17, 53}},
       {"type=5"}},
      {"Enter alone keeps the non-DOS partition", {kNonDos}, "3{Enter}4{Enter}2{Enter}{Enter}{Esc}",
       {{7, 22, 0, Line("    Do you wish to continue (Y/N).................? [N]")},
        {8, 4, 33, "QUELM Options"}},
       {{7, 22, 53}},
       {"type=7"}},
  };
  for (const Case& c : cases) RunCase(c);
}

// A refused digit is not kept: the field is empty on screen 4, so the following Enter has nothing
// to accept and gives the general message on screen 5. Once disk 3 is chosen it becomes the
// default of the field, so both Esc and a plain Enter leave it current. Menu choice 5 is used with
// two or more disks.
TEST(AcceptanceScreens2, ChangeCurrentDisk) {
  const std::vector<Case> cases = {
      {"three disks: a refused digit, disk 3 chosen, then Esc and Enter keep it",
       {kPriExt, kEmpty, kEmpty},
       "5{Enter}4{Enter}3{Enter}5{Enter}{Esc}5{Enter}{Enter}{Esc}",
       {{3, 3, 0, Line("    1             20       0    100%")},
        {3, 4, 0, Line("          C:      10")},
        {3, 5, 0, Line("    2             20      20      0%")},
        {3, 6, 0, Line("    3             20      20      0%")},
        {3, 7, 0, kBlank80},
        {3, 21, 0, Line("    Enter Fixed Disk Drive Number (1-3).......................[1]")},
        {4, 23, 0, Line("    4 is not a choice. Please enter 1-3.")},
        {4, 21, 62, "[ ]"},
        {5, 23, 0, Line("    Invalid entry, please enter 1-3.")},
        {6, 21, 62, "[3]"},
        {6, 23, 0, kBlank80},
        {7, 6, 0, Line("    Current fixed disk drive: 3")},
        {7, 20, 0, kBlank80},
        {9, 21, 62, "[3]"},
        {10, 6, 0, Line("    Current fixed disk drive: 3")},
        {12, 21, 62, "[3]"},
        {13, 6, 0, Line("    Current fixed disk drive: 3")}},
       {{3, 21, 63}, {12, 21, 63}}},
  };
  for (const Case& c : cases) RunCase(c);
}

// An extended key empties the field and also discards its default. Enter after Left therefore does
// not take the default answer but is refused, and the field stays empty. After Ctrl-C and n the
// earlier message comes back on row 23, where the question had replaced it. With one disk the menu
// range is 1-4.
TEST(AcceptanceScreens2, ExtendedKeysInSingleCharacterFields) {
  const std::vector<Case> cases = {
      {"the menu choice; Ctrl-C asks to leave, and an answer but Y goes back",
       {kEmpty}, "{F1}{Up}{Ctrl-C}n{Esc}",
       {{2, 17, 18, "[ ]"},
        {2, 23, 0, Line("    Invalid entry, please enter 1-4.")},
        {3, 17, 18, "[ ]"},
        {3, 23, 0, Line("    Invalid entry, please enter 1-4.")},
        {4, 17, 18, "[ ]"},
        {4, 22, 0, kBlank80},
        {4, 23, 0, Line("    Leave without saving the changes? (Y/N)")},
        {5, 17, 18, "[ ]"},
        {5, 23, 0, Line("    Invalid entry, please enter 1-4.")}},
       {{2, 17, 19}, {4, 23, 44}, {5, 17, 19}}},
      {"a yes-or-no answer", {kEmpty}, "{Enter}{Enter}{Left}{Enter}",
       {{4, 9, 62, "[ ]"},
        {4, 23, 0, Line("    Invalid entry, please enter Y-N.")},
        {0, 9, 62, "[ ]"},
        {0, 23, 0, Line("    Invalid entry, please enter Y-N.")}},
       {{4, 9, 63}}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

// Changes are held back until the program is left: Ctrl-C and Y after a confirmed deletion still
// leave type 5 in place. Without /Q a changed run ends on a restart screen that waits for one more
// key, the x in these cases. With /Q there is no such wait, and the exit code tells the outcome: 0
// for changes written, 1 when disk 1 has lost its only DOS partition, 2 for no changes.
TEST(AcceptanceScreens2, EndOfRun) {
  // The first Esc returns from the deletion to the main menu, the second leaves the program. The
  // final x for the restart screen is left out so that the /Q case can use the same keys.
  const std::string deleteExtended = "3{Enter}2{Enter}y{Enter}{Esc}{Esc}";
  // The layout of the usual two-partition disk without the active flag on C:, so that making it
  // active is a real change, seen as "bootable" in the result.
  const DiskSetup inactive{"615/4/17", {Cyl(0x01, 0, 301), Cyl(0x05, 302, 614)}};
  // Screen -1 is the last key wait of a run, whatever its number: the restart screen before x, or
  // the question before y in the Ctrl-C case. Screen 0 is what remains after the end, which is why
  // the /Q cases look there for the missing restart text.
  const std::vector<Case> cases = {
      {"boot drive A: the diskette line although C: is unchanged", {kPriExt},
       deleteExtended + "x",
       {{-1, 13, 0, Line("    System will now restart")},
        {-1, 15, 0, Line("    Insert DOS system diskette in drive A:")},
        {-1, 16, 0, Line("    Press any key when ready . . .")}},
       {{-1, 16, 34}}, {}, {"type=5"}, "A"},
      {"boot drive D: no fixed-disk partition has it", {kPriExt}, deleteExtended + "x",
       {{-1, 15, 4, "Insert DOS system diskette in drive A:"}}, {}, {}, {}, "D"},
      {"boot drive C changed by making it active", {inactive}, "2{Enter}1{Enter}{Esc}{Esc}x",
       {{-1, 15, 4, "Insert DOS system diskette in drive A:"}}, {},
       {"type=1, bootable"}},
      {"/Q after changes: written, no restart screen, exit code 0", {kPriExt}, deleteExtended,
       {{0, 13, 0, kBlank80}, {0, 16, 0, kBlank80}}, {}, {"type=1"}, {"type=5"}, "", 0, "/Q"},
      {"/Q after deleting the only DOS partition of disk 1: exit code 1", {kLabelled},
       kToLabel + "prima{Enter}y{Enter}{Esc}{Esc}",
       {{0, 13, 0, kBlank80}}, {}, {}, {"type=1"}, "", 1, "/Q"},
      {"/Q without changes: exit code 2", {kPriExt}, "{Esc}", {}, {}, {"type=5"}, {}, "", 2,
       "/Q"},
      {"Ctrl-C in a script as on the terminal: Y leaves with 130 and writes nothing", {kPriExt},
       "3{Enter}2{Enter}y{Enter}{Esc}{Ctrl-C}y",
       {{-1, 23, 4, "Leave without saving the changes? (Y/N)"}}, {{-1, 23, 44}},
       {"type=1", "type=5"}, {}, "", 130},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace quelm
