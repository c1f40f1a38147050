// Volume and file-system labels read from a real image through the host
// platform: partitions formatted by mkfs.fat show their label and FAT type,
// one without a file system shows none.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "disk/disk_reader.h"
#include "host/machine/host_disks.h"
#include "host/machine/host_dos_drives.h"
#include "host/machine/host_platform.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kHeads = 16;
constexpr uint8_t kSectors = 63;
constexpr uint32_t kCylinder = kHeads * kSectors;
constexpr uint16_t kCylinders = 100;

// mkfs.fat of the partition that starts `offset` sectors into the image
// and holds `sectors` sectors.
bool Format(const std::string& image, const char* fat, const char* label, uint32_t offset,
            uint32_t sectors) {
  return RunCommand(std::string("mkfs.fat -F ") + fat + " -n " + label +
                    " --offset=" + std::to_string(offset) + " -g 16/63 -h 63 --mbr=n " +
                    image + " " + std::to_string(sectors / 2))
             .status == 0;
}

// A primary DOS partition on cylinders 0-39 formatted FAT16, and in the
// extended partition 40-99 a drive formatted FAT12 and one left raw.
TEST(HostLabels, FormattedDrivesShowTheirLabelsAndTheRawOneNone) {
  if (!HasProgram("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is missing";
  ScopedTempDir dir;
  const std::string image = (dir / "disk.img").string();
  MakeBlankImage(image, static_cast<uint64_t>(kCylinders) * kCylinder * kSectorSize);
  const CylinderShape shape{kHeads, kSectors};
  WriteImageSector(
      image, 0,
      MakeBootSector({shape.Partition(0x06, 0, 39, 0x80), shape.Partition(0x05, 40, 99)}));
  for (const RecordOnCylinder& r : ChainRecords(shape, 40, {{40, 59, 0x06}, {60, 99, 0x06}}))
    WriteImageSector(image, r.cylinder * kCylinder, r.sector);
  ASSERT_TRUE(Format(image, "16", "DOSPART", kSectors, 40 * kCylinder - kSectors));
  ASSERT_TRUE(Format(image, "12", "LOGICAL1", 40 * kCylinder + kSectors, 20 * kCylinder - kSectors));

  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = image;
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  HostDosDrives drives(disks);
  NoScreen screen;
  HostPlatform platform(disks, drives, screen, screen, HostConsoleHooks{nullptr, [](HostEnding) {}},
                        HostDosSettings{});
  auto program = std::make_unique<Program>(platform);
  Program& p = *program;
  ReadDisks(p);

  const DiskRecord& d = p.model.disks[0];
  EXPECT_EQ(kCylinders, d.cylinders);
  EXPECT_EQ(1, d.diskUsable);
  EXPECT_EQ('C', d.primary[0].driveLetter);
  EXPECT_STREQ("DOSPART", d.primary[0].volumeLabel);
  EXPECT_STREQ("FAT16", d.primary[0].fileSystemLabel);
  EXPECT_EQ('D', d.logical[0].driveLetter);
  EXPECT_STREQ("LOGICAL1", d.logical[0].volumeLabel);
  EXPECT_STREQ("FAT12", d.logical[0].fileSystemLabel);
  EXPECT_EQ('E', d.logical[1].driveLetter);
  EXPECT_STREQ("", d.logical[1].volumeLabel);
  EXPECT_STREQ("UNKNOWN ", d.logical[1].fileSystemLabel);
}

}  // namespace
}  // namespace quelm
