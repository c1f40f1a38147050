// Boots disk images whose first sector is the program's master boot code
// under a real PC BIOS (QEMU with SeaBIOS), headless. The partition boot
// sector of these tests reports what it was handed on the debug console
// port; the boot code's own messages are read from SeaBIOS's serial console.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "disk/master_boot_code.h"
#include "formats/boot_record.h"
#include "host/machine/host_disks.h"
#include "tests/e2e/qemu_boot.h"
#include "tests/test_support.h"


namespace quelm {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr uint16_t kCylinders = 615;
constexpr uint16_t kHeads = 4;
constexpr uint8_t kSectorsPerTrack = 17;
constexpr uint32_t kTotalSectors = uint32_t{kCylinders} * kHeads * kSectorsPerTrack;

constexpr char kInvalidTable[] = "Invalid partition table";
constexpr char kLoadError[] = "Error loading operating system";
constexpr char kMissingOs[] = "Missing operating system";

Sector ReportBootSector() {
  const std::string bytes = FileBytes(QUELM_REPORT_BOOT_SECTOR_BIN);
  Sector s{};
  EXPECT_EQ(kSectorSize, bytes.size()) << QUELM_REPORT_BOOT_SECTOR_BIN;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kSectorSize), s.begin());
  return s;
}

// Our boot code in front of the given table.
Sector MasterBootRecord(std::initializer_list<EntrySpec> entries) {
  Sector mbr = MakeBootSector(entries);
  const Sector& image = MasterBootCodeImage();
  std::copy_n(image.begin(), kBootCodeSize, mbr.begin());
  return mbr;
}

void WriteSector(const fs::path& image, uint32_t lba, const Sector& sector) {
  ASSERT_TRUE(WriteImageSector(image, lba, sector)) << image;
}

// A sparse image of the whole 615/4/17 disk with the given first sector.
void MakeImage(const fs::path& image, const Sector& mbr) {
  MakeBlankImage(image, uint64_t{kTotalSectors} * kSectorSize);
  WriteSector(image, 0, mbr);
}

EntrySpec Partition(uint8_t boot) {
  return WholeCylinders(kSystemIdFat16Large, 0, kCylinders - 1, kHeads, kSectorsPerTrack, boot);
}

TEST(QemuBoot, StartsTheActivePartitionsBootSector) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 not installed";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  // The active partition in the second slot, so that SI has to move.
  const EntrySpec active = Partition(kBootIndicatorActive);
  MakeImage(image, MasterBootRecord({EntrySpec{}, active}));
  WriteSector(image, active.relativeSectors, ReportBootSector());

  QemuBoot qemu(image, dir);
  const std::string expected = "quelm test boot sector: SI=07CE DL=80 indicator=80\n";
  EXPECT_TRUE(qemu.WaitFor(&QemuBoot::DebugConsole, expected))
      << "debug console: " << qemu.DebugConsole() << "\nscreen: " << qemu.Screen();
}

Sector ReadFirstSector(const fs::path& image) {
  Sector s{};
  std::ifstream(image, std::ios::binary)
      .read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size()));
  return s;
}

int ActiveSlot(const Sector& mbr) {
  for (int slot = 0; slot < kTableEntries; ++slot) {
    if (ReadPartitionEntry(TableEntry(mbr.data(), slot)).bootIndicator == kBootIndicatorActive)
      return slot;
  }
  return -1;
}

std::string ReportFor(int slot) {
  char text[80];
  std::snprintf(text, sizeof text, "quelm test boot sector: SI=%04X DL=80 indicator=80\n",
                0x7BE + 16 * slot);
  return text;
}

// The program on the image as the first fixed disk; `diskOptions` is added
// to the disk's own options (",create").
CommandResult RunQuelm(const fs::path& image, const std::string& diskOptions,
                       const std::string& arguments) {
  return RunCommand(QuelmCommand("--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17" +
                                 diskOptions + " " + arguments));
}

// The path a user takes: an empty disk partitioned unattended by the
// program, which writes its boot code with the new table. Until the
// partition is formatted its first sector is empty.
TEST(QemuBoot, StartsThePartitionMadeByTheProgram) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 not installed";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  const CommandResult made = RunQuelm(image, ",create", "1 /PRI:10");
  ASSERT_EQ(0, made.status) << made.err;

  const Sector mbr = ReadFirstSector(image);
  const Sector& code = MasterBootCodeImage();
  ASSERT_TRUE(std::equal(code.begin(), code.begin() + kBootCodeSize, mbr.begin()));
  const int activeSlot = ActiveSlot(mbr);
  ASSERT_GE(activeSlot, 0) << "the new primary DOS partition is active";
  {
    QemuBoot qemu(image, dir);
    EXPECT_TRUE(qemu.WaitFor(&QemuBoot::Screen, kMissingOs)) << "screen: " << qemu.Screen();
  }

  const PartitionEntry active = ReadPartitionEntry(TableEntry(mbr.data(), activeSlot));
  WriteSector(image, active.relativeSectors, ReportBootSector());
  QemuBoot qemu(image, dir);
  EXPECT_TRUE(qemu.WaitFor(&QemuBoot::DebugConsole, ReportFor(activeSlot)))
      << "debug console: " << qemu.DebugConsole() << "\nscreen: " << qemu.Screen();
}

// The same path on a dynamic VHD, which QEMU reads through its own VHD
// driver. The test boot sector goes in through the host's VHD code.
TEST(QemuBoot, StartsThePartitionMadeByTheProgramOnADynamicVhd) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 not installed";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.vhd";
  const CommandResult made = RunQuelm(image, ",create=vhd-dynamic", "1 /PRI:10");
  ASSERT_EQ(0, made.status) << made.err;
  {
    QemuBoot qemu(image, dir, "vpc");
    EXPECT_TRUE(qemu.WaitFor(&QemuBoot::Screen, kMissingOs)) << "screen: " << qemu.Screen();
  }
  int activeSlot = -1;
  {
    HostDisks disks;
    HostError error;
    DiskSpec spec;
    spec.path = image.string();
    ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
    ImageBackend& vhd = *disks.disks()[0].image;
    Sector mbr{};
    ASSERT_TRUE(vhd.Read(0, 1, mbr.data()));
    const Sector& code = MasterBootCodeImage();
    ASSERT_TRUE(std::equal(code.begin(), code.begin() + kBootCodeSize, mbr.begin()));
    activeSlot = ActiveSlot(mbr);
    ASSERT_GE(activeSlot, 0);
    const PartitionEntry active = ReadPartitionEntry(TableEntry(mbr.data(), activeSlot));
    ASSERT_TRUE(vhd.Write(active.relativeSectors, 1, ReportBootSector().data()));
  }
  QemuBoot qemu(image, dir, "vpc");
  EXPECT_TRUE(qemu.WaitFor(&QemuBoot::DebugConsole, ReportFor(activeSlot)))
      << "debug console: " << qemu.DebugConsole() << "\nscreen: " << qemu.Screen();
}

// Boot code that cannot boot anything, replaced by the program's own.
TEST(QemuBoot, StartsAfterTheBootCodeWasRewritten) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 not installed";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  const EntrySpec active = Partition(kBootIndicatorActive);
  Sector mbr = MakeBootSector({EntrySpec{}, EntrySpec{}, active});
  for (size_t i = 0; i + 1 < kBootCodeSize; i += 2) {
    mbr[i] = 0xCD;  // INT 18h
    mbr[i + 1] = 0x18;
  }
  MakeImage(image, mbr);
  WriteSector(image, active.relativeSectors, ReportBootSector());

  const CommandResult rewritten = RunQuelm(image, "", "/MBR");
  ASSERT_EQ(0, rewritten.status) << rewritten.err;
  QemuBoot qemu(image, dir);
  EXPECT_TRUE(qemu.WaitFor(&QemuBoot::DebugConsole, ReportFor(2)))
      << "debug console: " << qemu.DebugConsole() << "\nscreen: " << qemu.Screen();
}

TEST(QemuBoot, MessagesOfTheBootCode) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-system-i386 not installed";
  EntrySpec beyondTheDisk = Partition(kBootIndicatorActive);
  beyondTheDisk.startCylinder = 1000;  // the BIOS refuses to read there
  beyondTheDisk.startHead = 0;
  struct Case {
    const char* name;
    std::vector<EntrySpec> table;
    bool bootSector;
    const char* message;
  };
  const Case kCases[] = {
      {"unformatted partition", {Partition(kBootIndicatorActive)}, false, kMissingOs},
      {"two active partitions",
       {Partition(kBootIndicatorActive), EntrySpec{}, Partition(kBootIndicatorActive)},
       true,
       kInvalidTable},
      {"unreadable first sector", {beyondTheDisk}, true, kLoadError},
      // SeaBIOS's answer to interrupt 18h.
      {"no active partition", {Partition(0)}, true, "No bootable device"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const fs::path image = dir / "disk.img";
    Sector mbr = MasterBootRecord({});
    for (size_t slot = 0; slot < c.table.size(); ++slot) {
      Sector one = MakeBootSector({c.table[slot]});
      std::copy_n(TableEntry(one.data(), 0), kPartitionEntrySize,
                  TableEntry(mbr.data(), static_cast<int>(slot)));
    }
    MakeImage(image, mbr);
    if (c.bootSector) WriteSector(image, kSectorsPerTrack, ReportBootSector());

    QemuBoot qemu(image, dir);
    EXPECT_TRUE(qemu.WaitFor(&QemuBoot::Screen, c.message)) << "screen: " << qemu.Screen();
    const std::string screen = qemu.Screen();
    for (const char* other : {kInvalidTable, kLoadError, kMissingOs}) {
      if (other == c.message) continue;
      EXPECT_EQ(std::string::npos, screen.find(other)) << screen;
    }
    EXPECT_EQ("", qemu.DebugConsole());
  }
}

}  // namespace
}  // namespace quelm
