// The host DOS's drive letters and its answers about them: on images made
// with mkfs.fat and mformat, and on tables built sector by sector.
#include "host/machine/host_dos_drives.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kHeads = 16;
constexpr uint8_t kSectors = 63;
// One cylinder is 16 x 63 = 1008 sectors. Dividing a first sector by it drops the track in front
// of a partition, so 40 x 1008 + 63 counts as cylinder 40.
constexpr uint32_t kCylinder = kHeads * kSectors;

// Disks as maps of sectors, for tables that no tool would write.
class MemoryDisks : public LbaReader {
 public:
  // All disks share one size, by default 100 cylinders or 100800 sectors, so a sector from
  // cylinder 100 on cannot be read.
  explicit MemoryDisks(int count, uint64_t sectors = 100 * kCylinder)
      : disks_(static_cast<size_t>(count)), sectors_(sectors) {}
  // A second Put to the same sector replaces the first. The tests use this to lay a special record
  // over a default one.
  void Put(int disk, uint64_t lba, const Sector& s) { disks_[static_cast<size_t>(disk)][lba] = s; }
  int DiskCount() const override { return static_cast<int>(disks_.size()); }
  uint64_t SectorCount(int) const override { return sectors_; }
  // A sector that was never put reads as zeros and succeeds, like blank space on a real disk. Only
  // a sector past the end fails. The caller's buffer must hold kSectorSize bytes.
  bool ReadLba(int disk, uint64_t lba, uint8_t* out) override {
    // Counted before the range check, so failed reads count too and a walk that keeps asking for
    // bad sectors shows up in the total.
    ++reads;
    if (lba >= sectors_) return false;
    const auto& d = disks_[static_cast<size_t>(disk)];
    const auto it = d.find(lba);
    if (it == d.end()) {
      std::memset(out, 0, kSectorSize);
    } else {
      std::memcpy(out, it->second.data(), kSectorSize);
    }
    return true;
  }
  int reads = 0;

 private:
  std::vector<std::map<uint64_t, Sector>> disks_;
  uint64_t sectors_;
};

// Entries on whole cylinders of these disks.
const CylinderShape kShape{kHeads, kSectors};

// Writes each drive as letter=disk:cylinder with a space after it, such as "C=0:40 ", so that one
// string comparison checks the letters, their order and their places together.
std::string Letters(const HostDosDrives& d) {
  std::string out;
  for (const HostDosDrive& drive : d.drives()) {
    out += std::string(1, drive.letter) + "=" + std::to_string(drive.disk) + ":" +
           std::to_string(drive.firstSector / kCylinder) + " ";
  }
  return out;
}

TEST(HostDosDriveLetters, FirstOrActiveThenLogicalThenTheRest) {
  MemoryDisks disks(2);
  // Disk 0: slot 0 DOS (not active), slot 1 extended with two drives, slot 2
  // DOS active, slot 3 a foreign system.
  disks.Put(0, 0,
            MakeBootSector({kShape.Partition(0x06, 0, 9), kShape.Partition(0x05, 10, 39),
                            kShape.Partition(0x04, 40, 49, 0x80), kShape.Partition(0x07, 50, 59)}));
  // The last argument of Link is the cylinder where the extended partition starts, here 10. It
  // stays 10 in every record of the chain, however far down the record lies.
  disks.Put(0, 10 * kCylinder,
            MakeBootSector({kShape.Drive(0x01, 10, 19), kShape.Link(20, 29, 10)}));
  // A link-only record between the drives takes no letter.
  disks.Put(0, 20 * kCylinder, MakeBootSector({kShape.Link(30, 39, 10)}));
  disks.Put(0, 30 * kCylinder, MakeBootSector({kShape.Drive(0x06, 30, 39)}));
  // Disk 1: one DOS partition and one logical drive.
  disks.Put(1, 0, MakeBootSector({kShape.Partition(0x05, 20, 29), kShape.Partition(0x01, 0, 19)}));
  // The extended partition sits in slot 0 here and the DOS partition in slot 1, so the order of
  // the slots must not decide which is lettered first.
  disks.Put(1, 20 * kCylinder, MakeBootSector({kShape.Drive(0x04, 20, 29)}));
  HostDosDrives drives(disks);
  // Each disk first gives one primary: C is the active one on cylinder 40, not slot 0, and D is
  // disk 1's only one. The logical drives follow disk by disk: E and F from disk 0, G from disk 1.
  // The primary passed over on cylinder 0 comes last as H. The type 0x07 partition gets nothing.
  EXPECT_EQ("C=0:40 D=1:0 E=0:10 F=0:30 G=1:20 H=0:0 ", Letters(drives));
}

TEST(HostDosDriveLetters, ADiskWithoutSignatureGetsNoLetters) {
  MemoryDisks disks(1);
  disks.Put(0, 0, MakeBootSector({kShape.Partition(0x06, 0, 9)}, false));
  HostDosDrives drives(disks);
  EXPECT_TRUE(drives.drives().empty());
  AccessFlagBlock block;
  // Drive numbers count from A = 1, so 3 is C. 0x0F is the DOS error for an invalid drive.
  EXPECT_FALSE(drives.GetAccessFlag(3, &block));
  EXPECT_EQ(0x0F, drives.lastError());
}

// Each case lays its records into an extended partition on cylinders 10 to 99 and says how many
// drives must get letters. A walk that followed these links without a stop rule would never end or
// would leave the disk.
TEST(HostDosDriveLetters, ChainsThatLoopOrRunOnEnd) {
  struct Case {
    const char* name;
    std::function<void(MemoryDisks&)> build;
    size_t letters;
  };
  const std::vector<Case> cases = {
      {"record links to itself",
       [](MemoryDisks& d) {
         d.Put(0, 10 * kCylinder,
               MakeBootSector({kShape.Drive(0x06, 10, 19), kShape.Link(10, 19, 10)}));
       },
       1},
      {"two records link to each other",
       [](MemoryDisks& d) {
         d.Put(0, 10 * kCylinder,
               MakeBootSector({kShape.Drive(0x06, 10, 19), kShape.Link(20, 29, 10)}));
         d.Put(0, 20 * kCylinder,
               MakeBootSector({kShape.Drive(0x06, 20, 29), kShape.Link(10, 19, 10)}));
       },
       2},
      {"link past the end of the disk",
       [](MemoryDisks& d) {
         EntrySpec far = kShape.Link(20, 29, 10);
         // Links count from the start of the extended partition, so the target is this value plus
         // 10 x 1008, which no longer fits 32 bits. The drive found before the link must keep its
         // letter.
         far.relativeSectors = 0xFFFFFFF0;
         d.Put(0, 10 * kCylinder, MakeBootSector({kShape.Drive(0x06, 10, 19), far}));
       },
       1},
      {"a long chain stops at 23 drives and Z",
       [](MemoryDisks& d) {
         // Fifty records on cylinders 10 to 59 each hold a drive of one cylinder and a link to the
         // next. Only 23 drives may get letters, one fewer than the 24 that LettersStopAtZ expects
         // over several disks.
         for (uint16_t c = 10; c < 60; ++c) {
           d.Put(0, c * kCylinder,
                 MakeBootSector({kShape.Drive(0x06, c, c), kShape.Link(c + 1, c + 1, 10)}));
         }
       },
       23},
  };
  for (const Case& c : cases) {
    MemoryDisks disks(1);
    disks.Put(0, 0, MakeBootSector({kShape.Partition(0x05, 10, 99)}));
    c.build(disks);
    HostDosDrives drives(disks);
    EXPECT_EQ(c.letters, drives.drives().size()) << c.name << ": " << Letters(drives);
    // The number of letters alone would not show a walk that goes round a loop many times before
    // it gives up; the bound on reads does.
    EXPECT_LT(disks.reads, 300) << c.name;
  }
}

// A read that fails, or a partition that runs past the disk's end, is
// remembered for its disk: what DOS says about that disk's drives may be
// incomplete. The other disks are not affected.
TEST(HostDosDriveLetters, ADiskWhoseSectorsCouldNotAllBeReadIsReported) {
  struct Case {
    const char* name;
    std::function<void(MemoryDisks&)> build;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"a whole chain", [](MemoryDisks&) {}, false},
      {"a link past the end of the disk",
       [](MemoryDisks& d) {
         EntrySpec far = kShape.Link(20, 29, 10);
         // Counted from cylinder 10, the link leads to cylinder 210 of a disk with 100, so the
         // read of the next record fails.
         far.relativeSectors = 200 * kCylinder;
         far.sectorCount = kCylinder;
         d.Put(0, 10 * kCylinder, MakeBootSector({kShape.Drive(0x06, 10, 19), far}));
       },
       true},
      {"a drive running past the end of the disk",
       [](MemoryDisks& d) {
         EntrySpec big = kShape.Drive(0x06, 10, 19);
         // The drive starts on cylinder 10 and claims 100 cylinders, so its first sector can be
         // read but its end lies near cylinder 110, past the disk.
         big.sectorCount = 100 * kCylinder;
         d.Put(0, 10 * kCylinder, MakeBootSector({big}));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDisks disks(2);
    disks.Put(0, 0, MakeBootSector({kShape.Partition(0x05, 10, 99)}));
    disks.Put(0, 10 * kCylinder, MakeBootSector({kShape.Drive(0x06, 10, 19)}));
    disks.Put(1, 0, MakeBootSector({kShape.Partition(0x06, 0, 9)}));
    // Runs after the default records, so a case can replace the record on cylinder 10; the first
    // case leaves the sound chain as it is.
    c.build(disks);
    HostDosDrives drives(disks);
    // Disks are named by BIOS numbers here: 0x80 is disk 0, the one that the cases change, and
    // 0x81 is disk 1, which stays whole.
    EXPECT_EQ(c.failed, drives.DiskReadFailed(0x80));
    EXPECT_FALSE(drives.DiskReadFailed(0x81));
  }
}

TEST(HostDosDriveLetters, LettersStopAtZ) {
  MemoryDisks disks(8);
  // Each disk offers three DOS primaries and four logical drives, 56 candidates in all for the
  // letters C to Z. The first primaries take C to J and 16 of the logical drives take K to Z, so
  // the other primaries get none.
  for (int d = 0; d < 8; ++d) {
    disks.Put(d, 0,
              MakeBootSector({kShape.Partition(0x06, 0, 9), kShape.Partition(0x05, 10, 99),
                              kShape.Partition(0x06, 0, 9), kShape.Partition(0x06, 0, 9)}));
    for (uint16_t c = 10; c < 14; ++c) {
      disks.Put(d, c * kCylinder,
                MakeBootSector({kShape.Drive(0x06, c, c), kShape.Link(c + 1, c + 1, 10)}));
    }
  }
  HostDosDrives drives(disks);
  ASSERT_EQ(24u, drives.drives().size());
  EXPECT_EQ('Z', drives.drives().back().letter);
}

// A real image: a primary DOS partition formatted by mkfs.fat as FAT16, an
// extended partition with drives formatted by mkfs.fat, by mformat and not
// at all.
class HostDosDrivesImage : public ::testing::Test {
 protected:
  // Runs once for the suite, because formatting is slow compared with the tests. The primary
  // covers cylinders 0 to 39 and three logical drives take 20 cylinders each from 40 on.
  static void SetUpTestSuite() {
    dir_ = new ScopedTempDir;
    image_ = (*dir_ / "disk.img").string();
    MakeBlankImage(image_, 100ull * kCylinder * kSectorSize);
    const auto put = [](uint32_t lba, const Sector& s) { WriteImageSector(image_, lba, s); };
    put(0, MakeBootSector({kShape.Partition(0x06, 0, 39, 0x80), kShape.Partition(0x05, 40, 99)}));
    for (const RecordOnCylinder& r :
         ChainRecords(kShape, 40, {{40, 59, 0x06}, {60, 79, 0x06}, {80, 99, 0x06}}))
      put(r.cylinder * kCylinder, r.sector);
    // The filesystems start one track into their partitions, hence 63 hidden sectors. --mbr=n
    // keeps mkfs.fat from writing a partition table of its own.
    const std::string geometry = " -g 16/63 -h 63 --mbr=n ";
    // mkfs.fat takes its size in blocks of 1024 bytes, so the sectors are halved and an odd one is
    // dropped: 40 cylinders give (40320 - 63) / 2 = 20128.
    const auto kib = [](uint32_t cylinders) {
      return std::to_string((cylinders * kCylinder - 63) / 2);
    };
    // The first command that fails ends the chain and leaves ok_ false, which makes the tests
    // skip. mformat gets its offset in sectors through the S suffix. The drive on cylinder 80 is
    // left unformatted on purpose.
    ok_ =
        RunCommand("mkfs.fat -F 16 -n DOSPART --offset=63" + geometry + image_ + " " + kib(40))
                .status == 0 &&
        RunCommand("mkfs.fat -F 12 -n DATA1234567 --offset=" + std::to_string(40 * kCylinder + 63) +
                   geometry + image_ + " " + kib(20))
                .status == 0 &&
        RunCommand("mformat -i " + image_ + "@@" + std::to_string(60 * kCylinder + 63) + "S -T " +
                   std::to_string(20 * kCylinder - 63) + " -h 16 -s 63 -H 63 -v MTOOLSV ::")
                .status == 0;
  }
  static void TearDownTestSuite() { delete dir_; }
  // Every test opens the shared image anew and works out the letters again, so no state such as
  // the last error passes from one test to the next.
  void SetUp() override {
    if (!ok_) GTEST_SKIP() << "mkfs.fat or mformat is missing";
    HostError error;
    DiskSpec spec;
    spec.path = image_;
    ASSERT_TRUE(disks_.Open({spec}, &error)) << error.message;
    drives_ = std::make_unique<HostDosDrives>(disks_);
  }

  static ScopedTempDir* dir_;
  static std::string image_;
  static bool ok_;
  HostDisks disks_;
  // Declared after disks_ and therefore destroyed before it, so the drives never outlive the disks
  // they were built from.
  std::unique_ptr<HostDosDrives> drives_;
};
ScopedTempDir* HostDosDrivesImage::dir_ = nullptr;
std::string HostDosDrivesImage::image_;
bool HostDosDrivesImage::ok_ = false;

// F has a letter but no filesystem: its access flag can be asked for and is 0, while the media ID
// and the label search fail. A letter that does not exist fails in the access to the device
// itself.
TEST_F(HostDosDrivesImage, AnswersForEachDrive) {
  struct Case {
    char letter;
    uint8_t accessFlag;
    bool mediaId;
    const char* fileSystemType;
    const char* label;  // nullptr: the search fails
  } const kCases[] = {
      {'C', 1, true, "FAT16   ", "DOSPART"},
      {'D', 1, true, "FAT12   ", "DATA1234.567"},
      {'E', 1, true, "FAT12   ", "MTOOLSV"},
      {'F', 0, false, nullptr, nullptr},
  };
  ASSERT_EQ(4u, drives_->drives().size());
  for (const Case& c : kCases) {
    const uint8_t number = static_cast<uint8_t>(c.letter - 'A' + 1);
    AccessFlagBlock access;
    ASSERT_TRUE(drives_->GetAccessFlag(number, &access)) << c.letter;
    EXPECT_EQ(c.accessFlag, access.accessFlag) << c.letter;
    MediaIdBlock media;
    EXPECT_EQ(c.mediaId, drives_->GetMediaId(number, &media)) << c.letter;
    if (c.mediaId) {
      // The field holds eight characters padded with spaces, so the length is given and no
      // terminator is needed.
      EXPECT_EQ(c.fileSystemType, std::string(media.fileSystemType, 8)) << c.letter;
    }
    std::string name;
    // Eleven question marks match any name; attribute 0x08 asks for the volume label.
    const std::string path = std::string(1, c.letter) + ":\\????????.???";
    EXPECT_EQ(c.label != nullptr, drives_->FindFirst(path, 0x08, &name)) << c.letter;
    if (c.label) {
      EXPECT_EQ(c.label, name) << c.letter;
    }
    // Preset to all ones, so that a clear bit 12, which marks a remote drive, shows that the call
    // wrote dx.
    uint16_t dx = 0xFFFF;
    ASSERT_TRUE(drives_->IsBlockDeviceRemote(number, &dx));
    EXPECT_EQ(0, dx & 0x1000) << c.letter;
  }
  uint16_t dx = 0;
  EXPECT_FALSE(drives_->IsBlockDeviceRemote(7, &dx));  // G: does not exist
  std::string name;
  EXPECT_FALSE(drives_->FindFirst("G:\\????????.???", 0x08, &name));
}

TEST_F(HostDosDrivesImage, LabelsAgreeWithMtoolsAfterRelabelling) {
  // mlabel rewrites the root directory's entry; the search reads that entry,
  // not the copy in the boot sector.
  ScopedTempDir own;
  const std::string copy = (own / "copy.img").string();
  // The other tests share the image, so only a copy is relabelled.
  std::filesystem::copy_file(image_, copy);
  // Without a suffix mtools takes the offset in bytes: 63 x 512 = 32256.
  const std::string at = copy + "@@" + std::to_string(63 * 512);
  ASSERT_EQ(0, RunCommand("mlabel -i " + at + " '::BACKUP DISK'").status);
  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = copy;
  ASSERT_TRUE(disks.Open({spec}, &error));
  HostDosDrives drives(disks);
  std::string name;
  ASSERT_TRUE(drives.FindFirst("C:\\????????.???", 0x08, &name));
  const CommandResult mtools = RunCommand("mlabel -i " + at + " -s ::");
  EXPECT_NE(std::string::npos, mtools.out.find("BACKUP DISK")) << mtools.out;
  // The 11 characters split as a DOS file name: the dot after the eighth.
  EXPECT_EQ("BACKUP D.ISK", name);
  // The name pattern applies to labels as well: OTHER does not match, *.* does. Attribute 0x10
  // asks for directories and must not bring up the label.
  EXPECT_FALSE(drives.FindFirst("C:\\OTHER.???", 0x08, &name));
  EXPECT_TRUE(drives.FindFirst("C:\\*.*", 0x08, &name));
  EXPECT_FALSE(drives.FindFirst("C:\\????????.???", 0x10, &name));
}

TEST(HostDosDrivesFat32, LabelFromTheRootClusterChain) {
  ScopedTempDir dir;
  const std::string image = (dir / "fat32.img").string();
  MakeBlankImage(image, 80ull * kCylinder * kSectorSize);
  WriteImageSector(image, 0, MakeBootSector({kShape.Partition(0x06, 0, 79)}));
  // With one sector per cluster the 80577 sectors give more than the 65525 clusters that FAT32
  // needs; two sectors per cluster would give too few.
  const CommandResult made =
      RunCommand("mkfs.fat -F 32 -s 1 -n BIGDISK --offset=63 -g 16/63 -h 63 --mbr=n " + image +
                 " " + std::to_string((80 * kCylinder - 63) / 2));
  if (made.status != 0) GTEST_SKIP() << made.err;
  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = image;
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  HostDosDrives drives(disks);
  MediaIdBlock media;
  ASSERT_TRUE(drives.GetMediaId(3, &media));
  // The partition entry says 0x06, so the type must come from the filesystem and not from the
  // table.
  EXPECT_EQ("FAT32   ", std::string(media.fileSystemType, 8));
  std::string name;
  ASSERT_TRUE(drives.FindFirst("C:\\????????.???", 0x08, &name));
  EXPECT_EQ("BIGDISK", name);
}

// Acceptance: the host DOS of a disk set up by the program and formatted by
// mkfs.fat, its letters, first sectors and labels worked out by hand.
TEST(HostDosDrivesOfTheProgramsTables, LettersAndLabelsFromRealFilesystems) {
  if (!HasProgram("mkfs.fat")) GTEST_SKIP() << "no mkfs.fat";
  ScopedTempDir dir;
  const auto img = dir / "fat.img";
  MakeBlankImage(img, 200 * 1008 * 512ull);
  // The table comes from the program itself, so this test ties what it writes to what the host DOS
  // then finds there.
  ASSERT_EQ(
      0,
      RunCommand(QuelmCommand("--disk=" + img.string() + " 1 /PRI:50 /EXT:8064 /LOG:30")).status);
  // 50 Mbytes are 102 cylinders of 16 x 63; the drive starts on 102, head 1.
  const uint64_t primaryStart = 63, primarySectors = 102 * 1008 - 63;
  const uint64_t logicalStart = 102 * 1008 + 63;
  const std::string mk = "mkfs.fat -F 16 -h 63 -S 512 ";
  ASSERT_EQ(0, RunCommand(mk + "-n DATA1234567 --offset " + std::to_string(primaryStart) + " " +
                          img.string() + " " + std::to_string(primarySectors / 2))
                   .status);
  // 20000 blocks are 40000 sectors, which fit well inside the 30 Mbytes of the logical drive.
  ASSERT_EQ(0, RunCommand(mk + "-n LOGICAL --offset " + std::to_string(logicalStart) + " " +
                          img.string() + " " + std::to_string(20000))
                   .status);
  HostDisks disks;
  HostError error;
  DiskSpec spec;
  spec.path = img.string();
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  HostDosDrives dos(disks);
  ASSERT_EQ(2u, dos.drives().size());
  EXPECT_EQ('C', dos.drives()[0].letter);
  // Compared to the sector, not the cylinder: a drive starts at its boot sector, one track after
  // the record that describes it.
  EXPECT_EQ(primaryStart, dos.drives()[0].firstSector);
  EXPECT_EQ('D', dos.drives()[1].letter);
  EXPECT_EQ(logicalStart, dos.drives()[1].firstSector);
  struct Case {
    uint8_t drive;
    const char* name;
    const char* type;
  };
  const Case kCases[] = {{3, "DATA1234.567", "FAT16   "}, {4, "LOGICAL", "FAT16   "}};
  for (const Case& c : kCases) {
    AccessFlagBlock access;
    dos.GetAccessFlag(c.drive, &access);
    EXPECT_NE(0, access.accessFlag) << c.name;
    MediaIdBlock media;
    ASSERT_TRUE(dos.GetMediaId(c.drive, &media)) << c.name;
    EXPECT_EQ(std::string(c.type), std::string(media.fileSystemType, 8)) << c.name;
    std::string name;
    // '@' comes just before 'A', so drive 3 becomes 'C'.
    const std::string path = std::string(1, static_cast<char>('@' + c.drive)) + ":\\????????.???";
    ASSERT_TRUE(dos.FindFirst(path, 0x08, &name)) << c.name;
    EXPECT_EQ(c.name, name);
    uint16_t dx = 0;
    dos.IsBlockDeviceRemote(c.drive, &dx);
    EXPECT_EQ(0, dx & 0x1000) << c.name;
  }
  AccessFlagBlock none;
  // Drive 5 is E, one past the last letter given on this disk.
  dos.GetAccessFlag(5, &none);
  EXPECT_EQ(0, none.accessFlag);
}

}  // namespace
}  // namespace quelm
