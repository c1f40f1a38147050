/*
 * Drives the deletion menu and its screens with scripted keys on simulated disks, then checks the
 * text on the screen, the four primary slots and the restart flag. Prepare lays out the disks and
 * reads them into the model; Run then feeds the keys to a screen function. A result of
 * kKeysExhausted means the screen was still waiting for a key, so its messages can be read, while
 * kReturned means it left by itself. Runs that follow one another without a new Prepare share one
 * model, and the foreign-drive test depends on that.
 */
#include "menus/delete_partition.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

// With 4 * 17 = 68 sectors to a cylinder, each disk has 615 * 68 = 41820 sectors, about 20 Mbytes.
// Cylinders in the entries must stay within 0 to 614.
class DeletePartitionTest : public MenuTest {
 protected:
  // Two disks of 615 cylinders, 4 heads, 17 sectors; `entries` on disk
  // `disk`, the other one blank.
  void Prepare(const std::vector<EntrySpec>& entries, int disk = 0) {
    Restart();
    AddDisk(615, 4, 17);
    AddDisk(615, 4, 17);
    // The table has to be on the disk before ReadDisks, since the screens work on the model and
    // not on the sectors.
    PutRecord(disk, 0, entries);
    ReadDisks();
    // Set after ReadDisks; Cases repeats this order when it reads the disks a second time.
    p().model.currentDisk = static_cast<uint8_t>(disk);
  }
};

// Both cylinders are included, so Dos(0, 99) covers 100 of them. The 4 and 17 here and in the two
// helpers below must match the geometry Prepare gives to AddDisk.
EntrySpec Dos(uint16_t first, uint16_t last) { return WholeCylinders(0x04, first, last, 4, 17); }
EntrySpec Ext(uint16_t first, uint16_t last) { return WholeCylinders(0x05, first, last, 4, 17); }
EntrySpec Foreign(uint16_t first, uint16_t last) {
  return WholeCylinders(0x07, first, last, 4, 17);
}

struct DeleteCase {
  const char* name;
  std::vector<EntrySpec> entries;
  int disk;
  const char* label;  // of drive C:, or nullptr
  // The whole dialogue from the menu on: the menu choice, then, where the screen asks for them,
  // the partition number, the volume label and the yes or no.
  const char* keys;
  // A slot of the table, not the number typed. The screen numbers partitions by their place on the
  // disk: with Dos(0, 99), Ext(300, 614), Dos(100, 299), typing 2 picks cylinders 100-299, which
  // is slot 2, although slot 1 holds the extended partition.
  int deletedSlot;  // -1: nothing deleted
  const char* row;  // expected text of `rowIndex`
  int rowIndex;
  // Goes with an empty row 4 in the cases that set it: answering no, or Esc, clears the screen at
  // once, whereas a refusal or a finished deletion keeps its message up until another key comes.
  bool returns = false;  // the screen ends at once, without an Esc wait
};

TEST_F(DeletePartitionTest, Cases) {
  // The primary cases pin down one rule by contrast: on disk 1 the only DOS partition cannot go
  // while an extended one exists, but it can when a second DOS partition remains, when its
  // neighbour is foreign, or when the same layout is on disk 2. Labels match regardless of case
  // but must be complete, so "dospart" passes for DOSPART and "DOSPAR" does not.
  const DeleteCase cases[] = {
      // The primary DOS partition.
      {"no label: Enter alone matches",
       {Dos(0, 99), Foreign(100, 614)},
       0,
       nullptr,
       "1\r"
       "1\r"
       "\r"
       "Y\r",
       0,
       "    Primary DOS Partition deleted",
       21},
      {"label typed in lower case",
       {Dos(0, 99)},
       0,
       "DOSPART",
       "1\r"
       "1\r"
       "dospart\r"
       "Y\r",
       0,
       "    Primary DOS Partition deleted",
       21},
      {"label mismatch",
       {Dos(0, 99)},
       0,
       "DOSPART",
       "1\r"
       "1\r"
       "DOSPAR\r",
       -1,
       "    Volume label does not match.",
       22},
      {"Enter alone at Are you sure",
       {Dos(0, 99)},
       0,
       nullptr,
       "1\r"
       "1\r"
       "\r"
       "\r",
       -1,
       "",
       4,
       true},
      {"N at Are you sure",
       {Dos(0, 99)},
       0,
       nullptr,
       "1\r"
       "1\r"
       "\r"
       "N\r",
       -1,
       "",
       4,
       true},
      {"Esc at the label",
       {Dos(0, 99)},
       0,
       nullptr,
       "1\r"
       "1\r"
       "\x1b",
       -1,
       "",
       4,
       true},
      {"only DOS partition of disk 1 beside an extended one",
       {Dos(0, 99), Ext(100, 614)},
       0,
       nullptr,
       "1\r",
       -1,
       "    Cannot delete Primary DOS Partition on drive 1",
       22},
      {"the same on disk 2",
       {Dos(0, 99), Ext(100, 614)},
       1,
       nullptr,
       "1\r"
       "1\r"
       "\r"
       "Y\r",
       0,
       "    Primary DOS Partition deleted",
       21},
      {"one of two DOS partitions on disk 1",
       {Dos(0, 99), Ext(300, 614), Dos(100, 299)},
       0,
       nullptr,
       "1\r"
       "2\r"
       "\r"
       "Y\r",
       2,
       "    Primary DOS Partition deleted",
       21},
      {"the first of two DOS partitions on disk 1",
       {Dos(0, 99), Ext(300, 614), Dos(100, 299)},
       0,
       "BOOT",
       "1\r"
       "1\r"
       "BOOT\r"
       "Y\r",
       0,
       "    Primary DOS Partition deleted",
       21},
      {"an extended partition's number",
       {Dos(0, 99), Dos(100, 199), Ext(200, 614)},
       0,
       nullptr,
       "1\r"
       "3\r",
       -1,
       "    Partition selected is not a Primary DOS Partition",
       22},
      // The extended partition.
      {"empty extended partition",
       {Dos(0, 99), Ext(100, 614)},
       0,
       nullptr,
       "2\r"
       "Y\r",
       1,
       "    Extended DOS Partition deleted",
       21},
      {"Enter alone keeps the extended partition",
       {Dos(0, 99), Ext(100, 614)},
       0,
       nullptr,
       "2\r"
       "\r",
       -1,
       "",
       4,
       true},
      // Non-DOS partitions.
      {"a foreign partition",
       {Dos(0, 99), Foreign(100, 614)},
       0,
       nullptr,
       "4\r"
       "2\r"
       "Y\r",
       1,
       "    Non-DOS Partition deleted",
       21},
      {"Enter alone keeps the foreign partition",
       {Dos(0, 99), Foreign(100, 614)},
       0,
       nullptr,
       "4\r"
       "2\r"
       "\r",
       -1,
       "",
       4,
       true},
      {"a DOS partition's number",
       {Dos(0, 99), Foreign(100, 614)},
       0,
       nullptr,
       "4\r"
       "1\r",
       -1,
       "    Partition selected is not a Non-DOS Partition",
       22},
      {"an extended partition's number",
       {Dos(0, 99), Ext(100, 299), Foreign(300, 614)},
       0,
       nullptr,
       "4\r"
       "2\r",
       -1,
       "    Partition selected is not a Non-DOS Partition",
       22},
      // The menu's refusals.
      {"no partitions", {}, 0, nullptr, "", -1, "    No partitions to delete.", 22},
      {"no DOS partition",
       {Foreign(0, 614)},
       0,
       nullptr,
       "1\r",
       -1,
       "    No Primary DOS Partition to delete.",
       22},
      {"no extended partition",
       {Dos(0, 614)},
       0,
       nullptr,
       "2\r",
       -1,
       "    No Extended DOS Partition to delete.",
       22},
      {"no logical drives",
       {Dos(0, 99), Ext(100, 614)},
       0,
       nullptr,
       "3\r",
       -1,
       "    No Logical DOS Drive(s) to delete.",
       22},
      {"no foreign partition",
       {Dos(0, 614)},
       0,
       nullptr,
       "4\r",
       -1,
       "    No Non-DOS Partition to delete.",
       22},
  };
  for (const DeleteCase& c : cases) {
    Prepare(c.entries, c.disk);
    // Prepare has already read the disks without a label, so the label is set and the disks are
    // read again, after which the current disk is chosen anew.
    if (c.label != nullptr) {
      fake().drives.clear();
      Label(c.disk == 0 ? 'C' : 'D', c.label);
      ReadDisks();
      p().model.currentDisk = static_cast<uint8_t>(c.disk);
    }
    // A copy, not a reference: the run changes the model, and the untouched slots are compared
    // with their earlier state.
    const DiskRecord before = Disk(c.disk);
    EXPECT_EQ(c.returns ? End::kReturned : End::kKeysExhausted, Run(DeleteMenu, c.keys)) << c.name;
    EXPECT_EQ(c.row, Text(c.rowIndex)) << c.name;
    // With deletedSlot at -1 no slot matches, so all four must keep their system id. A deleted
    // slot has id 0 and is flagged as changed.
    for (int s = 0; s < 4; ++s) {
      if (s == c.deletedSlot) {
        EXPECT_EQ(0, Slot(c.disk, s).systemId) << c.name;
        EXPECT_EQ(1, Slot(c.disk, s).changed) << c.name;
      } else {
        EXPECT_EQ(before.primary[s].systemId, Slot(c.disk, s).systemId) << c.name << " " << s;
      }
    }
    // A refused or declined deletion must not ask for a restart.
    EXPECT_EQ(c.deletedSlot >= 0, p().flags.restartNeeded != 0) << c.name;
  }
}

TEST_F(DeletePartitionTest, MenuScreen) {
  Prepare({Dos(0, 99)});
  // Without keys the run stops at the first read, leaving the menu as drawn. Choices 3 and 4 are
  // listed although the disk has just one DOS partition; what cannot be deleted is refused after
  // the choice.
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, ""));
  EXPECT_EQ("                    Delete DOS Partition or Logical DOS Drive", Text(4));
  EXPECT_EQ("    1.  Delete Primary DOS Partition", Text(10));
  EXPECT_EQ("    3.  Delete Logical DOS Drive(s) in the Extended DOS Partition", Text(12));
  EXPECT_EQ("    4.  Delete Non-DOS Partition", Text(13));
  EXPECT_EQ("    Enter choice: [ ]", Text(17));
  // No default: Enter alone is refused.
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, "\r"));
  EXPECT_EQ("    Invalid entry, please enter 1-4.", Text(23));
  ASSERT_EQ(End::kReturned, Run(DeleteMenu, "\x1b"));
  EXPECT_EQ("", Text(4));
}

// An extended partition holding only foreign logical drives: it cannot be
// deleted while they are there; the logical-drive screen lists them and
// deletes one after a yes/no question whose default is no, after which the
// extended partition can go.
TEST_F(DeletePartitionTest, ExtendedWithForeignDrivesOnly) {
  Restart();
  AddDisk(615, 4, 17, {Dos(0, 99), Ext(100, 614)});
  // The chain starts at cylinder 100, the first one of the extended partition.
  AddChain(0, 100, {{100, 199, 0x83}});
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, "2\r"));
  EXPECT_EQ("    Cannot delete Extended DOS Partition while logical drives exist.", Text(22));
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, "3\r"));
  EXPECT_EQ("            Delete Logical DOS Drive(s) in the Extended DOS Partition", Text(1));
  EXPECT_NE(std::string::npos, Text(4).find("Non-DOS")) << Text(4);
  // 100 cylinders * 68 sectors = 6800 sectors, or 3.3 Mbytes, shown as 3.
  EXPECT_EQ("    Delete the Non-DOS logical drive of    3 Mbytes (Y/N)..........? [N]", Text(20));
  // Enter alone keeps it.
  ASSERT_EQ(End::kReturned, Run(DeleteMenu, "3\r\r"));
  EXPECT_EQ(0x83, model().disks[0].logical[0].systemId);
  // The record is cleared as soon as yes is entered, with no Esc needed to leave the screen first.
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, "3\rY\r"));
  EXPECT_EQ("    Drive letters have been changed or deleted", Text(18));
  EXPECT_EQ(0, model().disks[0].logical[0].systemId);
  // Succeeds where the same choice was refused above, because the previous run emptied the logical
  // drive in this same model.
  ASSERT_EQ(End::kKeysExhausted, Run(DeleteMenu, "2\rY\r"));
  EXPECT_EQ(0, Slot(0, 1).systemId);
}

struct LeaveCase {
  const char* name;
  // Called directly and not through DeleteMenu, so the keys begin at the screen's own first
  // question.
  void (*screen)(Program&);
  std::vector<EntrySpec> entries;
  const char* keys;
};

// However a deletion screen ends, it leaves a blank screen behind.
TEST_F(DeletePartitionTest, ScreensLeaveABlankScreen) {
  // In "\r\r\r" the first Enter accepts the partition number offered, the second gives an empty
  // label and the third takes the default no. Cases that end on a message need a final Esc to
  // return.
  const LeaveCase cases[] = {
      {"primary, Esc at the number", DeletePrimaryPartition, {Dos(0, 99)}, "\x1b"},
      {"primary, refused", DeletePrimaryPartition, {Dos(0, 99), Foreign(100, 199)}, "2\r\x1b"},
      {"primary, Enter alone at Are you sure", DeletePrimaryPartition, {Dos(0, 99)}, "\r\r\r"},
      {"extended, Esc at the question", DeleteExtendedPartition, {Dos(0, 99), Ext(100, 614)},
       "\x1b"},
      {"extended, deleted", DeleteExtendedPartition, {Dos(0, 99), Ext(100, 614)}, "Y\r\x1b"},
      {"non-DOS, Esc at the number", DeleteNonDosPartition, {Foreign(0, 99)}, "\x1b"},
      {"non-DOS, deleted", DeleteNonDosPartition, {Foreign(0, 99)}, "\rY\r\x1b"},
  };
  for (const LeaveCase& c : cases) {
    Prepare(c.entries);
    ASSERT_EQ(End::kReturned, Run(c.screen, c.keys)) << c.name;
    for (int row = 0; row < 25; ++row) EXPECT_EQ("", Text(row)) << c.name << " row " << row;
  }
}

}  // namespace
}  // namespace quelm
