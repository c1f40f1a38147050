/*
 * Runs the whole program from a command tail on a fake machine and checks what it leaves behind.
 * Each test lays out disks and their sectors first, then calls RunToEnd, which turns the exception
 * thrown at program end into a value that can be compared. The results are then read from the same
 * machine: exit code, counted disk calls, error text, explanations or the sectors themselves. The
 * cases are mostly requests that cannot be met, which still end with exit code 0.
 */
#include "control/unattended.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/program_control.h"
#include "formats/boot_record.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Ended {
  FakeExit::Kind kind = FakeExit::Kind::kExit;
  // Stays -1 when RunProgram returns instead of exiting, so a check for code 0 fails as well.
  int code = -1;
};

// A DOS command tail ends in a carriage return, which is added here so that callers pass only the
// switches. The normal way out is the FakeExit exception; a plain return from RunProgram is
// recorded as a failure.
Ended RunToEnd(FakeMachine& m, const std::string& tail) {
  m.platform.commandTail = tail + "\r";
  try {
    RunProgram(m.p());
  } catch (const FakeExit& e) {
    return Ended{e.kind, e.code};
  }
  ADD_FAILURE() << "RunProgram returned";
  return {};
}

// The table starts at byte 446 with 16 bytes per entry, and the system id is byte 4 of an entry:
// slot 0 is at 450, slot 1 at 466. The slot must be 0 to 3.
uint8_t SystemIdAt(const Sector& s, int slot) { return s[446 + 16 * slot + 4]; }

TEST(Unattended, FullPrimaryTableMakesNothingAndNeverStops) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  const Sector before = MakeBootSector({WholeCylinders(0x83, 0, 9, 4, 17),
                                        WholeCylinders(0x83, 10, 19, 4, 17),
                                        WholeCylinders(0x83, 20, 29, 4, 17),
                                        WholeCylinders(0x83, 30, 39, 4, 17)});
  m.platform.WriteDiskSector(0, Chs{0, 0, 1}, before);
  for (const char* tail : {" 1 /PRI:5", " 2 /EXT:5 /LOG:2"}) {
    // The tail numbers disks from 1 and the platform from 0, so disk 2 is index 1. It is added
    // only for the second pass; the first disk stays from before the loop.
    if (std::string(tail).find(" 2 ") != std::string::npos) {
      m.platform.AddDisk(100, 4, 17);
      m.platform.WriteDiskSector(1, Chs{0, 0, 1}, before);
    }
    m.ResetProgram();
    const Ended e = RunToEnd(m, tail);
    EXPECT_EQ(FakeExit::Kind::kExit, e.kind) << tail;
    EXPECT_EQ(0, e.code) << tail;
    EXPECT_EQ(0, m.platform.CountCalls('W')) << tail;
  }
}

// Each switch that makes nothing says why, for --verbose to show: the
// screens' sentence where a rule refuses, the empty area otherwise.
TEST(Unattended, EverySwitchThatMakesNothingSaysWhy) {
  // Cylinders 40-99 are free here, so a refusal can come only from the four used slots.
  const Sector fullTable =
      MakeBootSector({WholeCylinders(0x83, 0, 9, 4, 17), WholeCylinders(0x83, 10, 19, 4, 17),
                      WholeCylinders(0x83, 20, 29, 4, 17), WholeCylinders(0x83, 30, 39, 4, 17)});
  // The opposite case: three slots are free, but cylinders 0-99 are the whole disk.
  const Sector wholeDos = MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17, 0x80)});
  struct Case {
    const char* name;
    // Null leaves the disk as AddDisk made it, with no table written.
    const Sector* table;
    const char* tail;
    // Compared as a whole, so order and number matter too. In the last row the disk's 6800 sectors
    // are about 3.3 Mbytes, so /PRI:4 gets all of it and reports 3.
    std::vector<std::string> explanations;
  } const kCases[] = {
      {"full table",
       &fullTable,
       " 1 /PRI:5",
       {"disk 1: /PRI:5 made nothing: No space to create a DOS partition."}},
      {"no free cylinder",
       &wholeDos,
       " 1 /EXT:5 /LOG:5",
       {"disk 1: /EXT:5 made nothing: there is no free space for it.",
        "disk 1: /LOG:5 made nothing: Cannot create Logical DOS Drive without an Extended DOS "
        "Partition on the current drive."}},
      {"extended before the primary DOS partition",
       nullptr,
       " 1 /EXT:5",
       {"disk 1: /EXT:5 made nothing: Cannot create Extended DOS Partition without Primary DOS "
        "Partition on disk 1."}},
      {"/MBR makes no partition",
       nullptr,
       " 1 /MBR /PRI:5",
       {"disk 1: /PRI:5 made nothing: /MBR rewrites only the master boot code.",
        "disk 1: /MBR rewrote the master boot code."}},
      {"the last size wins",
       nullptr,
       " 1 /PRI:3 /PRI:4",
       {"/PRI:3 made nothing: /PRI:4 after it takes its place (one of each is made).",
        "disk 1: /PRI:4 made an active primary DOS partition of 3 Mbytes, cylinders 0-99."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new machine for each row keeps the explanations of one run out of the next.
    FakeMachine m;
    m.platform.AddDisk(100, 4, 17);
    if (c.table != nullptr) m.platform.WriteDiskSector(0, Chs{0, 0, 1}, *c.table);
    RunToEnd(m, c.tail);
    EXPECT_EQ(c.explanations, m.platform.explanations);
  }
}

TEST(Unattended, NoFreeCylindersMakesNoEntry) {
  FakeMachine m;
  m.platform.AddDisk(100, 4, 17);
  // A DOS partition over the whole first disk: /EXT finds an empty area.
  m.platform.WriteDiskSector(0, Chs{0, 0, 1},
                             MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17, 0x80)}));
  const Ended e = RunToEnd(m, " 1 /EXT:5 /LOG:5");
  EXPECT_EQ(0, e.code);
  EXPECT_EQ(0, m.platform.CountCalls('W'));
  EXPECT_EQ("", m.platform.stderrText);
}

TEST(Unattended, FullExtendedPartitionMakesNoLogicalDrive) {
  FakeMachine m;
  m.platform.AddDisk(100, 4, 17);
  m.platform.WriteDiskSector(0, Chs{0, 0, 1},
                             MakeBootSector({WholeCylinders(0x06, 0, 49, 4, 17, 0x80),
                                             WholeCylinders(0x05, 50, 99, 4, 17)}));
  // The first logical drive record lies on the first sector of the extended partition, and its
  // drive takes up all of cylinders 50-99.
  m.platform.WriteDiskSector(0, Chs{50, 0, 1},
                             MakeBootSector({LogicalDriveEntry(0x06, 50, 99, 4, 17)}));
  const Ended e = RunToEnd(m, " 1 /LOG:5");
  EXPECT_EQ(0, e.code);
  EXPECT_EQ(0, m.platform.CountCalls('W'));
}

TEST(Unattended, SizeBeyondTheAreaTakesTheWholeArea) {
  FakeMachine m;
  m.platform.AddDisk(100, 4, 17);
  const Ended e = RunToEnd(m, " 1 /PRI:8064");
  EXPECT_EQ(0, e.code);
  const Sector mbr = m.platform.ReadDiskSector(0, Chs{0, 0, 1});
  EXPECT_EQ(0x80, mbr[446]);
  EXPECT_EQ(0x01, SystemIdAt(mbr, 0));
  // The sector count is the last four bytes of entry 0, 446 + 12 = 458, lowest byte first.
  const uint32_t count = mbr[458] | mbr[459] << 8 | mbr[460] << 16 | mbr[461] << 24;
  // The partition starts one track in, after the track that holds the master boot record: 6800 -
  // 17 = 6783 sectors.
  EXPECT_EQ(100u * 4 * 17 - 17, count);
}

TEST(Unattended, BootCodeFailureIsReported) {
  FakeMachine m;
  m.platform.AddDisk(100, 4, 17);
  m.platform.disks[0].failAllReads = true;
  const Ended e = RunToEnd(m, " /MBR");
  EXPECT_EQ(0, e.code);
  // The exit code is 0 even on this failure, so the text is what tells it from success.
  EXPECT_EQ("The master boot code has NOT been updated.\r\n", m.platform.stderrText);
}

TEST(Unattended, UnreadableDiskIsLeftAlone) {
  FakeMachine m;
  m.platform.AddDisk(100, 4, 17);
  m.platform.disks[0].failAllReads = true;
  const Ended e = RunToEnd(m, " 1 /PRI:5");
  EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
  EXPECT_EQ(0, m.platform.CountCalls('W'));
  EXPECT_EQ(0, m.platform.CountCalls('V'));
}

}  // namespace
}  // namespace quelm
