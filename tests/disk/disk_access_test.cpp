// The BIOS calls of the disk access layer. Each row of a table says why it
// is there: an edge case of the layer, or an acceptance case whose expected
// registers, calls and bytes were worked out by hand from the BIOS rules.
#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include <vector>

#include "control/disk_failure_screens.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// PackDiskRegisters puts the low eight cylinder bits in CH and bits 8-9 in the top two bits of CL,
// above the six-bit sector number. Cylinder 300 is 0x12C, so CH is 0x2C; with sector 5, CL is 0x40
// + 0x05 = 0x45.
TEST(DiskAccess, PacksCylinderBitsIntoCl) {
  struct Case {
    const char* why;
    uint16_t cylinder;
    uint8_t head, sector, drive, ch, cl;
  };
  const Case kCases[] = {
      {"edge: second disk", 300, 2, 5, 0x81, 0x2C, 0x45},
      {"acceptance: bits 8-9 = 01 into CL bit 6", 300, 2, 5, 0x80, 0x2C, 0x45},
      {"edge: every field at its largest", 1023, 15, 63, 0x80, 0xFF, 0xFF},
      {"acceptance: the highest head and drive", 1023, 254, 63, 0x87, 0xFF, 0xFF},
      {"acceptance: the first sector of the disk", 0, 0, 1, 0x80, 0x00, 0x01},
      {"edge: the last cylinder in CH alone", 255, 0, 1, 0x80, 0xFF, 0x01},
      {"acceptance: CH alone, the last sector of a track", 255, 3, 17, 0x81, 0xFF, 0x11},
      {"edge and acceptance: the first cylinder with bit 8", 256, 0, 1, 0x80, 0x00, 0x41},
      {"acceptance: bit 9", 512, 0, 1, 0x80, 0x00, 0x81},
      {"edge: bits above 9 are dropped", 1024, 0, 1, 0x80, 0x00, 0x01},
      {"acceptance: bit 10 is dropped", 1024, 1, 9, 0x80, 0x00, 0x09},
      {"acceptance: 1324 = 1024 + 300", 1324, 0, 1, 0x80, 0x2C, 0x41},
  };
  // Head and drive must come through unchanged in DH and DL whatever the cylinder is, so all four
  // registers are checked in each row.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const DiskRegisters r = PackDiskRegisters(c.cylinder, c.head, c.sector, c.drive);
    EXPECT_EQ(c.ch, r.ch);
    EXPECT_EQ(c.cl, r.cl);
    EXPECT_EQ(c.head, r.dh);
    EXPECT_EQ(c.drive, r.dl);
  }
}

// What service 08h says about the disks, and the count the program keeps.
TEST(DiskAccess, DriveParametersAndTheDiskCount) {
  struct Case {
    const char* why;
    int disks;
    int reported;  // -1: the real number
    bool failParameters;
    bool biosOk;  // what the BIOS call itself reported
    // What GetDriveParameters returns. It differs from biosOk when the BIOS call succeeds but
    // reports a count of zero: that is a failure too.
    bool ok;
    // The count kept in the model: the reported number up to a limit of eight, so 12 becomes 8,
    // and 0 after a failure.
    int diskCount;
  };
  const Case kCases[] = {
      {"acceptance: one disk", 1, -1, false, true, true, 1},
      {"acceptance: a count above eight is capped", 2, 12, false, true, true, 8},
      {"edge: capped at eight with one disk", 1, 12, false, true, true, 8},
      {"acceptance: eight disks", 8, -1, false, true, true, 8},
      {"acceptance and edge: no disks is a failure even with carry clear", 0, 0, false, true, false,
       0},
      {"acceptance: no disk answers for 80h", 0, -1, false, false, false, 0},
      {"edge: the parameters of the first disk fail", 1, -1, true, false, false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    for (int i = 0; i < c.disks; ++i) rig.fake().AddDisk(615, 4, 17);
    // Zero is a real override here, the BIOS answering with no disks, so only a negative value
    // leaves the fake's own count in place.
    if (c.reported >= 0) rig.fake().reportedDiskCount = static_cast<uint8_t>(c.reported);
    // Needs a row with at least one disk, since it indexes the first one.
    if (c.failParameters) rig.fake().disks[0].failParameters = true;
    DiskRegisters out;
    EXPECT_EQ(c.ok, GetDriveParameters(rig.p(), 0x80, &out));
    // The first recorded call is the one made just above. This check has to come before the
    // failure branch below, which goes through the geometry code.
    EXPECT_EQ(c.biosOk, rig.fake().diskCalls.at(0).ok);
    EXPECT_EQ(c.diskCount, rig.model().diskCount);
    // Screen message 73 is the caller's to show.
    EXPECT_FALSE(rig.ScreenHas("No fixed disks present."));
    if (c.ok) {
      // DH holds the highest head number, not the number of heads: 4 heads give 3.
      EXPECT_EQ(3, out.dh);
      // The top two bits of CL belong to the cylinder, so the mask keeps just the sector count.
      EXPECT_EQ(17, out.cl & 0x3F);
    } else {
      // GetDriveParameters draws nothing itself; the message appears only once this caller has met
      // the same failure.
      EXPECT_FALSE(ReadDiskGeometryAndShowFailure(rig.p()));
      EXPECT_TRUE(rig.ScreenHas("No fixed disks present."));
    }
  }
}

// A sector is planted straight on the fake disk and read back through the layer, which proves both
// the data path into the model's sector buffer and the registers used. Disk index 0 becomes drive
// 0x80 and index 1 becomes 0x81.
TEST(DiskAccess, ReadBringsTheSectorIntoTheBuffer) {
  struct Case {
    const char* why;
    uint8_t disk;
    uint16_t cylinder;
    uint8_t head, sector;
    uint8_t ch, cl, dh, dl;
  };
  const Case kCases[] = {
      {"acceptance: cylinder 300 in CH and CL", 0, 300, 3, 7, 0x2C, 0x47, 3, 0x80},
      {"edge: a sector of the second disk", 1, 300, 2, 5, 0x2C, 0x45, 2, 0x81},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    rig.fake().AddDisk(615, 4, 17);
    rig.fake().AddDisk(615, 4, 17);
    Sector s{};
    s[0] = 0xAB;
    rig.fake().WriteDiskSector(c.disk, Chs{c.cylinder, c.head, c.sector}, s);
    // The cylinder comes before the disk in the arguments. The two are easy to swap, as both are
    // plain integers.
    ASSERT_TRUE(ReadSector(rig.p(), c.cylinder, c.disk, c.head, c.sector));
    EXPECT_EQ(s, rig.model().sectorBuffer);
    // One call in total, so a good read is not repeated; the assertion also guards the index
    // below.
    ASSERT_EQ(1u, rig.fake().diskCalls.size());
    const DiskCall& call = rig.fake().diskCalls[0];
    EXPECT_EQ('R', call.service);
    EXPECT_EQ(1, call.count);
    EXPECT_EQ(c.ch, call.registers.ch);
    EXPECT_EQ(c.cl, call.registers.cl);
    EXPECT_EQ(c.dh, call.registers.dh);
    EXPECT_EQ(c.dl, call.registers.dl);
  }
}

// The read is not repeated, the disk is marked and the screen cleared.
TEST(DiskAccess, FailedReadMarksTheDiskAndClearsTheScreen) {
  struct Case {
    const char* why;
    bool failAll;
    Chs at;
    const char* trace;
  };
  const Case kCases[] = {
      {"acceptance: one sector fails", false, Chs{5, 1, 3}, "R0:5/1/3!"},
      {"edge: every read fails", true, Chs{0, 0, 1}, "R0:0/0/1!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    rig.AddDisk();
    ASSERT_TRUE(rig.ReadGeometry());
    if (c.failAll) rig.fake().disks[0].failAllReads = true;
    rig.fake().disks[0].failReads.insert(c.at);
    // Drops the calls made while reading the geometry, so that the trace holds just the read under
    // test.
    rig.fake().diskCalls.clear();
    // Marks near the top, in the middle and in the last cell of the 25 x 80 screen, so that a
    // partial clear would leave one behind.
    rig.fake().grid[3][7].character = 'X';
    rig.fake().grid[10][10].character = 'X';
    rig.fake().grid[24][79].character = 'Y';
    EXPECT_FALSE(ReadSector(rig.p(), c.at.cylinder, 0, c.at.head, c.at.sector));
    EXPECT_EQ('X', rig.fake().grid[10][10].character);  // the caller clears the screen
    EXPECT_NE(std::string::npos, rig.fake().ScreenText().find_first_of("XY"));
    ShowDiskFailure(rig.p(), DiskFailure::kReadFailed);
    // Relies on the failure screen's own text holding no capital X or Y.
    EXPECT_EQ(std::string::npos, rig.fake().ScreenText().find_first_of("XY"));
    // A trace entry reads service, disk, cylinder/head/sector, then "!" for a failed call:
    // "R0:5/1/3!" is one failed read of disk 0 at cylinder 5, head 1, sector 3.
    EXPECT_EQ(c.trace, rig.Trace());
    EXPECT_EQ(0, rig.model().disks[0].diskUsable);
  }
}

TEST(DiskAccess, WriteBootSectorGoesToHead0Sector1) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.p().model.sectorBuffer.fill(0x5A);
  EXPECT_TRUE(WriteBootSector(m.p(), 100, 0));
  EXPECT_EQ(m.p().model.sectorBuffer, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

// The message is drawn over a cleared screen and stays after the end; the
// disk is still usable.
TEST(DiskAccess, FailedWriteShowsMessage74AndKeepsTheScreen) {
  struct Case {
    const char* why;
    bool failAll;
    uint16_t cylinder;
    const char* trace;
  };
  const Case kCases[] = {
      {"acceptance: one boot sector fails", false, 7, "W0:7/0/1!"},
      {"edge: every write fails", true, 0, "W0:0/0/1!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    rig.AddDisk();
    ASSERT_TRUE(rig.ReadGeometry());
    // Set beforehand so that both later checks mean something: the failed write must leave it at
    // 1, and ShowWriteError must turn it to 0.
    rig.p().flags.restoreVideoOnExit = 1;
    if (c.failAll) rig.fake().disks[0].failAllWrites = true;
    rig.fake().disks[0].failWrites.insert(Chs{c.cylinder, 0, 1});
    rig.fake().diskCalls.clear();
    rig.fake().grid[0][0].character = 'X';
    EXPECT_FALSE(WriteBootSector(rig.p(), c.cylinder, 0));
    EXPECT_EQ(1, rig.p().flags.restoreVideoOnExit);  // the caller shows the error screen
    EXPECT_NE(std::string::npos, rig.fake().ScreenText().find('X'));
    ShowWriteError(rig.p());
    EXPECT_EQ(std::string::npos, rig.fake().ScreenText().find('X'));
    EXPECT_EQ(c.trace, rig.Trace());
    EXPECT_TRUE(rig.ScreenHas("Error reading fixed disk."));
    EXPECT_EQ(0, rig.p().flags.restoreVideoOnExit);
    EXPECT_EQ(1, rig.model().disks[0].diskUsable);
  }
}

// VerifyTrack stops at the first good attempt and gives up after the third. Two failures therefore
// still succeed with 3 attempts, while three failures also make 3 attempts but return false.
TEST(DiskAccess, VerifyTriesThreeTimes) {
  struct Case {
    const char* why;
    uint16_t cylinder;
    int failures;  // attempts that fail; -1 for ever
    bool ok;
    int attempts;
  };
  const Case kCases[] = {
      {"acceptance: good at once", 40, 0, true, 1},
      {"acceptance: good on the second attempt", 40, 1, true, 2},
      {"acceptance: good on the third attempt", 40, 2, true, 3},
      {"acceptance: three failures", 40, 3, false, 3},
      {"acceptance: a track that always fails", 40, -1, false, 3},
      {"edge: cylinder 300, good at once", 300, 0, true, 1},
      {"edge: cylinder 300, good on the third attempt", 300, 2, true, 3},
      {"edge: cylinder 300, three failures", 300, 3, false, 3},
      {"edge: cylinder 300, always failing", 300, -1, false, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    rig.AddDisk();
    ASSERT_TRUE(rig.ReadGeometry());
    rig.fake().diskCalls.clear();
    // The failure is keyed by the track's first sector, because a verify starts at sector 1 and
    // covers the whole track in one call.
    if (c.failures != 0) rig.fake().disks[0].failVerifies[Chs{c.cylinder, 2, 1}] = c.failures;
    EXPECT_EQ(c.ok, VerifyTrack(rig.p(), c.cylinder, 2));
    // Also keeps the loop below from passing with no calls recorded.
    EXPECT_EQ(c.attempts, rig.fake().CountCalls('V'));
    // "x17" is the sector count of the call, a full track of this disk.
    const std::string call = "V0:" + std::to_string(c.cylinder) + "/2/1x17";
    for (size_t i = 0; i < rig.fake().diskCalls.size(); ++i) {
      // Only the last call of a successful row may lack the "!". With one failure the calls are
      // "V0:40/2/1x17!" and then "V0:40/2/1x17".
      const bool last = i + 1 == rig.fake().diskCalls.size();
      EXPECT_EQ(call + (last && c.ok ? "" : "!"), DiskCallText(rig.fake().diskCalls[i]));
    }
  }
}

// Three attempts at sector 1 of the track, from the sector buffer; a failed
// track does not spoil the next one.
TEST(DiskAccess, TestWriteTriesThreeTimes) {
  struct Case {
    const char* why;
    std::vector<Chs> bad;
    uint16_t cylinder;
    uint8_t head;
    bool ok;
    const char* trace;
  };
  const Case kCases[] = {
      {"acceptance: a good track", {}, 40, 2, true, "W0:40/2/1"},
      {"acceptance: a bad track", {{40, 2, 1}}, 40, 2, false, "W0:40/2/1! W0:40/2/1! W0:40/2/1!"},
      {"edge: a bad track at 5/1", {{5, 1, 1}}, 5, 1, false, "W0:5/1/1! W0:5/1/1! W0:5/1/1!"},
      {"edge: the track after a bad one", {{5, 1, 1}}, 5, 2, true, "W0:5/2/1"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    DiskRig rig;
    rig.AddDisk();
    ASSERT_TRUE(rig.ReadGeometry());
    rig.fake().diskCalls.clear();
    // A sector listed here fails on every write, unlike the counted verify failures, so a bad
    // track uses up all three attempts.
    for (const Chs& at : c.bad) rig.fake().disks[0].failWrites.insert(at);
    rig.model().sectorBuffer.fill(0xF6);
    EXPECT_EQ(c.ok, TestWriteTrack(rig.p(), c.cylinder, c.head));
    EXPECT_EQ(c.trace, rig.Trace());
    if (c.ok) {
      // Sector 1 of the track must now hold the buffer's bytes: the test write replaces what was
      // there.
      EXPECT_EQ(rig.model().sectorBuffer, rig.fake().ReadDiskSector(0, Chs{c.cylinder, c.head, 1}));
    }
  }
}

}  // namespace
}  // namespace quelm
