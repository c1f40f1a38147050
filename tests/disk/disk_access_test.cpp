#include "disk/disk_access.h"

#include <gtest/gtest.h>

#include "control/disk_failure_screens.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

TEST(DiskAccess, PacksCylinderBitsIntoCl) {
  struct Case { uint16_t cylinder; uint8_t head, sector, drive, ch, cl; };
  const Case cases[] = {
      {300, 2, 5, 0x81, 0x2C, 0x45},
      {1023, 15, 63, 0x80, 0xFF, 0xFF},
      {255, 0, 1, 0x80, 0xFF, 0x01},
      {256, 0, 1, 0x80, 0x00, 0x41},
      {1024, 0, 1, 0x80, 0x00, 0x01},  // bits above 9 are dropped
  };
  for (const Case& c : cases) {
    const DiskRegisters r = PackDiskRegisters(c.cylinder, c.head, c.sector, c.drive);
    EXPECT_EQ(c.ch, r.ch) << c.cylinder;
    EXPECT_EQ(c.cl, r.cl) << c.cylinder;
    EXPECT_EQ(c.head, r.dh);
    EXPECT_EQ(c.drive, r.dl);
  }
}

TEST(DiskAccess, DiskCountIsCappedAtEight) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.reportedDiskCount = 12;
  DiskRegisters r;
  EXPECT_TRUE(GetDriveParameters(m.p(), 0x80, &r));
  EXPECT_EQ(8, m.p().model.diskCount);
  EXPECT_EQ(3, r.dh);
  EXPECT_EQ(17, r.cl & 0x3F);
}

TEST(DiskAccess, NoFixedDisksIsAFailureEvenWithCarryClear) {
  FakeMachine m;
  m.platform.reportedDiskCount = 0;
  DiskRegisters r;
  EXPECT_FALSE(GetDriveParameters(m.p(), 0x80, &r));
  EXPECT_TRUE(m.platform.diskCalls.at(0).ok);  // the BIOS itself reported success
  // Screen message 73 is its caller's to show.
  EXPECT_EQ(std::string::npos, m.platform.ScreenText().find("No fixed disks present."));
  EXPECT_EQ(0, m.p().model.diskCount);
}

TEST(DiskAccess, FailedParametersShowMessage73) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[0].failParameters = true;
  EXPECT_FALSE(ReadDiskGeometryAndShowFailure(m.p()));
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("No fixed disks present."));
}

TEST(DiskAccess, ReadBringsTheSectorIntoTheBuffer) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.AddDisk(615, 4, 17);
  Sector s{};
  s[0] = 0xAB;
  m.platform.WriteDiskSector(1, Chs{300, 2, 5}, s);
  EXPECT_TRUE(ReadSector(m.p(), 300, 1, 2, 5));
  EXPECT_EQ(0xAB, m.p().model.sectorBuffer[0]);
  const DiskCall& call = m.platform.diskCalls.back();
  EXPECT_EQ('R', call.service);
  EXPECT_EQ(1, call.count);
  EXPECT_EQ(0x81, call.registers.dl);
  EXPECT_EQ(0x2C, call.registers.ch);
  EXPECT_EQ(0x45, call.registers.cl);
}

TEST(DiskAccess, FailedReadMarksTheDiskAndClearsTheScreen) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[0].failAllReads = true;
  m.platform.grid[10][10].character = 'X';
  EXPECT_FALSE(ReadSector(m.p(), 0, 0, 0, 1));
  EXPECT_EQ(0, m.p().model.disks[0].diskUsable);
  EXPECT_EQ('X', m.platform.grid[10][10].character);  // the caller clears the screen
  ShowDiskFailure(m.p(), DiskFailure::kReadFailed);
  EXPECT_EQ(' ', m.platform.grid[10][10].character);
  EXPECT_EQ(1, m.platform.CountCalls('R'));  // not repeated
}

TEST(DiskAccess, WriteBootSectorGoesToHead0Sector1) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.p().model.sectorBuffer.fill(0x5A);
  EXPECT_TRUE(WriteBootSector(m.p(), 100, 0));
  EXPECT_EQ(m.p().model.sectorBuffer, m.platform.ReadDiskSector(0, Chs{100, 0, 1}));
}

TEST(DiskAccess, FailedWriteShowsMessage74AndKeepsTheScreen) {
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[0].failAllWrites = true;
  m.p().flags.restoreVideoOnExit = 1;
  EXPECT_FALSE(WriteBootSector(m.p(), 0, 0));
  EXPECT_EQ(1, m.p().flags.restoreVideoOnExit);  // the caller shows the error screen
  ShowWriteError(m.p());
  EXPECT_NE(std::string::npos, m.platform.ScreenText().find("Error reading fixed disk."));
  EXPECT_EQ(0, m.p().flags.restoreVideoOnExit);
  EXPECT_EQ(1, m.p().model.disks[0].diskUsable);
  EXPECT_EQ(1, m.platform.CountCalls('W'));
}

TEST(DiskAccess, VerifyAndTestWriteTryThreeTimes) {
  struct Case { int failures; bool ok; int attempts; };
  const Case cases[] = {{0, true, 1}, {2, true, 3}, {3, false, 3}, {-1, false, 3}};
  for (const Case& c : cases) {
    FakeMachine m;
    m.platform.AddDisk(615, 4, 17);
    m.p().model.disks[0].sectorsPerTrack = 17;
    if (c.failures != 0) m.platform.disks[0].failVerifies[Chs{300, 2, 1}] = c.failures;
    EXPECT_EQ(c.ok, VerifyTrack(m.p(), 300, 2)) << c.failures;
    EXPECT_EQ(c.attempts, m.platform.CountCalls('V')) << c.failures;
    EXPECT_EQ(17, m.platform.diskCalls.back().count);
    EXPECT_EQ((Chs{300, 2, 1}), ChsOf(m.platform.diskCalls.back().registers));
  }
  FakeMachine m;
  m.platform.AddDisk(615, 4, 17);
  m.platform.disks[0].failWrites.insert(Chs{5, 1, 1});
  EXPECT_FALSE(TestWriteTrack(m.p(), 5, 1));
  EXPECT_EQ(3, m.platform.CountCalls('W'));
  EXPECT_TRUE(TestWriteTrack(m.p(), 5, 2));
  EXPECT_EQ(4, m.platform.CountCalls('W'));
}

}  // namespace
}  // namespace quelm
