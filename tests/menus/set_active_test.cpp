/*
 * Checks which partition of disk 1 can be made active and what the choice changes in the model.
 * Each test writes a partition table, reads it back and runs the screen with scripted keys, then
 * compares messages, boot indicators, changed marks and restartNeeded. The partition numbers typed
 * follow the ending cylinders, while Slot takes the position in the table, so the two can differ.
 */
#include "menus/set_active.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class SetActiveTest : public MenuTest {
 protected:
  // Entry i goes to table slot i, so a case controls the slot order as well as the cylinders; the
  // table has room for four. The start sector is fixed at 1 whatever the entry says. A second,
  // empty disk is added so that currentDisk 1 names a real one.
  void Disks(const std::vector<EntrySpec>& entries) {
    m.ResetProgram();
    fake().disks.clear();
    const int d = AddDisk(615, 4, 17);
    Sector s = MakeBootSector({});
    for (size_t i = 0; i < entries.size(); ++i) {
      PartitionRecord r;
      r.bootIndicator = entries[i].boot;
      r.systemId = entries[i].systemId;
      r.startCylinder = entries[i].startCylinder;
      r.startHead = entries[i].startHead;
      r.startSector = 1;
      r.endCylinder = entries[i].endCylinder;
      r.endHead = entries[i].endHead;
      r.endSector = entries[i].endSector;
      r.relativeSectors = entries[i].relativeSectors;
      r.sectorCount = entries[i].sectorCount;
      EncodePartitionEntry(r, TableEntry(s.data(), static_cast<int>(i)));
    }
    fake().WriteDiskSector(d, Chs{0, 0, 1}, s);
    AddDisk(615, 4, 17);
    ReadDisks();
    SetUpScreen(p());
  }
};

EntrySpec Dos(uint16_t first, uint16_t last, uint8_t boot = 0) {
  return WholeCylinders(0x04, first, last, 4, 17, boot);
}
EntrySpec Ext(uint16_t first, uint16_t last, uint8_t boot = 0) {
  return WholeCylinders(0x05, first, last, 4, 17, boot);
}

struct RefusalCase {
  const char* name;
  std::vector<EntrySpec> entries;
  uint8_t currentDisk;
  const char* row22;
};

// Each refusal ends the screen before the question, with nothing changed.
TEST_F(SetActiveTest, RefusalsBeforeTheQuestion) {
  const RefusalCase cases[] = {
      {"disk 2", {Dos(0, 99)}, 1, "    Only partitions on Drive 1 can be made active."},
      {"no partitions", {}, 0, "    No partitions to make active."},
      {"only an extended partition", {Ext(1, 614)}, 0, "     Only non-startable partitions exist."},
      {"the only startable one is active",
       {Dos(0, 99, 0x80), Ext(100, 614)},
       0,
       "    The only startable partition on Drive 1 is already set active."},
  };
  for (const RefusalCase& c : cases) {
    Disks(c.entries);
    // Must follow Disks, whose read sets the current disk back to 0.
    p().model.currentDisk = c.currentDisk;
    ASSERT_EQ(End::kKeysExhausted, Run(SetActivePartition, "")) << c.name;
    EXPECT_EQ(c.row22, Text(22)) << c.name;
    EXPECT_EQ("    Press Esc to continue", Text(24)) << c.name;
    EXPECT_FALSE(ScreenHas("Enter the number of the partition")) << c.name;
    // With disk 2 current the refusal comes before the partition table is drawn; the other
    // refusals are not checked for it.
    if (c.currentDisk == 1) {
      EXPECT_FALSE(ScreenHas("Partition  Status")) << c.name;
    }
    EXPECT_EQ(End::kReturned, Run(SetActivePartition, "\x1b")) << c.name;
    EXPECT_EQ(0, p().flags.restartNeeded) << c.name;
    // Looks at the slots of disk 1 even when disk 2 was current, after both the interrupted run
    // and the one ended by Esc.
    for (int s = 0; s < 4; ++s) EXPECT_EQ(0, Slot(0, s).changed) << c.name;
  }
}

// The digit in keys is a partition number, activeSlot the table slot it should lead to, counted
// from 0.
struct ChoiceCase {
  const char* name;
  std::vector<EntrySpec> entries;
  const char* keys;
  int activeSlot;
  const char* row21;
};

TEST_F(SetActiveTest, MakingAPartitionActive) {
  // In the second case slot 1 ends at cylinder 99 and is partition 1, slot 0 ends at 614 and is
  // partition 2, so the key 2 must activate slot 0.
  const ChoiceCase cases[] = {
      {"the DOS partition beside an extended one",
       {Dos(0, 99), Ext(100, 614)},
       "1\r",
       0,
       "    Partition 1 made active"},
      // Partition 1 is the one that ends lowest, whatever its slot.
      {"numbers follow the ending cylinder",
       {Dos(300, 614), Dos(0, 99, 0x80)},
       "2\r",
       0,
       "    Partition 2 made active"},
      {"the one already active",
       {Dos(0, 99, 0x80), WholeCylinders(0x07, 100, 614, 4, 17)},
       "1\r",
       0,
       "    Partition 1 made active"},
      {"a foreign partition",
       {Dos(0, 99, 0x80), WholeCylinders(0x07, 100, 614, 4, 17)},
       "2\r",
       1,
       "    Partition 2 made active"},
  };
  for (const ChoiceCase& c : cases) {
    Disks(c.entries);
    // The keys run out after the choice, so all the checks below see the state while the screen
    // still waits; the marks and restartNeeded are set before it is left.
    ASSERT_EQ(End::kKeysExhausted, Run(SetActivePartition, c.keys)) << c.name;
    EXPECT_EQ(c.row21, Text(21)) << c.name;
    for (int s = 0; s < 4; ++s) {
      EXPECT_EQ(s == c.activeSlot ? 0x80 : 0, Slot(0, s).bootIndicator) << c.name << " " << s;
      // The size test comes first because a case has fewer than four entries and the loop visits
      // all four slots.
      const bool wasActive = c.entries.size() > size_t(s) && c.entries[s].boot == 0x80;
      // Both the slot that gains the indicator and the one that loses it are marked: in the
      // foreign case slot 1 goes to 0x80, slot 0 to 0, and both count as changed. Choosing the
      // partition already active marks it too, though its indicator stays the same.
      EXPECT_EQ(s == c.activeSlot || wasActive, Slot(0, s).changed != 0) << c.name << " " << s;
    }
    EXPECT_EQ(1, p().flags.restartNeeded) << c.name;
    EXPECT_TRUE(ScreenHas(" A ")) << c.name << ": the table shows the new active partition";
  }
}

// An active extended partition: the warning comes first; choosing it is
// refused, and Enter alone repeats the refused number.
TEST_F(SetActiveTest, ActiveExtendedPartitionIsNotStartable) {
  Disks({Dos(0, 99), Ext(100, 614, 0x80)});
  ASSERT_EQ(End::kKeysExhausted, Run(SetActivePartition, ""));
  EXPECT_EQ("    WARNING! The partition set active is not startable.", Text(22));
  EXPECT_EQ("    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes)", Text(14));
  EXPECT_EQ("    Enter the number of the partition you want to make active...........: [ ]",
            Text(16));

  Disks({Dos(0, 99), Ext(100, 614, 0x80)});
  ASSERT_EQ(End::kKeysExhausted, Run(SetActivePartition, "2\r"));
  EXPECT_EQ("    Partition selected (2) is not startable, active partition not changed.", Text(22));
  // Column 74 is where the bracketed input field starts; it was empty, "[ ]", before the first
  // answer.
  EXPECT_EQ("[2]", Text(16).substr(74)) << "the refused number is the new default";
  fake().tones.clear();
  // The tables are not rebuilt here, as the refusal before left them alone. The second Enter has
  // no digit, so it sends the default 2 and meets the same refusal.
  ASSERT_EQ(End::kKeysExhausted, Run(SetActivePartition,
                                     "2\r"
                                     "\r"));
  EXPECT_EQ("    Partition selected (2) is not startable, active partition not changed.", Text(22));
  EXPECT_EQ(0x80, Slot(0, 1).bootIndicator);
  EXPECT_EQ(0, Slot(0, 0).bootIndicator);
  EXPECT_EQ(0, p().flags.restartNeeded);

  Disks({Dos(0, 99), Ext(100, 614, 0x80)});
  // A refusal leads back to the question, where Esc still ends the screen and clears it.
  ASSERT_EQ(End::kReturned, Run(SetActivePartition,
                                "2\r"
                                "\x1b"));
  EXPECT_EQ("", Text(4));
}

}  // namespace
}  // namespace quelm
