#include "menus/create_partition.h"

#include <gtest/gtest.h>

#include "tests/menus/menu_fixture.h"

namespace quelm {
namespace {

class CreatePartitionTest : public MenuTest {
 protected:
  // The master boot record as it stands on the fake disk.
  PartitionEntry EntryOnDisk(int disk, int slot) {
    const Sector s = fake().ReadDiskSector(disk, Chs{0, 0, 1});
    return ReadPartitionEntry(TableEntry(s.data(), slot));
  }
};

constexpr const char* kEsc = "\x1b";

// The maximum size on disk 1 of a one-disk machine: made active, written at
// once and the machine restarted, with no "created" message.
TEST_F(CreatePartitionTest, MaximumSizeOnlyDiskWritesAndRestarts) {
  AddDisk(615, 4, 17);
  ReadDisks();
  ASSERT_EQ(End::kRestarted, Run(CreateMenu,
                                 "1\r"
                                 "\r"
                                 " "));
  const PartitionRecord& r = Slot(0, 0);
  EXPECT_EQ(0x80, r.bootIndicator);
  EXPECT_EQ(0, r.startCylinder);
  EXPECT_EQ(614, r.endCylinder);
  EXPECT_EQ(41803u, r.sectorCount);
  EXPECT_EQ(0x04, r.systemId);
  EXPECT_EQ(1, p().flags.restartNeeded);
  const PartitionEntry e = EntryOnDisk(0, 0);
  EXPECT_EQ(0x80, e.bootIndicator);
  EXPECT_EQ(0x04, e.systemId);
  EXPECT_EQ(17u, e.relativeSectors);
  EXPECT_EQ(41803u, e.sectorCount);
  EXPECT_TRUE(ScreenHas("System will now restart"));
  EXPECT_FALSE(ScreenHas("Primary DOS Partition created"));
}

// The same when the master boot record cannot be written: the error screen
// stays up and the run ends without the restart screen.
TEST_F(CreatePartitionTest, MaximumSizeOnlyDiskWithAFailedWriteKeepsTheError) {
  AddDisk(615, 4, 17);
  fake().disks[0].failWrites.insert(Chs{0, 0, 1});
  ReadDisks();
  p().flags.restoreVideoOnExit = 1;  // as at the start of every run
  ASSERT_EQ(End::kExited, Run(CreateMenu,
                              "1\r"
                              "\r"
                              " "));
  EXPECT_TRUE(ScreenHas("Error reading fixed disk."));
  EXPECT_FALSE(ScreenHas("System will now restart"));
  EXPECT_EQ(0, p().flags.restoreVideoOnExit);
}

struct MaximumCase {
  const char* name;
  uint8_t currentDisk;
  uint8_t expectedBoot;
  const char* question;
};

// With two disks nothing is written yet; only disk 1's partition is made
// active.
TEST_F(CreatePartitionTest, MaximumSizeWithTwoDisks) {
  const MaximumCase cases[] = {
      {"disk 1", 0, 0x80, "    and make the partition active (Y/N).....................? [Y]"},
      {"disk 2", 1, 0x00, "    (Y/N)...................................................? [Y]"},
  };
  for (const MaximumCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    AddDisk(615, 4, 17);
    AddDisk(615, 4, 17);
    ReadDisks();
    SetUpScreen(p());
    p().model.currentDisk = c.currentDisk;
    ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu,
                                       "1\r"
                                       "\r"))
        << c.name;
    EXPECT_EQ(c.question, Text(9)) << c.name;
    EXPECT_EQ("    Primary DOS Partition created, drive letters changed or added", Text(21))
        << c.name;
    const PartitionRecord& r = Slot(c.currentDisk, 0);
    EXPECT_EQ(c.expectedBoot, r.bootIndicator) << c.name;
    EXPECT_EQ(614, r.endCylinder) << c.name;
    EXPECT_EQ(0, EntryOnDisk(c.currentDisk, 0).systemId) << c.name << ": nothing written";
    EXPECT_EQ(1, p().flags.restartNeeded) << c.name;
  }
}

struct SizeCase {
  const char* name;
  const char* keys;  // after "1" Enter, "N" Enter
  uint16_t expectedEnd;
};

// On 615 cylinders of 4 heads and 17 sectors (20 Mbytes) with a foreign
// partition on cylinders 0-299: the free area is 300-614, 315 cylinders,
// 10 Mbytes, 51 % of the disk.
class EnteredSizeTest : public CreatePartitionTest {
 protected:
  void SetUp() override {
    CreatePartitionTest::SetUp();
    AddDisk(615, 4, 17, {WholeCylinders(0x07, 0, 299, 4, 17, 0x80)});
    ReadDisks();
  }
};

TEST_F(EnteredSizeTest, OffersTheFreeArea) {
  ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu,
                                     "1\r"
                                     "N\r"));
  EXPECT_EQ("    Total disk space is   20 Mbytes (1 Mbyte = 1048576 bytes)", Text(14));
  EXPECT_EQ("    Maximum space available for partition is   10 Mbytes ( 51%)", Text(15));
  EXPECT_EQ("    create a Primary DOS Partition.................................: [  10]",
            Text(19));
  EXPECT_EQ(19, p().screen.inputRow);
  EXPECT_EQ(73, p().screen.inputColumn);
}

TEST_F(EnteredSizeTest, Sizes) {
  const SizeCase cases[] = {
      {"default is the maximum", "\r", 614},
      // 10 Mbytes alone would be 302 cylinders.
      {"exactly the maximum in Mbytes", "10\r", 614},
      // 51 % of the disk alone would be 314 cylinders.
      {"exactly the maximum percent", "51%\r", 614},
      {"Mbytes rounded up to cylinders", "5\r", 300 + 151 - 1},
      // A percent of the whole disk: 25 % of 615 is 153.75, rounded up.
      {"percent of the whole disk", "25%\r", 300 + 154 - 1},
      {"too large, then a size that fits",
       "11\r"
       "5\r",
       300 + 151 - 1},
  };
  for (const SizeCase& c : cases) {
    m.ResetProgram();
    ReadDisks();
    SetUpScreen(p());
    ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, std::string("1\r"
                                                               "N\r") +
                                                       c.keys))
        << c.name;
    const PartitionRecord& r = Slot(0, 1);
    EXPECT_EQ(0x00, r.bootIndicator) << c.name;
    EXPECT_EQ(300, r.startCylinder) << c.name;
    EXPECT_EQ(c.expectedEnd, r.endCylinder) << c.name;
    EXPECT_EQ("    Primary DOS Partition created", Text(21)) << c.name;
    EXPECT_EQ("", Text(15)) << c.name << ": the size lines are cleared";
    EXPECT_EQ(0, p().screen.percentEntry) << c.name;
    EXPECT_EQ(0, p().flags.restartNeeded) << c.name << ": set once the message was seen";
    m.ResetProgram();
    ReadDisks();
    SetUpScreen(p());
    ASSERT_EQ(End::kReturned, Run(CreateMenu, std::string("1\r"
                                                          "N\r") +
                                                  c.keys + "\x1b"))
        << c.name;
    EXPECT_EQ(1, p().flags.restartNeeded) << c.name;
  }
}

TEST_F(CreatePartitionTest, EscAtTheSizeLeavesTheDiskAlone) {
  AddDisk(615, 4, 17);
  ReadDisks();
  ASSERT_EQ(End::kReturned, Run(CreateMenu,
                                "1\r"
                                "N\r"
                                "7%"
                                "\x1b"));
  EXPECT_EQ(0, Slot(0, 0).systemId);
  EXPECT_EQ(0, p().flags.restartNeeded);
  EXPECT_EQ("", Text(4)) << "the menu clears the screen on leaving";
}

struct RefusalCase {
  const char* name;
  std::vector<EntrySpec> entries;
  uint8_t currentDisk;
  const char* keys;
  const char* row22;
};

TEST_F(CreatePartitionTest, Refusals) {
  const std::vector<EntrySpec> fourSlots = {
      WholeCylinders(0x04, 0, 99, 4, 17), WholeCylinders(0x07, 100, 199, 4, 17),
      WholeCylinders(0x07, 200, 299, 4, 17), WholeCylinders(0x07, 300, 399, 4, 17)};
  const RefusalCase cases[] = {
      {"four slots, choice 1", fourSlots, 0, "1\r", "    No space to create a DOS partition."},
      {"four slots, choice 2", fourSlots, 0, "2\r", "    No space to create a DOS partition."},
      {"four slots, Esc", fourSlots, 0, kEsc, "    No space to create a DOS partition."},
      {"extended without DOS on disk 1",
       {},
       0,
       "2\r",
       "    Cannot create Extended DOS Partition without"},
      {"logical without extended", {}, 0, "3\r", "    Cannot create Logical DOS Drive without"},
      {"primary exists",
       {WholeCylinders(0x04, 0, 99, 4, 17)},
       0,
       "1\r",
       "    Primary DOS Partition already exists."},
      {"primary exists on disk 2",
       {WholeCylinders(0x04, 0, 99, 4, 17)},
       1,
       "1\r",
       "    Primary DOS Partition already exists."},
      {"extended exists",
       {WholeCylinders(0x04, 0, 99, 4, 17), WholeCylinders(0x05, 100, 199, 4, 17)},
       0,
       "2\r",
       "    Extended DOS Partition already exists."},
      // One of another kind, shown as Non-DOS, is the disk's extended
      // partition all the same.
      {"an extended partition of id 0Fh exists",
       {WholeCylinders(0x04, 0, 99, 4, 17), WholeCylinders(0x0F, 100, 199, 4, 17)},
       0,
       "2\r",
       "    Not made: the disk already has an extended partition (system id 0Fh)."},
      {"an extended partition of id 85h exists on disk 2",
       {WholeCylinders(0x85, 100, 199, 4, 17)},
       1,
       "2\r",
       "    Not made: the disk already has an extended partition (system id 85h)."},
      {"disk full",
       {WholeCylinders(0x07, 0, 614, 4, 17)},
       0,
       "1\r",
       "    No space to create a DOS partition."},
      {"no room for an extended partition",
       {WholeCylinders(0x04, 0, 614, 4, 17)},
       0,
       "2\r",
       "    No space to create a DOS partition."},
  };
  for (const RefusalCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    AddDisk(615, 4, 17);
    AddDisk(615, 4, 17);
    if (!c.entries.empty()) {
      Sector s = MakeBootSector({});
      for (size_t i = 0; i < c.entries.size(); ++i) {
        PartitionRecord r;
        r.bootIndicator = c.entries[i].boot;
        r.systemId = c.entries[i].systemId;
        r.startCylinder = c.entries[i].startCylinder;
        r.startHead = c.entries[i].startHead;
        r.startSector = 1;
        r.endCylinder = c.entries[i].endCylinder;
        r.endHead = c.entries[i].endHead;
        r.endSector = c.entries[i].endSector;
        r.relativeSectors = c.entries[i].relativeSectors;
        r.sectorCount = c.entries[i].sectorCount;
        EncodePartitionEntry(r, TableEntry(s.data(), static_cast<int>(i)));
      }
      fake().WriteDiskSector(c.currentDisk, Chs{0, 0, 1}, s);
    }
    ReadDisks();
    SetUpScreen(p());
    p().model.currentDisk = c.currentDisk;
    const DiskRecord before = Disk(c.currentDisk);
    ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, c.keys)) << c.name;
    EXPECT_EQ(c.row22, Text(22)) << c.name;
    EXPECT_EQ("    Press Esc to continue", Text(24)) << c.name;
    for (int s = 0; s < 4; ++s)
      EXPECT_EQ(before.primary[s].systemId, Slot(c.currentDisk, s).systemId) << c.name;
    EXPECT_EQ(0, p().flags.restartNeeded) << c.name;
  }
}

// Disk 2 needs no DOS partition before an extended one; the logical-drive
// screen follows at once, and Esc there leaves the extended partition empty.
TEST_F(CreatePartitionTest, ExtendedOnDiskTwoThenLogicalScreen) {
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17, 0x80)});
  AddDisk(615, 4, 17);
  for (const char* keys : {"2\r"
                           "\r",
                           "2\r"
                           "\r"
                           "\x1b",
                           "2\r"
                           "\r"
                           "\x1b"
                           "\x1b"}) {
    m.ResetProgram();
    ReadDisks();
    SetUpScreen(p());
    p().model.currentDisk = 1;
    const End end = Run(CreateMenu, keys);
    const PartitionRecord& e = Slot(1, 0);
    EXPECT_EQ(0x05, e.systemId);
    EXPECT_EQ(1, e.startCylinder) << "never on cylinder 0";
    EXPECT_EQ(614, e.endCylinder);
    EXPECT_EQ(0, CountDosLogical(1));
    switch (std::string(keys).size()) {
      case 3:
        EXPECT_EQ(End::kKeysExhausted, end);
        EXPECT_EQ("    Extended DOS Partition created", Text(21));
        EXPECT_EQ(0, p().flags.restartNeeded) << "set once the message was seen";
        break;
      case 4:
        EXPECT_EQ(End::kKeysExhausted, end);
        EXPECT_EQ("       Create Logical DOS Drive(s) in the Extended DOS Partition",
                  Text(1).substr(4));
        break;
      default:
        EXPECT_EQ(End::kReturned, end);
        EXPECT_EQ("", Text(1));
    }
    if (std::string(keys).size() > 3) {
      EXPECT_EQ(1, p().flags.restartNeeded) << keys;
    }
  }
}

// Extended partitions in percent of the disk; the default is all of the
// area (cylinders 100-614: 515 cylinders, 17 Mbytes, 84 %).
TEST_F(CreatePartitionTest, ExtendedSizes) {
  const SizeCase cases[] = {
      {"default", "\r", 614},
      {"percent of the disk", "10%\r", 100 + 62 - 1},
      // 84 % of the disk alone would be 517 cylinders, more than the area.
      {"exactly the maximum percent", "84%\r", 614},
  };
  for (const SizeCase& c : cases) {
    m.ResetProgram();
    fake().disks.clear();
    AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 99, 4, 17, 0x80)});
    ReadDisks();
    SetUpScreen(p());
    ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, std::string("2\r") + c.keys + "\x1b")) << c.name;
    EXPECT_EQ(0x05, Slot(0, 1).systemId) << c.name;
    EXPECT_EQ(100, Slot(0, 1).startCylinder) << c.name;
    EXPECT_EQ(c.expectedEnd, Slot(0, 1).endCylinder) << c.name;
  }
}

// An area below half a Mbyte is offered in percent: cylinders 80-99 of 2
// heads and 17 sectors are 680 sectors, 20 % of the disk.
TEST_F(CreatePartitionTest, ExtendedSmallAreaOfferedInPercent) {
  AddDisk(100, 2, 17, {WholeCylinders(0x01, 0, 79, 2, 17, 0x80)});
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, "2\r"));
  EXPECT_EQ("    Maximum space available for partition is    0 Mbytes ( 20%)", Text(15));
  EXPECT_EQ("[ 20%]", Text(19).substr(68));
  EXPECT_EQ(1, p().screen.percentEntry);
  m.ResetProgram();
  ReadDisks();
  SetUpScreen(p());
  ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, "2\r\r"));
  EXPECT_EQ(0x05, Slot(0, 1).systemId);
  EXPECT_EQ(80, Slot(0, 1).startCylinder);
  EXPECT_EQ(99, Slot(0, 1).endCylinder);
  EXPECT_EQ(0, p().screen.percentEntry);
}

// Every letter up to "Z" in use: no primary DOS partition can be made.
TEST_F(CreatePartitionTest, NoLetterLeftForAPrimaryPartition) {
  std::vector<DriveSpec> drives;
  for (uint16_t i = 0; i < 23; ++i)
    drives.push_back({uint16_t(100 + 10 * i), uint16_t(109 + 10 * i)});
  AddDisk(615, 4, 17, {WholeCylinders(0x05, 100, 614, 4, 17)});
  AddChain(0, 100, drives);
  AddDisk(615, 4, 17, {WholeCylinders(0x04, 0, 614, 4, 17)});
  ReadDisks();
  ASSERT_EQ(End::kKeysExhausted, Run(CreateMenu, "1\r"));
  EXPECT_EQ("    Maximum number of Logical DOS Drives installed.", Text(22));
  EXPECT_EQ(0, Slot(0, 1).systemId);
}

// A disk that stops taking writes once `keysBeforeFailure` keys were read,
// so that the track test fails everywhere from then on.
class DiskFailingAfterKeys : public FakePlatform {
 public:
  int keysBeforeFailure = 0;
  uint8_t FlushAndReadKey() override {
    const uint8_t key = FakePlatform::FlushAndReadKey();
    if (keysRead >= keysBeforeFailure) disks[0].failAllWrites = true;
    return key;
  }
};

// The disk fails between the question and the making of the partition: the
// second look at the free area finds none, and no partition of 0 cylinders
// is made or written.
TEST(CreatePrimaryOnFailingDisk, NoAreaLeftAfterTheAnswer) {
  DiskFailingAfterKeys fake;
  fake.AddDisk(615, 4, 17);
  fake.keysBeforeFailure = 3;  // "1", Enter, and Enter for yes
  Program p(fake);
  SetUpScreen(p);
  ReadDisks(p);
  fake.SetKeys("1\r\r");
  FakeExit::Kind end = FakeExit::Kind::kExit;
  try {
    CreateMenu(p);
  } catch (const FakeExit& e) {
    end = e.kind;
  }
  EXPECT_EQ(FakeExit::Kind::kKeysExhausted, end) << "no restart";
  EXPECT_NE(std::string::npos, fake.Row(22).find("No space to create a DOS partition."));
  EXPECT_EQ(0, p.model.disks[0].primary[0].systemId);
  EXPECT_EQ(0, p.flags.restartNeeded);
  EXPECT_EQ(0, fake.ReadDiskSector(0, Chs{0, 0, 1})[510]) << "no table written";
}

}  // namespace
}  // namespace quelm
