#include "host/safety/safety_net.h"

#include <gtest/gtest.h>

#include <string>

#include "disk/disk_access.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint64_t kSectors = 10 * 4 * 17;

Sector Filled(uint8_t byte) {
  Sector s{};
  s.fill(byte);
  return s;
}

// Sector `lba` of drive 80h in the 10/4/17 geometry.
DiskRegisters At(uint64_t lba) {
  const ChsAddress chs = ChsOfSector(lba, 4, 17);
  return PackDiskRegisters(static_cast<uint16_t>(chs.cylinder), chs.head, chs.sector, 0x80);
}

class SafetyNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeBlankImage(image, kSectors * 512);
    ASSERT_TRUE(WriteImageSector(image, 5, Filled(0x55)));
  }

  void Open(bool readOnly = false) {
    if (readOnly) std::filesystem::permissions(image, std::filesystem::perms::owner_read);
    DiskSpec spec;
    spec.path = image.string();
    spec.geometryGiven = true;
    spec.geometry = {10, 4, 17};
    HostError error;
    ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  }

  ScopedTempDir dir;
  std::filesystem::path image = dir / "d.img";
  HostDisks disks;
};

// Every read of the run, by CHS or by absolute sector, one sector or a
// track, sees what the run wrote; the image keeps every byte.
TEST_F(SafetyNetTest, ADryRunSeesItsWritesAndWritesNothing) {
  Open();
  const std::string before = FileBytes(image);
  SafetyNet net(disks, true);
  Sector f6 = Filled(0xF6);
  ASSERT_TRUE(net.WriteSectors(At(4), 1, f6.data()));
  Sector out{};
  ASSERT_TRUE(net.ReadSectors(At(4), 1, out.data()));
  EXPECT_EQ(f6, out);
  ASSERT_TRUE(net.ReadLba(0, 4, out.data()));
  EXPECT_EQ(f6, out);
  std::vector<uint8_t> track(17 * 512);
  ASSERT_TRUE(net.ReadSectors(At(0), 17, track.data()));
  EXPECT_EQ(0xF6, track[4 * 512 + 7]);
  EXPECT_EQ(0x55, track[5 * 512 + 7]);
  EXPECT_EQ(0x00, track[3 * 512 + 7]);
  EXPECT_TRUE(net.FlushDrive(0x80));
  EXPECT_EQ(before, FileBytes(image));
}

// A sector written back with the bytes it had is no change.
TEST_F(SafetyNetTest, ChangesAreTheSectorsThatEndDifferent) {
  Open();
  SafetyNet net(disks, true);
  Sector f6 = Filled(0xF6), same = Filled(0x55), zero{};
  ASSERT_TRUE(net.WriteSectors(At(5), 1, f6.data()));
  ASSERT_TRUE(net.WriteSectors(At(5), 1, same.data()));
  ASSERT_TRUE(net.WriteSectors(At(6), 1, zero.data()));
  ASSERT_TRUE(net.WriteSectors(At(40), 1, f6.data()));
  const std::vector<ChangedSector> changes = net.Changes();
  ASSERT_EQ(1u, changes.size());
  EXPECT_EQ(40u, changes[0].lba);
  ASSERT_TRUE(changes[0].before.has_value());
  EXPECT_EQ(zero, *changes[0].before);
  EXPECT_EQ(f6, changes[0].after);
}

// Each write that changes a sector leaves one record, on disk before the
// sector changes: the bytes just before it and the bytes it wrote.
TEST_F(SafetyNetTest, ABackupSavesWhatEachWriteReplaces) {
  Open();
  SafetyNet net(disks, false);
  HostError error;
  ASSERT_TRUE(net.StartBackup((dir / "run.bak").string(), &error)) << error.message;
  Sector a = Filled(0xA1), b = Filled(0xB2), zero{};
  ASSERT_TRUE(net.WriteSectors(At(5), 1, a.data()));
  ASSERT_TRUE(net.WriteSectors(At(5), 1, b.data()));
  ASSERT_TRUE(net.WriteSectors(At(9), 1, zero.data()));  // already there: nothing to save
  EXPECT_EQ(std::string(b.begin(), b.end()), SectorOf(image, 5));
  Backup backup;
  ASSERT_TRUE(ReadBackup((dir / "run.bak").string(), &backup, &error)) << error.message;
  ASSERT_EQ(1u, backup.disks.size());
  EXPECT_EQ(image.string(), backup.disks[0].path);
  EXPECT_EQ(kSectors, backup.disks[0].sectors);
  ASSERT_EQ(2u, backup.records.size());
  EXPECT_EQ(Filled(0x55), backup.records[0].before);
  EXPECT_EQ(a, backup.records[0].after);
  EXPECT_EQ(a, backup.records[1].before);
  EXPECT_EQ(b, backup.records[1].after);
}

// The disks refuse these writes without a transfer, and count them as in a
// real run: a dry run ends with the same failure.
TEST_F(SafetyNetTest, WritesTheDisksWouldRefuseFailInADryRunToo) {
  Open(true);
  SafetyNet net(disks, true);
  Sector f6 = Filled(0xF6);
  EXPECT_FALSE(net.WriteSectors(At(4), 1, f6.data()));
  DiskRegisters pastTheDisk = At(4);
  pastTheDisk.dh = 4;
  EXPECT_FALSE(net.WriteSectors(pastTheDisk, 1, f6.data()));
  EXPECT_TRUE(net.Changes().empty());
  std::vector<std::string> problems;
  EXPECT_FALSE(disks.FlushWritten(&problems));
  ASSERT_EQ(1u, problems.size());
  EXPECT_NE(std::string::npos, problems[0].find("was not fully written")) << problems[0];
}

TEST_F(SafetyNetTest, WithoutBackupOrDryRunEveryCallGoesThrough) {
  Open();
  SafetyNet net(disks, false);
  Sector f6 = Filled(0xF6);
  ASSERT_TRUE(net.WriteSectors(At(4), 1, f6.data()));
  EXPECT_EQ(std::string(f6.begin(), f6.end()), SectorOf(image, 4));
  EXPECT_TRUE(net.Changes().empty());
}

}  // namespace
}  // namespace quelm
