/*
 * Runs the main menu on one to three small disks and checks the grid, the current disk and a few
 * flags afterwards. Esc leaves the menu's rows standing, so most tests run to kReturned and read
 * the screen after that. Disks are added and read into the model first; a test that needs an
 * unusual state changes the model after the read and before the run.
 */
#include "menus/main_menu.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class MainMenuTest : public MenuTest {};

// Only this first row of the warning is compared; it stands on row 20.
constexpr const char* kWarning =
    "    WARNING! No partitions are set active - disk 1 is not startable unless";

TEST_F(MainMenuTest, OneDiskGolden) {
  // The active partition keeps the startability warning out of the golden screen.
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17, 0x80)});
  ReadDisks();
  ASSERT_EQ(End::kReturned, Run(RunMainMenu, "\x1b"));
  ExpectGoldenScreen(Screen(), "main_menu_one_disk.txt");
  EXPECT_EQ(0x1F, fake().AttributeAt(4, 33)) << "title highlighted, white on blue";
  EXPECT_EQ(0x17, fake().AttributeAt(10, 8)) << "choices plain, white on blue";
}

TEST_F(MainMenuTest, TwoDisksGolden) {
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17, 0x80)});
  AddDisk(615, 4, 17);
  ReadDisks();
  ASSERT_EQ(End::kReturned, Run(RunMainMenu, "\x1b"));
  ExpectGoldenScreen(Screen(), "main_menu_two_disks.txt");
}

TEST_F(MainMenuTest, OneDiskRefusesChoiceFive) {
  AddDisk(615, 4, 17);
  ReadDisks();
  // No Enter follows the 5, so the refusal comes on the key itself, and its message outlasts the
  // Esc.
  ASSERT_EQ(End::kReturned, Run(RunMainMenu, "5\x1b"));
  EXPECT_EQ("    5 is not a choice. Please enter 1-4.", Text(23));
  EXPECT_FALSE(ScreenHas("Change current fixed disk drive"));
}

TEST_F(MainMenuTest, TwoDisksChoiceFiveChangesTheCurrentDisk) {
  AddDisk(615, 4, 17);
  AddDisk(615, 4, 17);
  ReadDisks();
  ASSERT_EQ(End::kReturned, Run(RunMainMenu,
                                "5\r"
                                "2\r"
                                "\x1b"));
  // The model counts disks from 0 and the screen from 1: the key 2 gives currentDisk 1, shown as
  // 2.
  EXPECT_EQ(1, p().model.currentDisk);
  EXPECT_EQ("    Current fixed disk drive: 2", Text(6));
  EXPECT_EQ("", Text(0)) << "the banner is drawn only once";
}

// startDisk counts from 0 like the model, while row22 names drives from 1.
struct UnusableCase {
  const char* name;
  std::vector<int> unusable;
  uint8_t startDisk;
  const char* row22;
};

TEST_F(MainMenuTest, UnusableFirstDisks) {
  const UnusableCase cases[] = {
      {"first unusable", {0}, 1, "    Unable to access Drive 1."},
      {"first two unusable", {0, 1}, 1, "    Unable to access Drive 1."},
      {"second unusable", {1}, 0, "    Unable to access Drive 2."},
  };
  for (const UnusableCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    for (int d = 0; d < 3; ++d) AddDisk(615, 4, 17);
    ReadDisks();
    SetUpScreen(p());
    // Cleared by hand after the read, which fills the model from three disks that are all built
    // alike.
    for (int d : c.unusable) p().model.disks[d].diskUsable = 0;
    ASSERT_EQ(End::kReturned, Run(RunMainMenu, "\x1b")) << c.name;
    EXPECT_EQ(c.startDisk, p().model.currentDisk) << c.name;
    EXPECT_EQ(c.row22, Text(22)) << c.name;
    EXPECT_EQ(std::string("    Current fixed disk drive: ") + char('1' + c.startDisk), Text(6))
        << c.name;
  }
}

TEST_F(MainMenuTest, NoUsableDisk) {
  AddDisk(615, 4, 17);
  AddDisk(615, 4, 17);
  ReadDisks();
  for (auto& d : p().model.disks) d.diskUsable = 0;
  // Set beforehand, so that the 0 expected below proves the menu cleared it. With no keys
  // scripted, a wait for any key would end the run in kKeysExhausted instead.
  p().flags.restoreVideoOnExit = 1;
  ASSERT_EQ(End::kReturned, Run(RunMainMenu, ""));
  EXPECT_EQ(0, fake().keysRead);
  EXPECT_EQ(0, p().flags.restoreVideoOnExit);
  EXPECT_EQ("    Error reading fixed disk.", Text(22));
  EXPECT_FALSE(ScreenHas("QUELM Options"));
}

// currentDisk is not stored in the model directly; it picks the keys that lead the menu to that
// disk.
struct WarningCase {
  const char* name;
  std::vector<EntrySpec> firstDisk;
  uint8_t currentDisk;
  bool warned;
};

// The warning needs a used slot (of any kind) on disk 1, no active
// partition, and disk 1 current.
TEST_F(MainMenuTest, NoActivePartitionWarning) {
  const WarningCase cases[] = {
      {"only an extended partition", {WholeCylinders(0x05, 1, 614, 4, 17)}, 0, true},
      {"inactive DOS partition", {WholeCylinders(0x04, 0, 614, 4, 17)}, 0, true},
      {"active DOS partition", {WholeCylinders(0x04, 0, 614, 4, 17, 0x80)}, 0, false},
      {"empty disk", {}, 0, false},
      {"disk 2 current", {WholeCylinders(0x04, 0, 614, 4, 17)}, 1, false},
  };
  for (const WarningCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    const int d = AddDisk(615, 4, 17);
    // Only the first entry of a case is written. The empty disk gets no boot sector at all.
    if (!c.firstDisk.empty())
      fake().WriteDiskSector(d, Chs{0, 0, 1}, MakeBootSector({c.firstDisk[0]}));
    // The second disk is needed for choice 5, which a menu with a single disk refuses.
    AddDisk(615, 4, 17);
    ReadDisks();
    SetUpScreen(p());
    // Choice 5 then the other disk, so that the menu is redrawn for it.
    const std::string keys = c.currentDisk == 1 ? "5\r"
                                                  "2\r"
                                                  "\x1b"
                                                : "\x1b";
    ASSERT_EQ(End::kReturned, Run(RunMainMenu, keys)) << c.name;
    // Compares both ways, so a warning that shows up uncalled for fails too. The "disk 2 current"
    // case has the same table as the warned inactive one, so only the change of disk can take the
    // warning away.
    EXPECT_EQ(c.warned, Text(20) == kWarning) << c.name;
  }
}

// Enter takes the default, choice 1: the create menu.
TEST_F(MainMenuTest, EnterChoosesCreate) {
  AddDisk(615, 4, 17);
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(RunMainMenu, "\r"));
  EXPECT_EQ("                    Create DOS Partition or Logical DOS Drive", Text(4));
  // A nonzero value is planted between the runs. The second run chooses nothing, so the 0 must
  // come from the main menu itself and not from a submenu.
  p().screen.percentEntry = 1;
  ASSERT_EQ(End::kReturned, Run(RunMainMenu, "\x1b"));
  EXPECT_EQ(0, p().screen.percentEntry);
}

}  // namespace
}  // namespace quelm
