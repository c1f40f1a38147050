// --retarget on real images: disks made by the program and by fdisk are
// moved to another geometry and read back by the peers (sfdisk, fsck.fat,
// mtools) and booted under SeaBIOS in the new geometry; the refusals leave
// every byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "formats/boot_record.h"
#include "tests/e2e/qemu_boot.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

namespace fs = std::filesystem;

// What the boot code of a FAT boot sector mkfs.fat writes says when it runs.
constexpr char kFatBootCode[] = "This is not a bootable disk.";
constexpr char kMissingOs[] = "Missing operating system";

struct Volume {
  uint64_t start;
  uint64_t size;
};

CommandResult Quelm(const fs::path& image, const std::string& diskOptions,
                    const std::string& arguments) {
  return RunCommand(
      QuelmCommand("--disk=" + ShellQuoted(image.string()) + diskOptions + " " + arguments));
}

// sfdisk's reading: the starts, sizes, types and flags, without the header
// lines that name the file.
std::string SfdiskLayout(const fs::path& image) {
  const CommandResult r = RunCommand("sfdisk --dump " + ShellQuoted(image.string()));
  std::string layout;
  size_t at = 0;
  while (at < r.out.size()) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    if (line.find(" : start=") != std::string::npos) layout += line.substr(line.find(':')) + "\n";
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return layout;
}

// Every non-empty entry of the master boot record and of every extended
// boot record (links included) whose CHS values are not those of its
// sectors under `heads` and `sectorsPerTrack`; empty when all agree.
std::string ChsDisagreements(const fs::path& image, uint16_t heads, uint8_t sectorsPerTrack) {
  std::string out;
  const Sector mbr = ReadImageSector(image, 0);
  uint64_t extended = 0;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(mbr.data(), slot));
    if (e.systemId == 0) continue;
    if (!EntryChsAgrees(e, 0, heads, sectorsPerTrack, false))
      out += "slot " + std::to_string(slot + 1) + "\n";
    if (e.systemId == kSystemIdExtended) extended = e.relativeSectors;
  }
  for (uint64_t record = extended; record != 0;) {
    const Sector ebr = ReadImageSector(image, record);
    uint64_t next = 0;
    for (int i = 0; i < kTableEntries; ++i) {
      const PartitionEntry e = ReadPartitionEntry(TableEntry(ebr.data(), i));
      if (e.systemId == 0) continue;
      const bool link = e.systemId == kSystemIdExtended;
      if (!EntryChsAgrees(e, link ? extended : record, heads, sectorsPerTrack, false))
        out += "record " + std::to_string(record) + " entry " + std::to_string(i + 1) + "\n";
      if (link) next = extended + e.relativeSectors;
    }
    record = next;
  }
  return out;
}

// fsck.fat of one volume, copied out of the image.
CommandResult FsckVolume(const fs::path& image, const Volume& v, const ScopedTempDir& dir) {
  const fs::path copy = dir / "volume.img";
  RunCommand("dd if=" + ShellQuoted(image.string()) + " of=" + ShellQuoted(copy.string()) +
             " bs=512 skip=" + std::to_string(v.start) + " count=" + std::to_string(v.size) +
             " status=none");
  return RunCommand("fsck.fat -n " + ShellQuoted(copy.string()));
}

std::string MtoolsImage(const fs::path& image, const Volume& v) {
  return ShellQuoted(image.string() + "@@" + std::to_string(v.start * kSectorSize));
}

void PutFile(const fs::path& image, const Volume& v, const std::string& name,
             const std::string& text, const ScopedTempDir& dir) {
  const fs::path file = dir / name;
  std::ofstream(file) << text;
  const CommandResult r = RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + MtoolsImage(image, v) + " " +
                                     ShellQuoted(file.string()) + " ::" + name);
  ASSERT_EQ(0, r.status) << r.err;
}

std::string FileText(const fs::path& image, const Volume& v, const std::string& name) {
  return RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + MtoolsImage(image, v) + " ::" + name).out;
}

// The volumes sfdisk lists, extended partitions left out.
std::vector<Volume> Volumes(const fs::path& image) {
  std::vector<Volume> volumes;
  const std::string layout = SfdiskLayout(image);
  size_t at = 0;
  while ((at = layout.find("start=", at)) != std::string::npos) {
    const uint64_t start = std::stoull(layout.substr(at + 6));
    const size_t size = layout.find("size=", at);
    const size_t type = layout.find("type=", at);
    const uint64_t count = std::stoull(layout.substr(size + 5));
    if (layout.substr(type + 5, 2) != "5\n" && layout.substr(type + 5, 2) != "5,")
      volumes.push_back({start, count});
    at = type;
  }
  return volumes;
}

bool BootsTheFatBootCode(const fs::path& image, const ScopedTempDir& dir, const std::string& device,
                         std::string* screen) {
  QemuBoot qemu(image, dir, "raw", device);
  const bool booted = qemu.WaitFor(&QemuBoot::Screen, kFatBootCode);
  *screen = qemu.Screen();
  return booted;
}

bool HavePeers() {
  return HasProgram("sfdisk") && HasProgram("fsck.fat") && HasProgram("mcopy") &&
         HasProgram("mkfs.fat");
}

// What a retarget must keep and make: the same starts and sizes, CHS
// values of the new geometry, clean file systems that still hold their
// files.
void ExpectMovedTo(const fs::path& image, const std::string& layoutBefore, uint16_t heads,
                   uint8_t sectorsPerTrack, const std::string& chs, const ScopedTempDir& dir) {
  EXPECT_EQ(layoutBefore, SfdiskLayout(image));
  EXPECT_EQ("", ChsDisagreements(image, heads, sectorsPerTrack));
  const CommandResult check = Quelm(image, ",chs=" + chs, "--check");
  EXPECT_EQ(0, check.status) << check.out << check.err;
  EXPECT_EQ("No problems found.\n", check.out);
  int n = 0;
  for (const Volume& v : Volumes(image)) {
    const CommandResult fsck = FsckVolume(image, v, dir);
    EXPECT_EQ(0, fsck.status) << "volume at " << v.start << ":\n" << fsck.out << fsck.err;
    EXPECT_EQ("file " + std::to_string(++n) + "\n", FileText(image, v, "FILE.TXT"))
        << "volume at " << v.start;
  }
}

void PutFiles(const fs::path& image, const ScopedTempDir& dir) {
  int n = 0;
  for (const Volume& v : Volumes(image))
    PutFile(image, v, "FILE.TXT", "file " + std::to_string(++n) + "\n", dir);
}

// A program-made disk of 504 Mbytes partitioned for 615/4/17, with its
// extended partition where both geometries have a cylinder start
// (cylinder 252 of 68 sectors is cylinder 17 of 1008), moved to 1024/16/63
// and back again.
TEST(Retarget, ProgramMadeDiskTo1024x16x63AndBack) {
  if (!HavePeers()) GTEST_SKIP() << "sfdisk, fsck.fat, mtools or mkfs.fat missing";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{1024} * 16 * 63 * kSectorSize);
  const fs::path layout = dir / "layout.txt";
  std::ofstream(layout) << "disk 1\nprimary 100cyl active\nextended max at 252\n"
                           "logical 252cyl\nlogical max\n";
  const CommandResult made =
      Quelm(image, ",chs=615/4/17", "--layout=" + ShellQuoted(layout.string()) + " --format");
  ASSERT_EQ(0, made.status) << made.err;
  PutFiles(image, dir);
  const auto original = NonZeroSectors(image);
  const std::string layoutBefore = SfdiskLayout(image);
  ASSERT_EQ(3u, Volumes(image).size()) << layoutBefore;
  std::string screen;
  if (HaveQemu()) {
    // Before the move, a BIOS of 16 heads and 63 sectors loads the wrong
    // sector as the partition's boot sector.
    QemuBoot qemu(image, dir, "raw", "cyls=1024,heads=16,secs=63");
    EXPECT_TRUE(qemu.WaitFor(&QemuBoot::Screen, kMissingOs)) << qemu.Screen();
  }

  const CommandResult moved = Quelm(image, "", "--retarget=1024/16/63");
  ASSERT_EQ(0, moved.status) << moved.err;
  EXPECT_EQ("Disk 1 (\"" + image.string() +
                "\") now has the geometry 1024/16/63: 5 table entries and 3 boot sectors "
                "changed.\n",
            moved.out);
  ExpectMovedTo(image, layoutBefore, 16, 63, "1024/16/63", dir);
  if (HaveQemu()) {
    EXPECT_TRUE(BootsTheFatBootCode(image, dir, "cyls=1024,heads=16,secs=63", &screen)) << screen;
  }

  const CommandResult back = Quelm(image, "", "--retarget=615/4/17");
  ASSERT_EQ(0, back.status) << back.err;
  EXPECT_TRUE(original == NonZeroSectors(image)) << "the way back is not the disk made";
  if (HaveQemu()) {
    EXPECT_TRUE(BootsTheFatBootCode(image, dir, "cyls=615,heads=4,secs=17", &screen)) << screen;
  }
}

// From 16 to 255 heads the chain's records stay on cylinder starts only
// where the cylinder is a multiple of 255; SeaBIOS reports 1024/255/63 for
// a disk of that size with LBA translation.
TEST(Retarget, ProgramMadeDiskTo1024x255x63WhereTheLayoutAllows) {
  if (!HavePeers()) GTEST_SKIP() << "sfdisk, fsck.fat, mtools or mkfs.fat missing";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{1024} * 255 * 63 * kSectorSize);
  const fs::path layout = dir / "layout.txt";
  std::ofstream(layout) << "disk 1\nprimary 100cyl active\nextended max at 255\n"
                           "logical 255cyl\nlogical 255cyl\nlogical max\n";
  const CommandResult made =
      Quelm(image, ",chs=1024/16/63", "--layout=" + ShellQuoted(layout.string()) + " --format");
  ASSERT_EQ(0, made.status) << made.err;
  PutFiles(image, dir);
  const std::string layoutBefore = SfdiskLayout(image);

  const CommandResult moved = Quelm(image, "", "--retarget=1024/255/63");
  ASSERT_EQ(0, moved.status) << moved.err;
  ExpectMovedTo(image, layoutBefore, 255, 63, "1024/255/63", dir);
  if (HaveQemu()) {
    std::string screen;
    EXPECT_TRUE(
        BootsTheFatBootCode(image, dir, "cyls=16320,heads=16,secs=63,bios-chs-trans=lba", &screen))
        << screen;
  }
}

// util-linux fdisk in its DOS mode, on cylinders of 615/4/17, with the
// program's boot code written by /MBR.
TEST(Retarget, FdiskMadeDiskTo1024x16x63) {
  if (!HavePeers() || !HasProgram("fdisk")) GTEST_SKIP() << "fdisk or the FAT tools missing";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{1024} * 16 * 63 * kSectorSize);
  const CommandResult fdisk =
      RunCommand("fdisk -c=dos -u=cylinders -C 615 -H 4 -S 17 " + ShellQuoted(image.string()),
                 "n\np\n1\n1\n100\nn\ne\n2\n253\n615\nn\nl\n253\n504\nn\nl\n505\n615\n"
                 "t\n1\n1\nt\n5\n4\nt\n6\n1\na\n1\nw\n");
  ASSERT_EQ(0, fdisk.status) << fdisk.out << fdisk.err;
  ASSERT_EQ(0, Quelm(image, ",chs=615/4/17", "/MBR").status);
  const std::vector<Volume> volumes = Volumes(image);
  ASSERT_EQ(3u, volumes.size()) << SfdiskLayout(image);
  // Formatted as DOS would: the geometry, and a logical drive's hidden
  // sectors from its extended boot record.
  const uint64_t hidden[] = {17, 17, 17};
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Volume& v = volumes[i];
    const CommandResult mkfs =
        RunCommand("mkfs.fat -F " + std::string(i == 1 ? "16" : "12") + " -g 4/17 -h " +
                   std::to_string(hidden[i]) + " --offset=" + std::to_string(v.start) +
                   " --mbr=n " + ShellQuoted(image.string()) + " " + std::to_string(v.size / 2));
    ASSERT_EQ(0, mkfs.status) << mkfs.err;
  }
  PutFiles(image, dir);
  const std::string layoutBefore = SfdiskLayout(image);
  const CommandResult moved = Quelm(image, "", "--retarget=1024/16/63");
  ASSERT_EQ(0, moved.status) << moved.err;
  ExpectMovedTo(image, layoutBefore, 16, 63, "1024/16/63", dir);
  if (HaveQemu()) {
    std::string screen;
    EXPECT_TRUE(BootsTheFatBootCode(image, dir, "cyls=1024,heads=16,secs=63", &screen)) << screen;
  }
}

// A FAT32 volume keeps a copy of its boot sector (at sector 6): both get
// the new geometry, and fsck.fat, which compares them, stays quiet.
TEST(Retarget, AFat32VolumeAndItsBackupBootSectorMoveTogether) {
  if (!HavePeers()) GTEST_SKIP() << "sfdisk, fsck.fat, mtools or mkfs.fat missing";
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{1024} * 16 * 63 * kSectorSize);
  ASSERT_EQ(0, Quelm(image, ",chs=1024/16/63", "1 /PRI:300").status);
  const Volume v = Volumes(image).at(0);
  const CommandResult mkfs =
      RunCommand("mkfs.fat -F 32 -g 16/63 -h 63 --offset=63 --mbr=n " +
                 ShellQuoted(image.string()) + " " + std::to_string(v.size / 2));
  ASSERT_EQ(0, mkfs.status) << mkfs.err;
  PutFile(image, v, "FILE.TXT", "file 1\n", dir);
  const std::string layoutBefore = SfdiskLayout(image);
  const CommandResult moved = Quelm(image, "", "--retarget=512/32/63");
  ASSERT_EQ(0, moved.status) << moved.err;
  EXPECT_NE(std::string::npos, moved.out.find("1 table entry and 1 boot sector changed"))
      << moved.out;
  EXPECT_EQ(layoutBefore, SfdiskLayout(image));
  EXPECT_EQ("", ChsDisagreements(image, 32, 63));
  for (uint64_t sector : {v.start, v.start + 6}) {
    const Sector boot = ReadImageSector(image, sector);
    EXPECT_EQ(32, boot[26] | (boot[27] << 8)) << sector;
    EXPECT_EQ(63, boot[24] | (boot[25] << 8)) << sector;
    EXPECT_EQ(63u, static_cast<uint32_t>(boot[28] | (boot[29] << 8))) << sector;
  }
  const CommandResult fsck = FsckVolume(image, v, dir);
  EXPECT_EQ(0, fsck.status) << fsck.out << fsck.err;
  EXPECT_EQ("file 1\n", FileText(image, v, "FILE.TXT"));
}

// Each refusal names what cannot move and writes nothing, in a real run,
// with a backup and in a dry run alike.
TEST(Retarget, RefusalsLeaveTheImageAsItWas) {
  struct Case {
    const char* what;
    const char* chs;       // the geometry the disk is made in
    const char* switches;  // what the program makes
    const char* to;
    const char* sentence;
  } cases[] = {
      {"the end past cylinder 1023", "1024/16/63", "1 /PRI:400", "1024/8/63",
       "Slot 1 ends on cylinder 1625 of 1024/8/63, past cylinder 1023"},
      {"an extended partition off a cylinder start", "615/4/17", "1 /PRI:5 /EXT:10 /LOG:4",
       "1024/16/63", "The extended partition (slot 2) starts"},
      {"the end past the new geometry's last cylinder", "1024/16/63", "1 /PRI:400", "500/16/63",
       "past the last cylinder (499) of 500/16/63"},
      // The reader, which reads in the new geometry, cannot reach the chain.
      {"a chain past the new geometry's last cylinder", "1024/16/63",
       "1 /PRI:100 /EXT:300 /LOG:200", "300/16/63",
       "Slot 2 ends on cylinder 813, past the last cylinder (299)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempDir dir;
    const fs::path image = dir / "disk.img";
    MakeBlankImage(image, uint64_t{1024} * 16 * 63 * kSectorSize);
    ASSERT_EQ(0, Quelm(image, std::string(",chs=") + c.chs, c.switches).status);
    const auto before = NonZeroSectors(image);
    for (const std::string& extra :
         std::vector<std::string>{"", " --dry-run", " --backup=" + (dir / "b.bak").string()}) {
      const CommandResult r = Quelm(image, "", std::string("--retarget=") + c.to + extra);
      EXPECT_EQ(65, r.status) << extra << r.err;
      EXPECT_NE(std::string::npos, r.err.find(c.sentence)) << r.err;
      EXPECT_NE(std::string::npos, r.err.find("Nothing was written.")) << r.err;
      EXPECT_TRUE(before == NonZeroSectors(image)) << extra;
    }
  }
}

// A layout QUELM cannot picture truly is not moved either.
TEST(Retarget, AProtectedDiskIsRefusedWithWhyItIsProtected) {
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{615} * 4 * 17 * kSectorSize);
  const CylinderShape shape{4, 17};
  ASSERT_TRUE(WriteImageSector(
      image, 0, MakeBootSector({shape.Partition(0x06, 0, 299), shape.Partition(0x06, 200, 400)})));
  const auto before = NonZeroSectors(image);
  const CommandResult r = Quelm(image, "", "--retarget=615/4/17");
  EXPECT_EQ(65, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("cannot be moved to 615/4/17")) << r.err;
  EXPECT_TRUE(before == NonZeroSectors(image));
}

// The footer's geometry is what 86Box and PCem read the tables with; the
// move would leave it behind.
TEST(Retarget, AVhdWhoseFooterNamesAnotherGeometryIsRefused) {
  ScopedTempDir dir;
  const fs::path image = dir / "disk.vhd";
  ASSERT_EQ(0, Quelm(image, ",chs=615/4/17,create=vhd", "1 /PRI:5").status);
  const std::string before = FileBytes(image);
  const CommandResult r = Quelm(image, "", "--retarget=600/4/17");
  EXPECT_EQ(65, r.status);
  EXPECT_NE(std::string::npos, r.err.find("Its geometry is recorded in the VHD footer as 615/4/17")) << r.err;
  EXPECT_EQ(before, FileBytes(image));
}

TEST(Retarget, DryRunAndBackupGoThroughTheSafetyNet) {
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{1024} * 16 * 63 * kSectorSize);
  ASSERT_EQ(0, Quelm(image, ",chs=615/4/17", "1 /PRI:10").status);
  const auto before = NonZeroSectors(image);
  const CommandResult dry = Quelm(image, "", "--retarget=1024/16/63 --dry-run --verbose");
  EXPECT_EQ(0, dry.status) << dry.err;
  EXPECT_NE(std::string::npos, dry.out.find("/disk.img\"): 1 table changed\n")) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("disk 1 sector 0 (C/H/S 0/0/1): master boot record"))
      << dry.out;
  EXPECT_TRUE(before == NonZeroSectors(image));

  const fs::path backup = dir / "before.bak";
  ASSERT_EQ(
      0, Quelm(image, "", "--retarget=1024/16/63 --backup=" + ShellQuoted(backup.string())).status);
  EXPECT_FALSE(before == NonZeroSectors(image));
  const CommandResult restore =
      RunCommand(QuelmCommand("--restore=" + ShellQuoted(backup.string())));
  EXPECT_EQ(0, restore.status) << restore.err;
  EXPECT_TRUE(before == NonZeroSectors(image));
}

TEST(Retarget, TakesOneDiskAndNoGeometryBesideIt) {
  ScopedTempDir dir;
  const fs::path image = dir / "disk.img";
  MakeBlankImage(image, uint64_t{615} * 4 * 17 * kSectorSize);
  const std::string disk = "--disk=" + ShellQuoted(image.string());
  const struct {
    std::string arguments;
    const char* sentence;
  } cases[] = {
      {disk + " " + disk + "2 --retarget=615/4/17", "give exactly one --disk"},
      {disk + ",chs=615/4/17 --retarget=615/4/17", "chs= and create do not go with it"},
      {disk + " --retarget=615/4/17 --check", "do not go with it"},
      {disk + " --retarget=615/4/17 1 /PRI:5", "no program arguments but /STATUS"},
      {disk + " --retarget=615/4/64", "is not a geometry"},
      {disk + " --retarget=1024/16/63", "needs"},
  };
  for (const auto& c : cases) {
    const CommandResult r = RunCommand(QuelmCommand(c.arguments));
    EXPECT_EQ(64, r.status) << c.arguments << "\n" << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.sentence)) << r.err;
  }
}

}  // namespace
}  // namespace quelm
