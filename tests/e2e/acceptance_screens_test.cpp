// The interactive screens as a user meets them, through the real binary:
// headless key scripts, the screen log of every key wait, and what the
// images hold afterwards (sfdisk's dump). Every expected row below is worked
// out by hand from the screen texts, their rows and columns and the size
// rules, not taken from a run of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/screen_session.h"

namespace quelm {
namespace {

using namespace screen_session;

const std::string kBlankFrom4(76, ' ');

// An empty disk, a DOS partition on 0-301 (C:) with an extended partition on
// 302-614, and the same with the slots the other way round.
const DiskSetup kEmpty{};
// C: has 302 cylinders, 20536 sectors, and the extended partition 313, 21284 sectors; both show as
// 10 Mbytes. The extended partition holds no logical drives, which the deletion cases rely on.
const DiskSetup kPriExt{"615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)}};
// Slot order and disk order disagree here, so a listing that followed the slots would number the
// partitions the wrong way round. Neither partition is active.
const DiskSetup kExtPri{"615/4/17", {Cyl(0x05, 302, 614), Cyl(0x01, 0, 301)}};

// C: on 0-301 (active), the extended partition on 302-614 filled by one
// logical drive.
const DiskSetup kPriExtLogical{
    "615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)}, "", Chain(302, {{302, 614}})};

// Screens are also counted from the end: 0 is the screen left after the last key, -1 the one at
// the last key wait the run reached, -2 the one before that. A text shorter than the row is
// compared over its own length, while kBlank80 asks for a wholly blank row.
TEST(AcceptanceScreens, MainMenu) {
  // In the refusal case the 7 empties the field, so Enter finds no answer and gets the other
  // message; each refused key leaves the field ready for the next. The warning concerns disk 1 and
  // needs a partition on it, so the empty disk shows none and changing to disk 2 removes it.
  // Choice 5 is listed when there is a second disk, and row 14 stays blank otherwise.
  const std::vector<Case> cases = {
      {"banner, menu and default on one empty disk",
       {kEmpty},
       "{Esc}",
       {{1, 0, 0, "                               VELOR Version 7.0 "},
        {1, 1, 0, "                             Fixed Disk Setup Program "},
        {1, 4, 0, "                                 QUELM Options "},
        {1, 6, 0, "    Current fixed disk drive: 1 "},
        {1, 8, 0, "    Choose one of the following: "},
        {1, 10, 0, "    1. Create DOS partition or Logical DOS Drive "},
        {1, 11, 0, "    2. Set active partition "},
        {1, 12, 0, "    3. Delete partition or Logical DOS Drive "},
        {1, 13, 0, "    4. Display partition information "},
        {1, 14, 0, kBlank80},
        {1, 17, 0, "    Enter choice: [1] "},
        {1, 20, 0, kBlank80},
        {1, 24, 0, "    Press Esc to exit QUELM "}},
       {{1, 17, 19}}},
      {"refusals of the choice field",
       {kEmpty},
       "7{Enter}05x{Esc}",
       {{2, 17, 4, "Enter choice: [ ]"},
        {2, 22, 0, kBlank80},
        {2, 23, 0, "    7 is not a choice. Please enter 1-4. "},
        {3, 23, 0, "    Invalid entry, please enter 1-4. "},
        {4, 23, 0, "    0 is not a choice. Please enter 1-4. "},
        {5, 23, 0, "    5 is not a choice. Please enter 1-4. "},
        {6, 23, 0, "    Invalid entry, please enter 1-4. "}}},
      {"a valid digit blanks row 23 again",
       {kEmpty},
       "72{Esc}",
       {{3, 17, 4, "Enter choice: [2]"}, {3, 23, 0, kBlank80}}},
      {"warning for a disk 1 with only a non-active extended partition, banner only at start",
       {{"615/4/17", {Cyl(0x05, 1, 614)}}},
       "4{Enter}{Esc}{Esc}",
       {{1, 0, 31, "VELOR Version 7.0"},
        {1, 20, 0, "    WARNING! No partitions are set active - disk 1 is not startable unless "},
        {1, 21, 0, "    a partition is set active "},
        {-1, 0, 0, kBlank80},
        {-1, 4, 33, "QUELM Options"},
        {-1, 20, 4, "WARNING!"}}},
      {"no warning with an active partition",
       {kPriExt},
       "{Esc}",
       {{1, 20, 0, kBlank80}, {1, 21, 0, kBlank80}}},
      {"two disks: choice 5, and the warning only while disk 1 is current",
       {{"615/4/17", {Cyl(0x01, 0, 614)}}, kEmpty},
       "5{Enter}2{Enter}{Esc}",
       {{1, 14, 0, "    5. Change current fixed disk drive "},
        {1, 20, 4, "WARNING! No partitions are set active"},
        {3, 0, 0, "                         Change Current Fixed Disk Drive "},
        {3, 2, 0, "  Disk   Drv   Mbytes   Free   Usage "},
        {3, 3, 0, "    1             20       0    100% "},
        {3, 4, 0, "          C:      20 "},
        {3, 5, 0, "    2             20      20      0% "},
        {3, 6, 0, kBlank80},
        {3, 20, 0, "    (1 MByte = 1048576 bytes) "},
        {3, 21, 0, "    Enter Fixed Disk Drive Number (1-2).......................[1] "},
        {3, 24, 0, "    Press Esc to return to QUELM Options "},
        {5, 6, 0, "    Current fixed disk drive: 2 "},
        {5, 20, 0, kBlank80}},
       {{3, 21, 63}}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(AcceptanceScreens, Listings) {
  // Slot 0 holds the extended partition at the end of the disk, slot 1 the
  // DOS partition at its start: the DOS partition is partition 1. Disk 2's
  // DOS partition takes D: before disk 1's logical drives.
  const DiskSetup second{"615/4/17", {Cyl(0x06, 0, 99), Cyl(0x01, 100, 199)}};
  // Usage here comes from the rounded Mbytes, not from cylinders. C: has 10 of 20 Mbytes and shows
  // 50 percent, where 302 of 615 cylinders would give 49. Disk 2 has 415 free cylinders, 13.8
  // Mbytes shown as 14, so its usage is 6 of 20, or 30 percent. Its second DOS partition gets F:,
  // after the logical drive of disk 1.
  const std::vector<Case> cases = {
      {"partitions numbered by ending cylinder",
       {kExtPri},
       "4{Enter}{Esc}{Esc}",
       {{3, 4, 0, "                          Display Partition Information "},
        {3, 8, 0, "    Partition  Status   Type    Volume Label  Mbytes   System   Usage "},
        {3, 9, 0, "     C: 1              PRI DOS                   10   UNKNOWN     50% "},
        {3, 10, 0, "        2              EXT DOS                   10               50% "},
        {3, 11, 0, kBlank80},
        {3, 14, 0, "    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes)"},
        {3, 24, 0, "    Press Esc to continue "}},
       {{3, 24, 25}}},
      {"no partitions defined",
       {kEmpty},
       "4{Enter}{Esc}{Esc}",
       {{3, 21, 0, "    No partitions defined "}, {3, 14, 0, kBlank80}}},
      {"drive letters over two disks: the first DOS partition of each disk, then the logical "
       "drives, then the other DOS partitions",
       {kPriExtLogical, second},
       "5{Enter}{Enter}{Esc}",
       {{3, 3, 0, "    1             20       0    100% "},
        {3, 4, 0, "          C:      10 "},
        {3, 5, 0, "          E:      10 "},
        {3, 6, 0, "    2             20      14     30% "},
        {3, 7, 0, "          D:       3 "},
        {3, 8, 0, "          F:       3 "}}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Two logical drives, D: on 302-452 and E: on 453-614, behind C: on 0-301.
const DiskSetup kTwoLogical{"615/4/17",
                            {Cyl(0x01, 0, 301, 0x80), Cyl(0x05, 302, 614)},
                            "",
                            Chain(302, {{302, 452}, {453, 614}})};

// Taking the maximum size also makes the partition active on disk 1, while an entered size does
// not. On a machine with one disk the maximum leads straight to the restart screen; with two disks
// the program goes on and writes when the user leaves. The question for disk 2 doesn't mention the
// active partition.
TEST(AcceptanceScreens, CreatePrimary) {
  // The whole disk is 615 * 68 = 41820 sectors; the partition starts at 17 and so has 41803. Half
  // of it is 308 cylinders, 20944 - 17 = 20927 sectors. The newline after "type=1" makes the match
  // fail if ", bootable" follows. In the entered-size case a digit after a refusal starts a new
  // number, the fifth digit is refused with 1234 kept, and four times Backspace leads back to 0.
  const std::vector<Case> cases = {
      {"maximum size on a one-disk machine: active, written, restart screen for drive A",
       {kEmpty},
       "{Enter}{Enter}{Enter}x",
       {{3, 4, 0, "                          Create Primary DOS Partition "},
        {3, 8, 0, "    Do you wish to use the maximum available size for a Primary DOS Partition "},
        {3, 9, 0, "    and make the partition active (Y/N).....................? [Y] "},
        {3, 24, 0, "    Press Esc to return to QUELM Options "},
        {4, 13, 0, "    System will now restart "},
        {4, 14, 0, kBlank80},
        {4, 15, 0, "    Insert DOS system diskette in drive A: "},
        {4, 16, 0, "    Press any key when ready . . . "}},
       {{3, 9, 63}, {4, 16, 34}},
       {"start=          17, size=       41803, type=4, bootable"},
       {},
       "A"},
      {"maximum size on disk 1 of two: message 71, written only on leaving",
       {kEmpty, kEmpty},
       "{Enter}{Enter}{Enter}{Esc}{Esc}{Esc}x",
       {{4, 21, 0, "    Primary DOS Partition created, drive letters changed or added "},
        {4, 22, 0, kBlank80},
        {-1, 15, 4, "Insert DOS system diskette in drive A:"}},
       {},
       {"start=          17, size=       41803, type=4, bootable"}},
      {"maximum size on disk 2 asks without making it active",
       {kEmpty, kEmpty},
       "5{Enter}2{Enter}{Enter}{Enter}",
       {{0, 8, 0, "    Do you wish to use the maximum available size for a Primary DOS Partition "},
        {0, 9, 0, "    (Y/N)...................................................? [Y] "}},
       {{0, 9, 63}},
       {},
       {},
       "",
       3},
      {"entered size: defaults, every refusal of the size field, then 50 percent of the disk",
       {kEmpty},
       "{Enter}{Enter}N{Enter}21{Enter}0{Enter}12345x{Backspace}{Backspace}{Backspace}"
       "{Backspace}50%{Enter}{Esc}{Esc}x",
       {{4, 9, 63, "N"},
        {5, 14, 0, "    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes) "},
        {5, 15, 0, "    Maximum space available for partition is   20 Mbytes (100%) "},
        {5, 18, 0, "    Enter partition size in Mbytes or percent of disk space (%) to "},
        {5, 19, 0, "    create a Primary DOS Partition.................................: [  20] "},
        {5, 21, 0, "    No partitions defined "},
        {7, 19, 69, "[  21]"},
        {8, 22, 0, "    Requested partition size exceeds the maximum available space. "},
        {8, 23, 0, kBlank80},
        {9, 19, 69, "[   0]"},
        {10, 22, 0, "    Cannot create a zero size partition. "},
        {10, 23, 0, kBlank80},
        {14, 19, 69, "[1234]"},
        {15, 22, 0, kBlank80},
        {15, 23, 0, "    Invalid entry. "},
        {15, 19, 69, "[1234]"},
        {16, 23, 0, "    Invalid entry. "},
        {17, 19, 69, "[ 123]"},
        {20, 19, 69, "[   0]"},
        {23, 19, 69, "[ 50%]"},
        {24, 9, 0, "     C: 1              PRI DOS                   10   UNKNOWN     50% "},
        {24, 14, 0, kBlank80},
        {24, 15, 0, kBlank80},
        {24, 19, 0, kBlank80},
        {24, 21, 0, "    Primary DOS Partition created "},
        {24, 22, 0, kBlank80},
        {24, 24, 0, "    Press Esc to continue "},
        {-1, 15, 4, "Insert DOS system diskette in drive A:"}},
       {{5, 19, 73}, {23, 19, 73}},
       {"start=          17, size=       20927, type=1\n"}},
      {"a letter in the size field",
       {kEmpty},
       "{Enter}{Enter}N{Enter}x",
       {{0, 23, 0, "    Invalid entry, please enter 0-9. "}, {0, 19, 69, "[  20]"}},
       {},
       {},
       {},
       "",
       3},
      {"a primary DOS partition already there",
       {kPriExt},
       "{Enter}{Enter}",
       {{0, 9, 5, "C: 1         A    PRI DOS"},
        {0, 22, 0, "    Primary DOS Partition already exists. "},
        {0, 24, 0, "    Press Esc to continue "}},
       {},
       {},
       {},
       "",
       3},
  };
  for (const Case& c : cases) RunCase(c);
}

// A refusal replaces the choice line, so row 17 must be blank wherever it is checked beside a
// message. Most cases stop at the message with no key left, which is what exit code 3 stands for
// here.
TEST(AcceptanceScreens, CreateMenuRefusals) {
  // Four partitions take up the four slots of the table and, end to end, the whole disk from
  // cylinder 0 to 614.
  const DiskSetup full{"615/4/17",
                       {Cyl(0x01, 0, 99), Cyl(0x07, 100, 199), Cyl(0x07, 200, 299),
                        Cyl(0x05, 300, 614)}};
  // The order of needs shows in the cases: an extended partition on disk 1 asks for a DOS
  // partition there first, and a logical drive asks for an extended partition. With the table
  // full, Esc in the create menu brings the no-space message instead of the main menu, so that
  // script has no choice digit at all.
  const std::vector<Case> cases = {
      {"create menu", {kEmpty}, "{Enter}",
       {{0, 4, 0, "                    Create DOS Partition or Logical DOS Drive "},
        {0, 6, 0, "    Current fixed disk drive: 1 "},
        {0, 8, 0, "    Choose one of the following: "},
        {0, 10, 0, "    1. Create Primary DOS Partition "},
        {0, 11, 0, "    2. Create Extended DOS Partition "},
        {0, 12, 0, "    3. Create Logical DOS Drive(s) in the Extended DOS Partition "},
        {0, 17, 0, "    Enter choice: [1] "},
        {0, 24, 0, "    Press Esc to return to QUELM Options "}},
       {{0, 17, 19}}, {}, {}, "", 3},
      {"extended partition without a DOS partition on disk 1", {kEmpty}, "{Enter}2{Enter}",
       {{0, 17, 0, kBlank80},
        {0, 22, 0, "    Cannot create Extended DOS Partition without "},
        {0, 23, 0, "    Primary DOS Partition on disk 1. "},
        {0, 24, 0, "    Press Esc to continue "}},
       {}, {}, {}, "", 3},
      {"logical drive without an extended partition", {kEmpty}, "{Enter}3{Enter}",
       {{0, 17, 0, kBlank80},
        {0, 22, 0, "    Cannot create Logical DOS Drive without "},
        {0, 23, 0, "    an Extended DOS Partition on the current drive. "}},
       {}, {}, {}, "", 3},
      {"four slots used: Esc too is answered with message 82", {full}, "{Enter}{Esc}",
       {{0, 22, 0, "    No space to create a DOS partition. "}, {0, 23, 0, kBlank80}},
       {}, {}, {}, "", 3},
      {"an extended partition already there", {kPriExt}, "{Enter}2{Enter}",
       {{0, 4, 0, "                          Create Extended DOS Partition "},
        {0, 22, 0, "    Extended DOS Partition already exists. "}},
       {}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

// Percentages have two bases. For a partition it is the disk, for a logical drive the extended
// partition, so the same 313 cylinders are 51 percent on the first size screen and 100 percent on
// the logical-drive screen that follows it. Drive C: is left alone in these runs, hence the
// restart screen without the diskette line.
TEST(AcceptanceScreens, ExtendedAndLogicalDrives) {
  // C: alone leaves cylinders 302-614 free, 313 of 615, which is 50.9 and shows as 51 percent.
  const DiskSetup priOnly{"615/4/17", {Cyl(0x01, 0, 301, 0x80)}};
  // 5 Mbytes are 10240 sectors, or 150.6 cylinders, rounded up to 151. The first drive therefore
  // starts at 302 * 68 + 17 = 20553 with 151 * 68 - 17 = 10251 sectors. The other 162 cylinders go
  // to the second, from 453 * 68 + 17 = 30821 with 10999 sectors. They show as 48 and 52 percent,
  // although both are 5 Mbytes. The extended partition itself starts right on its cylinder, 302 *
  // 68 = 20536, without the 17 sectors.
  const std::vector<Case> cases = {
      {"extended partition of the maximum, then the logical-drive screen; C: kept, so the "
       "short restart screen",
       {priOnly},
       "{Enter}2{Enter}{Enter}{Esc}{Esc}{Esc}x",
       {{4, 14, 0, "    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes) "},
        {4, 15, 0, "    Maximum space available for partition is   10 Mbytes ( 51%) "},
        {4, 18, 0, "    Enter partition size in Mbytes or percent of disk space (%) to "},
        {4, 19, 0, "    create an Extended DOS Partition..............................: [  10] "},
        {5, 10, 0, "        2              EXT DOS                   10   UNKNOWN     51% "},
        {5, 21, 0, "    Extended DOS Partition created "},
        {5, 15, 0, kBlank80},
        {6, 1, 0, "           Create Logical DOS Drive(s) in the Extended DOS Partition "},
        {6, 10, 0, "    No logical drives defined "},
        {6, 17, 0, "    Total Extended DOS Partition size is   10 Mbytes (1 MByte = 1048576 bytes) "},
        {6, 18, 0, "    Maximum space available for logical drive is   10 Mbytes (100%) "},
        {6, 20, 0, "    Enter logical drive size in Mbytes or percent of disk space (%)...[  10] "},
        {-1, 13, 0, "    System will now restart "},
        {-1, 15, 0, kBlank80},
        {-1, 16, 0, "    Press any key when ready . . . "}},
       {{4, 19, 72}, {6, 20, 74}, {-1, 16, 34}},
       {"start=       20536, size=       21284, type=5"}},
      {"two logical drives fill the extended partition",
       {kPriExt},
       "{Enter}3{Enter}5{Enter}{Enter}{Esc}{Esc}{Esc}x",
       {{5, 20, 70, "[   5]"},
        {6, 3, 0, "Drv Volume Label  Mbytes  System  Usage "},
        {6, 4, 0, "D:                    5  UNKNOWN    48%  "},
        {6, 18, 0, "    Maximum space available for logical drive is    5 Mbytes ( 52%) "},
        {6, 20, 70, "[   5]"},
        {6, 22, 0, "    Logical DOS Drive created, drive letters changed or added "},
        {7, 5, 0, "E:                    5  UNKNOWN    52%  "},
        {7, 17, 0, kBlank80},
        {7, 20, 0, kBlank80},
        {7, 22, 0, "    All available space in the Extended DOS Partition "},
        {7, 23, 0, "    is assigned to logical drives. "},
        {-1, 15, 0, kBlank80}},
       {},
       {"start=       20553, size=       10251, type=1", "start=       30821, size=       10999, type=1"}},
      {"a percent of a logical drive is of the extended partition",
       {kPriExt},
       "{Enter}3{Enter}{Backspace}{Backspace}50%{Enter}",
       {{0, 4, 0, "D:                    5  UNKNOWN    50%  "},
        {0, 18, 0, "    Maximum space available for logical drive is    5 Mbytes ( 50%) "}},
       {}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

// The refusals come in stages: the current disk is checked before the table is drawn, then whether
// there are partitions, whether one of them is startable, and whether the only startable one is
// active already. The number is asked for after these have passed.
TEST(AcceptanceScreens, SetActive) {
  // In the last case the extended partition sits in slot 0 but ends later, so it is listed as
  // partition 2. The refused 2 stays in the field as the default, and Enter alone runs into the
  // same refusal again. Choosing 1 must move the flag rather than add one: the dump has to show
  // the DOS partition bootable, 302 * 68 - 17 = 20519 sectors, and no bootable type 5.
  const std::vector<Case> cases = {
      {"disk 2 is refused before the table", {kPriExt, kPriExt}, "5{Enter}2{Enter}2{Enter}",
       {{0, 4, 0, "                              Set Active Partition "},
        {0, 8, 0, kBlank80},
        {0, 22, 0, "    Only partitions on Drive 1 can be made active. "}},
       {}, {}, {}, "", 3},
      {"no partitions", {kEmpty}, "2{Enter}",
       {{0, 21, 0, "    No partitions defined "}, {0, 22, 0, "    No partitions to make active. "}},
       {}, {}, {}, "", 3},
      {"only an extended partition", {{"615/4/17", {Cyl(0x05, 1, 614)}}}, "2{Enter}",
       {{0, 22, 0, "     Only non-startable partitions exist. "}}, {}, {}, {}, "", 3},
      {"the only startable partition already active", {kPriExt}, "2{Enter}",
       {{0, 22, 0, "    The only startable partition on Drive 1 is already set active. "}},
       {}, {}, {}, "", 3},
      {"an active extended partition: warning, refusal, refused digit as default, then the "
       "DOS partition",
       {{"615/4/17", {Cyl(0x05, 302, 614, 0x80), Cyl(0x01, 0, 301)}}},
       "2{Enter}2{Enter}{Enter}1{Enter}{Esc}{Esc}x",
       {{3, 22, 0, "    WARNING! The partition set active is not startable."},
        {3, 14, 0, "    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes) "},
        {3, 16, 0, "    Enter the number of the partition you want to make active...........: [ ] "},
        {3, 24, 0, "    Press Esc to return to QUELM Options "},
        {5, 22, 0, "    Partition selected (2) is not startable, active partition not changed."},
        {5, 16, 75, "2"},
        {6, 22, 4, "Partition selected (2) is not startable"},
        {8, 9, 0, "     C: 1         A    PRI DOS"},
        {8, 10, 0, "        2              EXT DOS"},
        {8, 21, 0, "    Partition 1 made active "},
        {8, 22, 0, kBlank80},
        {-1, 15, 4, "Insert DOS system diskette in drive A:"}},
       {{3, 16, 75}},
       {"start=          17, size=       20519, type=1, bootable"},
       {"type=5, bootable"}},
  };
  for (const Case& c : cases) RunCase(c);
}

// Deletion works from the inside out: logical drives go before the extended partition that holds
// them, and the extended partition before the only DOS partition of disk 1. A DOS partition also
// needs its volume label typed in, while extended and non-DOS partitions just need a yes.
TEST(AcceptanceScreens, Delete) {
  // The label belongs to the setup because the primary deletion compares the typed text with it.
  // With a label the row also shows FAT12 where unlabelled partitions show UNKNOWN.
  const DiskSetup labelled{"615/4/17", {Cyl(0x01, 0, 301)}, "PRIMA"};
  // The DOS partition is number 1 and therefore the default of the non-DOS question, which lets
  // one case choose it with Enter alone and be refused.
  const DiskSetup nonDos{"615/4/17", {Cyl(0x01, 0, 301, 0x80), Cyl(0x07, 302, 614)}};
  // The restart screen takes any key, so in scripts ending in three Esc the third one already
  // answers it, and -1 is that restart screen. This puts the message of the deletion at -3:
  // message, main menu, restart. Deleting every logical drive needs one Esc more, because the list
  // is followed by a screen with the new letters. Deleting C: brings the diskette line, while the
  // extended and non-DOS deletions keep C: and leave row 15 blank. A drive already marked is
  // refused as soon as its letter is entered, before any label question.
  const std::vector<Case> cases = {
      {"delete menu", {kPriExt}, "3{Enter}",
       {{0, 4, 0, "                    Delete DOS Partition or Logical DOS Drive "},
        {0, 10, 0, "    1.  Delete Primary DOS Partition "},
        {0, 11, 0, "    2.  Delete Extended DOS Partition "},
        {0, 12, 0, "    3.  Delete Logical DOS Drive(s) in the Extended DOS Partition "},
        {0, 13, 0, "    4.  Delete Non-DOS Partition "},
        {0, 17, 0, "    Enter choice: [ ] "}},
       {{0, 17, 19}}, {}, {}, "", 3},
      {"nothing to delete", {kEmpty}, "3{Enter}",
       {{0, 22, 0, "    No partitions to delete. "}}, {}, {}, {}, "", 3},
      {"refusals of the delete menu", {nonDos}, "3{Enter}2{Enter}",
       {{0, 17, 0, kBlank80}, {0, 22, 0, "    No Extended DOS Partition to delete. "}},
       {}, {}, {}, "", 3},
      {"no logical drives", {kPriExt}, "3{Enter}3{Enter}",
       {{0, 22, 0, "    No Logical DOS Drive(s) to delete. "}}, {}, {}, {}, "", 3},
      {"no non-DOS partition", {kPriExt}, "3{Enter}4{Enter}",
       {{0, 22, 0, "    No Non-DOS Partition to delete. "}}, {}, {}, {}, "", 3},
      {"the label must match", {labelled}, "3{Enter}1{Enter}{Enter}prim{Enter}",
       {{0, 4, 0, "                          Delete Primary DOS Partition "},
        {0, 9, 0, "     C: 1              PRI DOS   PRIMA           10   FAT12       50% "},
        {0, 19, 0, "    WARNING! Data in the deleted Primary DOS Partition will be lost. "},
        {0, 20, 0, "    What primary partition do you want to delete..? [1] "},
        {0, 21, 0, "    Enter Volume Label..............................? [PRIM       ] "},
        {0, 22, 0, "    Volume label does not match."},
        {0, 24, 0, "    Press Esc to continue "}},
       {}, {}, {}, "", 3},
      {"Enter alone at Are you sure keeps the partition", {labelled},
       "3{Enter}1{Enter}{Enter}prima{Enter}{Enter}{Esc}",
       {{-2, 22, 0, "    Are you sure (Y/N)..............................? [N] "}},
       {{-2, 22, 55}}, {"type=1"}},
      {"the labelled DOS partition deleted", {labelled},
       "3{Enter}1{Enter}{Enter}prima{Enter}y{Enter}{Esc}{Esc}{Esc}x",
       {{-3, 9, 0, kBlank80},
        {-3, 21, 0, "    Primary DOS Partition deleted "},
        {-3, 22, 0, kBlank80},
        {-1, 15, 4, "Insert DOS system diskette in drive A:"}},
       {}, {}, {"type=1"}},
      {"the only DOS partition of disk 1 while an extended partition exists", {kPriExt},
       "3{Enter}1{Enter}",
       {{0, 22, 0, "    Cannot delete Primary DOS Partition on drive 1  "},
        {0, 23, 0, "    when an Extended DOS Partition exists."}},
       {}, {}, {}, "", 3},
      {"extended partition with logical drives", {kPriExtLogical}, "3{Enter}2{Enter}",
       {{0, 22, 0, "    Cannot delete Extended DOS Partition while logical drives exist."}},
       {}, {}, {}, "", 3},
      {"empty extended partition deleted; C: kept, so the short restart screen", {kPriExt},
       "3{Enter}2{Enter}y{Enter}{Esc}{Esc}{Esc}x",
       {{5, 16, 0, "    WARNING! Data in the deleted Extended DOS Partition will be lost. "},
        {5, 17, 0, "    Do you wish to continue (Y/N).................? [N] "},
        {-3, 10, 0, kBlank80},
        {-3, 21, 0, "    Extended DOS Partition deleted "},
        {-1, 13, 4, "System will now restart"},
        {-1, 15, 0, kBlank80}},
       {{5, 17, 53}}, {"type=1"}, {"type=5"}},
      {"the DOS partition chosen in the non-DOS deletion", {nonDos}, "3{Enter}4{Enter}{Enter}",
       {{0, 16, 0, "    WARNING! Data in the deleted Non-DOS Partition will be lost. "},
        {0, 17, 0, "    What Non-DOS partition do you want to delete..? [1] "},
        {0, 22, 0, "    Partition selected is not a Non-DOS Partition "}},
       {}, {}, {}, "", 3},
      {"non-DOS partition deleted without a label question", {nonDos},
       "3{Enter}4{Enter}2{Enter}y{Enter}{Esc}{Esc}{Esc}x",
       {{-4, 22, 0, "    Do you wish to continue (Y/N).................? [Y] "},
        {-3, 10, 0, kBlank80},
        {-3, 21, 0, "    Non-DOS Partition deleted "},
        {-1, 15, 0, kBlank80}},
       {}, {"type=1"}, {"type=7"}},
      {"a logical drive marked twice", {kTwoLogical}, "3{Enter}3{Enter}D{Enter}{Enter}y{Enter}D{Enter}",
       {{0, 1, 0, "            Delete Logical DOS Drive(s) in the Extended DOS Partition "},
        {0, 4, 0, "D:  Drive deleted                       "},
        {0, 5, 0, "E:                    5  UNKNOWN    52%  "},
        {0, 17, 0, "    Total Extended DOS Partition size is   10 Mbytes (1 MByte = 1048576 bytes) "},
        {0, 22, 0, "    Drive D: already deleted. "},
        {0, 20, 0, "    What drive do you want to delete...............................? [ ] "}},
       {}, {}, {}, "", 3},
      {"every logical drive deleted", {kTwoLogical},
       "3{Enter}3{Enter}D{Enter}{Enter}y{Enter}E{Enter}{Enter}y{Enter}{Esc}{Esc}{Esc}{Esc}x",
       {{-4, 4, 0, "D:  Drive deleted "},
        {-4, 5, 0, "E:  Drive deleted "},
        {-4, 22, 0, "    All logical drives deleted in the Extended DOS Partition."},
        {-3, 10, 0, "    No logical drives defined "},
        {-3, 18, 0, "    Drive letters have been changed or deleted"},
        {-1, 16, 4, "Press any key when ready"}},
       {}, {"type=5"}, {"start=       20553", "start=       30821"}},
  };
  for (const Case& c : cases) RunCase(c);
}

TEST(AcceptanceScreens, DisplayLogicalDrives) {
  // The first Enter opens the partition display and the second takes the default yes to its
  // question about the logical drives. One drive over all 313 cylinders of the extended partition
  // gives 10 Mbytes and 100 percent.
  const std::vector<Case> cases = {
      {"the question's default is yes", {kPriExtLogical}, "4{Enter}{Enter}",
       {{0, 1, 0, "                      Display Logical DOS Drive Information "},
        {0, 3, 0, "Drv Volume Label  Mbytes  System  Usage "},
        {0, 4, 0, "D:                   10  UNKNOWN   100%  "},
        {0, 17, 0, "    Total Extended DOS Partition size is   10 Mbytes (1 MByte = 1048576 bytes) "},
        {0, 24, 0, "    Press Esc to continue "}},
       {}, {}, {}, "", 3},
  };
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
}  // namespace quelm
