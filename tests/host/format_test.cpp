// --format on the real binary: every DOS partition and logical drive the
// run makes gets a FAT file system whose boot sector agrees with the table
// and the geometry, that fsck.fat finds clean, that mtools and DOSBox can
// use, and that the program then shows; nothing else is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include "host/format/fat_format.h"
#include "host/machine/host_disks.h"
#include "tests/host/layout_session.h"

namespace quelm {
namespace {

using namespace layout_session;

bool HaveFatTools() { return HasProgram("mkfs.fat") || access("/usr/sbin/mkfs.fat", X_OK) == 0; }

std::string Offset(const Volume& v) { return std::to_string(v.first * 512); }

// fsck.fat has no offset: the volume is checked in a copy of its own.
CommandResult CheckVolume(const ScopedTempDir& dir, const std::string& image, const Volume& v) {
  const std::string copy = (dir / "volume").string();
  RunCommand("dd if=" + ShellQuoted(image) + " of=" + ShellQuoted(copy) + " bs=512 skip=" +
             std::to_string(v.first) + " count=" + std::to_string(v.count) + " conv=sparse");
  const std::string fsck = access("/usr/sbin/fsck.fat", X_OK) == 0 ? "/usr/sbin/fsck.fat" : "fsck.fat";
  return RunCommand(fsck + " -n " + ShellQuoted(copy));
}

// The boot sector of `v` says what the table and the geometry say.
void ExpectBootSector(const std::string& image, const Volume& v, const Geometry& g,
                      const std::string& label) {
  const std::string boot = SectorOf(image, static_cast<uint32_t>(v.first));
  EXPECT_EQ(512, Le16(boot, 11));
  EXPECT_EQ(0xF8, static_cast<uint8_t>(boot[21])) << "media descriptor";
  EXPECT_EQ(g.sectors, Le16(boot, 24)) << "sectors per track";
  EXPECT_EQ(g.heads, Le16(boot, 26)) << "heads";
  EXPECT_EQ(v.relative, Le32(boot, 28)) << "hidden sectors";
  const uint32_t total = Le16(boot, 19) != 0 ? Le16(boot, 19) : Le32(boot, 32);
  EXPECT_EQ(v.count, total) << "total sectors";
  EXPECT_EQ(v.systemId == 0x01 ? "FAT12   " : "FAT16   ", boot.substr(54, 8)) << "FAT type";
  EXPECT_EQ(label, boot.substr(43, 11)) << "label";
}

// A layer between the formatting and the disks that notes each write (its
// sector and whether it was all zeros) and each barrier.
class NotingDisks : public FixedDiskBios {
 public:
  explicit NotingDisks(HostDisks& disks) : disks_(disks) {}
  struct Event {
    bool barrier = false;
    uint64_t lba = 0;
    bool zeros = false;
  };
  std::vector<Event> events;

  bool GetDriveParameters(uint8_t drive, DiskRegisters* out) override {
    return disks_.GetDriveParameters(drive, out);
  }
  bool ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) override {
    return disks_.ReadSectors(at, count, buffer);
  }
  bool WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) override {
    const uint64_t cylinder = static_cast<uint64_t>(at.cl & 0xC0) << 2 | at.ch;
    const uint64_t lba = (cylinder * 4 + at.dh) * 17 + (at.cl & 0x3F) - 1;
    events.push_back({false, lba, std::all_of(buffer, buffer + 512, [](uint8_t b) { return !b; })});
    return disks_.WriteSectors(at, count, buffer);
  }
  bool VerifySectors(const DiskRegisters& at, uint8_t count) override {
    return disks_.VerifySectors(at, count);
  }
  bool FlushDrive(uint8_t drive) override {
    events.push_back({true, 0, false});
    return disks_.FlushDrive(drive);
  }

 private:
  HostDisks& disks_;
};

// Over a whole old file system (here one the track test never touched),
// the old boot sector is made blank and flushed first, then the tables and
// the root directory are written and flushed, and the new boot sector
// comes last: at no moment does a boot sector stand over tables that are
// not its own.
TEST(Format, AnOldBootSectorGoesFirstAndTheNewOneLast) {
  if (!HaveFatTools()) GTEST_SKIP() << "dosfstools missing";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  const std::string image = ImagePath(dir, "d", 0);
  ASSERT_EQ(0, ApplyLayout(disks, "disk 1\nprimary 5\n", " --format --label=OLD").status);
  const Volume v = DosVolumes(image).at(0);
  HostDisks host;
  HostError error;
  DiskSpec spec;
  spec.path = image;
  spec.geometryGiven = true;
  spec.geometry = {615, 4, 17};
  ASSERT_TRUE(host.Open({spec}, &error)) << error.message;
  NotingDisks noting(host);
  FormatTarget t;
  t.firstSector = v.first;
  t.sectorCount = static_cast<uint32_t>(v.count);
  t.hiddenSectors = static_cast<uint32_t>(v.first);
  t.systemId = v.systemId;
  t.heads = 4;
  t.sectorsPerTrack = 17;
  std::vector<std::string> problems;
  ASSERT_TRUE(FormatVolumes({t}, {FindMkfsFat(), "NEW"}, noting, host, &problems))
      << (problems.empty() ? "" : problems[0]);
  ASSERT_TRUE(host.FlushWritten(&problems));
  const std::vector<NotingDisks::Event>& e = noting.events;
  ASSERT_GE(e.size(), 5u);
  EXPECT_EQ(v.first, e[0].lba);
  EXPECT_TRUE(e[0].zeros) << "the old boot sector is made blank first";
  EXPECT_TRUE(e[1].barrier);
  EXPECT_EQ(v.first, e.back().lba) << "the new boot sector comes last";
  EXPECT_FALSE(e.back().zeros);
  EXPECT_TRUE(e[e.size() - 2].barrier);
  for (size_t i = 2; i + 2 < e.size(); ++i) EXPECT_NE(v.first, e[i].lba) << i;
  ExpectBootSector(image, v, k615x4x17, "NEW        ");
  const CommandResult fsck = CheckVolume(dir, image, v);
  EXPECT_EQ(0, fsck.status) << fsck.out << fsck.err;
}

const char kDrives[] =
    "disk 1\nprimary 100 active\nextended max\nlogical 10\nlogical 20\nlogical 30%\n"
    "logical max\n";

TEST(Format, EveryNewDriveIsCleanUsableAndAgreesWithTheTable) {
  if (!HaveFatTools() || !HasProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k1024x16x63});
  const std::string image = ImagePath(dir, "d", 0);
  const CommandResult r = ApplyLayout(disks, kDrives, " --format --label=work");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  const std::vector<Volume> volumes = DosVolumes(image);
  ASSERT_EQ(5u, volumes.size());
  // 06h for the primary partition, 01h, 04h, 06h, 06h for the drives.
  const uint8_t ids[] = {0x06, 0x01, 0x04, 0x06, 0x06};
  std::ofstream(dir / "hello.txt") << "hello from the host\n";
  for (size_t i = 0; i < volumes.size(); ++i) {
    const Volume& v = volumes[i];
    SCOPED_TRACE("volume at sector " + std::to_string(v.first));
    EXPECT_EQ(ids[i], v.systemId);
    EXPECT_EQ(63u, v.relative);  // the primary from the disk's start, a drive from its record
    ExpectBootSector(image, v, k1024x16x63, "WORK       ");
    const CommandResult fresh = CheckVolume(dir, image, v);
    EXPECT_EQ(0, fresh.status) << fresh.out << fresh.err;
    const std::string at = " -i " + ShellQuoted(image) + "@@" + Offset(v);
    ASSERT_EQ(0, RunCommand("mcopy" + at + " " + ShellQuoted((dir / "hello.txt").string()) +
                            " ::HELLO.TXT")
                     .status);
    EXPECT_EQ("hello from the host\n", RunCommand("mtype" + at + " ::HELLO.TXT").out);
    const CommandResult used = CheckVolume(dir, image, v);
    EXPECT_EQ(0, used.status) << used.out << used.err;
  }
  // The program reads the new file systems: labels and types on the
  // display screen, letters in the status report.
  std::ofstream(dir / "keys") << "4{Enter}{Enter}";
  Quelm(disks + " --keys=" + ShellQuoted((dir / "keys").string()) + " --screen-log=" +
        ShellQuoted((dir / "log").string()));
  const std::string log = FileBytes(dir / "log");
  EXPECT_NE(std::string::npos, log.find("PRI DOS   WORK           100   FAT16")) << log;
  EXPECT_NE(std::string::npos, log.find("D:  WORK             10  FAT12")) << log;
  EXPECT_NE(std::string::npos, log.find("E:  WORK             20  FAT16")) << log;
  const CommandResult status = Quelm(disks + " /STATUS");
  EXPECT_NE(std::string::npos, status.out.find("          G:")) << status.out;
}

TEST(Format, DosBoxListsAFileOnDriveC) {
  if (!HaveFatTools() || !HasProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  if (!HasProgram("dosbox")) GTEST_SKIP() << "DOSBox is not installed";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k1024x16x63});
  const std::string image = ImagePath(dir, "d", 0);
  ASSERT_EQ(0, ApplyLayout(disks, kDrives, " --format --label=work").status);
  std::ofstream(dir / "readme.txt") << "made by quelm\n";
  ASSERT_EQ(0, RunCommand("mcopy -i " + ShellQuoted(image) + "@@" + Offset(DosVolumes(image)[0]) +
                          " " + ShellQuoted((dir / "readme.txt").string()) + " ::README.TXT")
                   .status);
  std::filesystem::create_directory(dir / "out");
  std::ofstream(dir / "dosbox.conf")
      << "[sdl]\noutput=surface\n[autoexec]\nmount d " << (dir / "out").string() << "\n"
      << "imgmount c " << image << " -t hdd -fs fat -size 512,63,16,1024\n"
      << "dir c: > d:\\dir.txt\nexit\n";
  const CommandResult box =
      RunCommand("SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 dosbox -conf " +
                 ShellQuoted((dir / "dosbox.conf").string()) + " -noconsole");
  const std::string listing = FileBytes(dir / "out" / "DIR.TXT") + FileBytes(dir / "out" / "dir.txt");
  if (listing.empty()) GTEST_SKIP() << "DOSBox did not run here: " << box.out << box.err;
  EXPECT_NE(std::string::npos, listing.find("README   TXT")) << listing;
}

// The screens and the switches format what they made, at the end of the run.
TEST(Format, TheMenusAndTheSwitchesFormatWhatTheyMade) {
  if (!HaveFatTools()) GTEST_SKIP() << "dosfstools missing";
  ScopedTempDir dir;
  const std::string menus = MakeDisks(dir, "menus", {k615x4x17});
  std::ofstream(dir / "keys") << "{Enter}{Enter}{Enter}x";  // the maximum, active: restart
  ASSERT_EQ(0, Quelm(menus + " --format --keys=" + ShellQuoted((dir / "keys").string())).status);
  const std::string menusImage = ImagePath(dir, "menus", 0);
  ASSERT_EQ(1u, DosVolumes(menusImage).size());
  ExpectBootSector(menusImage, DosVolumes(menusImage)[0], k615x4x17, "NO NAME    ");
  EXPECT_EQ(0, CheckVolume(dir, menusImage, DosVolumes(menusImage)[0]).status);

  const std::string switches = MakeDisks(dir, "switches", {k615x4x17});
  const CommandResult r = Quelm(switches + " --format --label=Sw_1 /PRI:5 /EXT:15 /LOG:5 1");
  ASSERT_EQ(0, r.status) << r.err;
  const std::string image = ImagePath(dir, "switches", 0);
  ASSERT_EQ(2u, DosVolumes(image).size());
  for (const Volume& v : DosVolumes(image)) {
    ExpectBootSector(image, v, k615x4x17, "SW_1       ");
    EXPECT_EQ(17u, v.relative);
    EXPECT_EQ(0, CheckVolume(dir, image, v).status);
  }
}

// A partition that was there keeps every byte; only the new drive is
// formatted.
TEST(Format, LeavesTheOtherPartitionsAlone) {
  if (!HaveFatTools() || !HasProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  const std::string image = ImagePath(dir, "d", 0);
  ASSERT_EQ(0, ApplyLayout(disks, "disk 1\nprimary 10 active\n", " --format --label=old").status);
  std::ofstream(dir / "keep.txt") << "keep me\n";
  ASSERT_EQ(0, RunCommand("mcopy -i " + ShellQuoted(image) + "@@" + std::to_string(17 * 512) + " " +
                          ShellQuoted((dir / "keep.txt").string()) + " ::KEEP.TXT")
                   .status);
  const std::string before = FileBytes(image).substr(17 * 512, 20519 * 512);
  ASSERT_EQ(0, ApplyLayout(disks, "disk 1\nextended max\nlogical max\n", " --format --label=new")
                   .status);
  EXPECT_TRUE(before == FileBytes(image).substr(17 * 512, 20519 * 512));
  const std::vector<Volume> volumes = DosVolumes(image);
  ASSERT_EQ(2u, volumes.size());
  ExpectBootSector(image, volumes[0], k615x4x17, "OLD        ");
  ExpectBootSector(image, volumes[1], k615x4x17, "NEW        ");
}

TEST(Format, AFailedMkfsFatIsReportedAndTheOthersAreFormatted) {
  if (!HaveFatTools()) GTEST_SKIP() << "dosfstools missing";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  const std::string image = ImagePath(dir, "d", 0);
  // One cylinder less its boot record's track: 51 sectors, too few for FAT12.
  const CommandResult r =
      ApplyLayout(disks, "disk 1\nprimary 10\nextended max\nlogical 1cyl\nlogical max\n", " --format");
  EXPECT_EQ(74, r.status);
  EXPECT_EQ("quelm: the logical drive of disk 1 at sector 20553 could not be formatted: mkfs.fat "
            "exited with status 1 (mkfs.fat: Too few blocks for viable filesystem).\n",
            r.err);
  const std::vector<Volume> volumes = DosVolumes(image);
  ASSERT_EQ(3u, volumes.size());
  EXPECT_EQ(0, CheckVolume(dir, image, volumes[0]).status);
  EXPECT_EQ(0, CheckVolume(dir, image, volumes[2]).status);
}

// Without mkfs.fat nothing is written at all. The program is hidden in a
// mount namespace of the test's own, which needs root.
TEST(Format, WithoutMkfsFatNothingIsWritten) {
  if (geteuid() != 0 || !HasProgram("unshare")) GTEST_SKIP() << "needs root and unshare";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  std::string hide;
  for (const char* path : {"/usr/sbin/mkfs.fat", "/sbin/mkfs.fat", "/usr/bin/mkfs.fat", "/bin/mkfs.fat"})
    if (access(path, F_OK) == 0) hide += std::string("mount --bind /dev/null ") + path + " && ";
  std::ofstream(dir / "l") << "disk 1\nprimary max active\n";
  const CommandResult r = RunCommand(
      "unshare -m sh -c " +
      ShellQuoted(hide + "exec " + QuelmCommand(disks + " --format --layout=" +
                                                ShellQuoted((dir / "l").string()))));
  if (r.status != 69 && r.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(69, r.status);
  EXPECT_EQ("quelm: --format needs mkfs.fat, which is not installed: install the package "
            "dosfstools. Nothing was written.\n",
            r.err);
  EXPECT_TRUE(NonZeroSectors(ImagePath(dir, "d", 0)).empty());
}

}  // namespace
}  // namespace quelm
