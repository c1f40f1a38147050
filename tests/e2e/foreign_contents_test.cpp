// The real binary on disks that hold something other than a DOS table,
// each made by its own tool (mkfs.fat without a table, sgdisk, xorriso,
// fdisk's Sun and SGI labels, an Atari root sector, mkfs.ext4), crossed
// with every change a user can ask for: the switches, /MBR and key scripts
// of the screens. Every run leaves the image byte for byte as it was, and
// ends as the README says; with --wipe the run makes exactly its new table
// and wipes exactly the signatures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/foreign_labels.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr char kIsohybridMbr[] = "/usr/lib/ISOLINUX/isohdpfx.bin";

struct ForeignImage {
  const char* name;
  const char* script;  // makes d.img in the current directory
  const char* holds;   // what the sentences name
  const char* needs;   // a program it needs, or nullptr
};

const ForeignImage kImages[] = {
    {"mkfs.fat superfloppy", "truncate -s 16M d.img && mkfs.fat -F 16 d.img", "a FAT16 file system",
     nullptr},
    {"sgdisk GPT", "truncate -s 8M d.img && sgdisk -n1:2048:+2M -t1:0700 -n2:0:+2M d.img",
     "a GPT partition table", "sgdisk"},
    {"sgdisk hybrid",
     "truncate -s 8M d.img && sgdisk -n1:2048:+2M -t1:0700 -n2:0:+2M -t2:0700 "
     "-n3:0:+2M -t3:8300 d.img && sgdisk -h 1:2 d.img",
     "a GPT partition table with a hybrid MBR", "sgdisk"},
    {"xorriso isohybrid",
     "mkdir -p t/b && cp /usr/lib/ISOLINUX/isolinux.bin t/b/ && head -c 3000000 /dev/urandom "
     "> t/data && xorriso -as mkisofs -quiet -o d.img -isohybrid-mbr "
     "/usr/lib/ISOLINUX/isohdpfx.bin -b b/isolinux.bin -c b/boot.cat -no-emul-boot "
     "-boot-load-size 4 -boot-info-table t",
     "an isohybrid ISO 9660 image", "isohybrid"},
    {"fdisk Sun label", "truncate -s 8M d.img && printf 's\\nn\\n1\\n\\n+2M\\nw\\n' | fdisk d.img",
     "a Sun disk label", nullptr},
    {"fdisk SGI label", "truncate -s 8M d.img && printf 'G\\nw\\n' | fdisk d.img",
     "an SGI disk label", nullptr},
    {"Atari root sector", "truncate -s 8M d.img", "an Atari partition table", nullptr},
    {"BSD disklabel", "truncate -s 8M d.img", "a BSD disk label", nullptr},
    {"mkfs.ext4 on the whole disk", "truncate -s 8M d.img && mkfs.ext4 -q d.img",
     "an ext4 file system", "mkfs.ext4"},
};

bool Available(const ForeignImage& image) {
  if (image.needs == nullptr) return true;
  if (std::string(image.needs) == "isohybrid") return std::filesystem::exists(kIsohybridMbr);
  return HasProgram(image.needs);
}

// Makes the image in `dir`; its path.
std::filesystem::path Make(const ScopedTempDir& dir, const ForeignImage& image) {
  const CommandResult made = RunCommand("cd " + ShellQuoted(dir.path().string()) + " && (" +
                                        image.script + ") >/dev/null 2>&1");
  EXPECT_EQ(0, made.status) << image.name << made.err;
  const auto path = dir / "d.img";
  if (std::string(image.name) == "Atari root sector")
    EXPECT_TRUE(labels::WriteAtariRootSector(path, 16384));
  if (std::string(image.name) == "BSD disklabel")
    EXPECT_TRUE(labels::WriteBsdLabel(path, 0, 16384));
  return path;
}

std::string KeysFile(const ScopedTempDir& dir, const std::string& name, const std::string& keys) {
  const auto path = dir / name;
  std::ofstream(path) << keys;
  return ShellQuoted(path.string());
}

struct Change {
  const char* name;
  const char* arguments;  // after --disk; {KEYS} stands for --keys=FILE and a screen log
  const char* keys;
  int status;
  bool refusalNamed;  // "disk 1 (...) was not changed. Disk protected: it holds ..."
  bool screenNames;   // the screen log holds the sentence
};

// Each key script ends with enough Esc for every screen to be left, so the
// run ends at the main menu whatever the disk shows.
const Change kChanges[] = {
    {"status", "/STATUS", "", 0, false, false},
    {"/PRI", "1 /PRI:5", "", 65, true, false},
    {"/EXT", "1 /EXT:5", "", 65, true, false},
    {"/LOG", "1 /LOG:5", "", 65, true, false},
    {"/PRI /EXT /LOG", "1 /PRI:5 /EXT:5 /LOG:2 /Q", "", 65, true, false},
    {"/MBR", "/MBR", "", 65, true, false},
    {"/MBR with /PRI", "/MBR 1 /PRI:5", "", 65, true, false},
    {"screens: create primary", "{KEYS}", "1{Enter}1{Enter}Y{Enter}{Esc}{Esc}{Esc}{Esc}{Esc}", 0,
     false, true},
    {"screens: create extended", "{KEYS}", "1{Enter}2{Enter}{Enter}{Esc}{Esc}{Esc}{Esc}{Esc}", 0,
     false, true},
    {"screens: create logical", "{KEYS}", "1{Enter}3{Enter}{Enter}{Esc}{Esc}{Esc}{Esc}{Esc}", 0,
     false, true},
    {"screens: set active", "{KEYS}", "2{Enter}1{Enter}{Esc}{Esc}{Esc}{Esc}", 0, false, false},
    {"screens: delete primary", "{KEYS}", "3{Enter}1{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}{Esc}", 0,
     false, false},
    {"screens: delete non-DOS", "{KEYS}", "3{Enter}4{Enter}1{Enter}Y{Enter}{Esc}{Esc}{Esc}{Esc}", 0,
     false, false},
    {"screens: display", "{KEYS}", "4{Enter}{Esc}{Esc}{Esc}{Esc}", 0, false, true},
};

TEST(ForeignContents, NoChangeAUserCanAskForTouchesTheDisk) {
  for (const ForeignImage& image : kImages) {
    if (!Available(image)) {
      std::printf("skipped %s: %s is not installed\n", image.name, image.needs);
      continue;
    }
    SCOPED_TRACE(image.name);
    ScopedTempDir dir;
    const auto path = Make(dir, image);
    const std::string before = FileBytes(path);
    ASSERT_FALSE(before.empty());
    const std::string sentence = std::string("Disk protected: it holds ") + image.holds + ".";
    for (const Change& c : kChanges) {
      SCOPED_TRACE(c.name);
      std::string arguments = c.arguments;
      const auto log = dir / "screens.txt";
      std::filesystem::remove(log);
      if (arguments == "{KEYS}")
        arguments = "--keys=" + KeysFile(dir, "k.keys", c.keys) +
                    " --screen-log=" + ShellQuoted(log.string());
      const CommandResult r =
          RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) + " " + arguments));
      EXPECT_EQ(c.status, r.status) << r.err;
      EXPECT_TRUE(FileBytes(path) == before) << "the image changed";
      if (c.refusalNamed) {
        EXPECT_NE(std::string::npos,
                  r.err.find("quelm: disk 1 (" + path.string() + ") was not changed. " + sentence))
            << r.err;
      }
      if (std::string(c.name) == "status") {
        EXPECT_NE(std::string::npos,
                  r.err.find("disk 1 (" + path.string() + ") holds " + image.holds))
            << r.err;
      }
      if (c.screenNames) EXPECT_NE(std::string::npos, FileBytes(log).find(sentence));
    }
    const CommandResult json =
        RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) + " --json /STATUS"));
    EXPECT_EQ(0, json.status) << json.err;
    EXPECT_NE(std::string::npos, json.out.find("\"foreign-contents\"")) << json.out;
    const nlohmann::json report = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << json.out;
    EXPECT_EQ("foreign-contents", report["disks"][0]["protection"]["code"]);
    if (std::string(image.name) == "mkfs.fat superfloppy")
      EXPECT_EQ(nlohmann::json::parse(R"({"partitionTable": null, "signatures": ["vfat"]})"),
                report["disks"][0]["contents"]);
    const CommandResult check =
        RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) + " --check"));
    EXPECT_EQ(1, check.status) << check.err;
    EXPECT_NE(std::string::npos, check.out.find("warning: " + sentence)) << check.out;
  }
}

// A DOS table whose partition holds a FAT file system is no foreign disk:
// the same switches change it, and the file system stays.
TEST(ForeignContents, ADosTableWithFileSystemsInsideIsChanged) {
  ScopedTempDir dir;
  const auto path = dir / "d.img";
  ASSERT_EQ(0, RunCommand("cd " + ShellQuoted(dir.path().string()) +
                          " && truncate -s 32M d.img && echo 'start=63,size=20097,type=6' | "
                          "sfdisk -q d.img && mkfs.fat -F 16 --offset=63 d.img 10048 >/dev/null")
                   .status);
  const std::string fat = SectorOf(path, 63);
  const CommandResult r =
      RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) + " 1 /EXT:5"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(fat, SectorOf(path, 63));
  EXPECT_NE(std::string::npos, SfdiskLayout(path).find(" 5\n")) << SfdiskLayout(path);
}

// --wipe: the disk is read as empty, the signatures are zeroed and the new
// table is the one the same run makes on a blank image of the same size;
// every other sector the run changed is one a blank disk's run changes too.
// With --dry-run nothing is written.
TEST(ForeignContents, WipeReplacesWhatTheDiskHolds) {
  for (const ForeignImage& image : kImages) {
    if (!Available(image)) continue;
    SCOPED_TRACE(image.name);
    ScopedTempDir dir;
    const auto path = Make(dir, image);
    const std::string before = FileBytes(path);
    const std::string disk = "--disk=" + ShellQuoted(path.string());
    const CommandResult dry = RunCommand(QuelmCommand(disk + " --wipe --dry-run 1 /PRI:5"));
    EXPECT_EQ(0, dry.status) << dry.err;
    EXPECT_TRUE(FileBytes(path) == before) << "a dry run wrote";

    const auto blank = dir / "blank.img";
    MakeBlankImage(blank, before.size());
    ASSERT_EQ(
        0, RunCommand(QuelmCommand("--disk=" + ShellQuoted(blank.string()) + " 1 /PRI:5")).status);
    const std::string fresh = FileBytes(blank);
    const CommandResult r = RunCommand(QuelmCommand(disk + " --wipe 1 /PRI:5"));
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("quelm: disk 1 (" + path.string() + "): the signatures of " + image.holds +
                  " were wiped (--wipe).\n",
              r.err);
    const std::string after = FileBytes(path);
    ASSERT_EQ(before.size(), after.size());
    int wiped = 0;  // sectors only the wipe changed
    for (size_t s = 0; s < after.size() / 512; ++s) {
      const std::string was = before.substr(s * 512, 512), now = after.substr(s * 512, 512);
      if (was == now) continue;
      std::string expected = fresh.substr(s * 512, 512);
      // The disk signature and the two bytes after it stay the disk's.
      if (s == 0) expected.replace(440, 6, was.substr(440, 6));
      if (now == expected) continue;
      bool onlyZeroed = true;
      for (size_t i = 0; i < 512; ++i) onlyZeroed = onlyZeroed && (now[i] == was[i] || now[i] == 0);
      EXPECT_TRUE(onlyZeroed) << "sector " << s << " changed beyond a wipe";
      ++wiped;
    }
    if (std::string(image.name) == "mkfs.ext4 on the whole disk") EXPECT_EQ(1, wiped);
    const CommandResult blkid = RunCommand("blkid -p -o export " + ShellQuoted(path.string()));
    EXPECT_NE(std::string::npos, blkid.out.find("PTTYPE=dos")) << blkid.out;
    EXPECT_EQ(std::string::npos, blkid.out.find("\nTYPE=")) << blkid.out;
  }
}

// The wipe's sectors are backed up like the run's own: a restore brings
// back the hybrid disk whole, its backup GPT header at the disk's last
// sector (past the BIOS geometry) included.
TEST(ForeignContents, ABackupOfAWipeRestoresTheDisk) {
  const ForeignImage& hybrid = kImages[2];
  if (!Available(hybrid)) GTEST_SKIP() << "sgdisk is not installed";
  ScopedTempDir dir;
  const auto path = Make(dir, hybrid);
  const std::string before = FileBytes(path);
  const auto backup = dir / "b.bak";
  const CommandResult r =
      RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) +
                              " --wipe --backup=" + ShellQuoted(backup.string()) + " 1 /PRI:3"));
  ASSERT_EQ(0, r.status) << r.err;
  ASSERT_FALSE(FileBytes(path) == before);
  const CommandResult restored =
      RunCommand(QuelmCommand("--restore=" + ShellQuoted(backup.string())));
  EXPECT_EQ(0, restored.status) << restored.err;
  EXPECT_TRUE(FileBytes(path) == before) << restored.out;
}

// A table that points past the end of its image: /STATUS, --json and
// --check name it with one sentence and end with 74, and no writer, /MBR
// included, writes to the disk.
TEST(ForeignContents, ATablePastTheEndIsSaidAlikeAndNeverWritten) {
  ScopedTempDir dir;
  const auto path = dir / "p.img";
  ASSERT_EQ(0, RunCommand("truncate -s 64M " + ShellQuoted(path.string()) +
                          " && echo 'start=2048,size=120000,type=6' | sfdisk -q " +
                          ShellQuoted(path.string()) + " && truncate -s 16M " +
                          ShellQuoted(path.string()))
                   .status);
  const std::string before = FileBytes(path);
  const std::string sentence = "quelm: \"" + path.string() +
                               "\": its partition table points past the end of the image, to "
                               "sector 122047; the image has 32768 sectors.\n";
  const std::string disk = "--disk=" + ShellQuoted(path.string()) + " ";
  for (const char* arguments : {"/STATUS", "--json /STATUS", "--check"}) {
    SCOPED_TRACE(arguments);
    const CommandResult r = RunCommand(QuelmCommand(disk + arguments));
    EXPECT_EQ(74, r.status);
    EXPECT_EQ(sentence, r.err);
  }
  const CommandResult check = RunCommand(QuelmCommand(disk + "--check"));
  EXPECT_NE(std::string::npos,
            check.out.find("error: Its partition table points past the end of the image, to "
                           "sector 122047; the image has 32768 sectors"))
      << check.out;
  EXPECT_EQ(std::string::npos, check.out.find("could not be read")) << check.out;
  for (const char* arguments : {"/MBR", "1 /LOG:2", "1 /EXT:2", "--wipe /MBR"}) {
    SCOPED_TRACE(arguments);
    const CommandResult r = RunCommand(QuelmCommand(disk + arguments));
    EXPECT_EQ(74, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(sentence)) << r.err;
    EXPECT_TRUE(FileBytes(path) == before) << "the image changed";
  }
}

// Bytes 440-445 (the disk signature Linux names the partitions by, and the
// two after it) stay as the disk holds them through every writer of the
// master boot record, so sfdisk's label-id survives.
TEST(ForeignContents, TheDiskSignatureSurvivesEveryMasterBootRecordWrite) {
  struct Case {
    const char* name;
    const char* made;  // sfdisk's input
    const char* arguments;
  };
  const Case kCases[] = {
      {"/MBR over another tool's boot code", "label-id: 0x1234abcd\nstart=2048,size=4096,type=83\n",
       "/MBR"},
      {"a new partition in the table", "label-id: 0x1234abcd\nstart=2048,size=4096,type=83\n",
       "1 /PRI:3"},
      {"a new extended partition", "label-id: 0x1234abcd\nstart=63,size=4000,type=6\n", "1 /EXT:3"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const auto path = dir / "s.img";
    MakeBlankImage(path, 16 * 1024 * 1024);
    ASSERT_EQ(0, RunCommand("sfdisk -q " + ShellQuoted(path.string()), c.made).status);
    const std::string before = SectorOf(path, 0);
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + ShellQuoted(path.string()) + " " + c.arguments));
    EXPECT_EQ(0, r.status) << r.err;
    const std::string after = SectorOf(path, 0);
    EXPECT_NE(before, after) << "nothing was written";
    EXPECT_EQ(before.substr(440, 6), after.substr(440, 6));
    EXPECT_NE(std::string::npos,
              RunCommand("sfdisk --dump " + ShellQuoted(path.string())).out.find("0x1234abcd"));
  }
}

// A block device of 4096-byte logical sectors is refused before anything of
// it is read as a sector, and the file behind it stays as it was.
TEST(ForeignContents, A4096ByteSectorDeviceIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "loop devices need root";
  ScopedTempDir dir;
  const auto path = dir / "k.img";
  ASSERT_EQ(0, RunCommand("truncate -s 16M " + ShellQuoted(path.string()) +
                          " && echo 'start=256,size=1024,type=6' | sfdisk -q " +
                          ShellQuoted(path.string()))
                   .status);
  const CommandResult attach =
      RunCommand("losetup -f --show -b 4096 " + ShellQuoted(path.string()) + " 2>&1");
  std::string device = attach.out;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  if (attach.status != 0 || device.rfind("/dev/", 0) != 0)
    GTEST_SKIP() << "no loop device of 4096-byte sectors here: " << attach.out;
  const std::string before = FileBytes(path);
  for (const char* arguments : {"/STATUS", "1 /LOG:1", "/MBR", "--check"}) {
    SCOPED_TRACE(arguments);
    const CommandResult r = RunCommand(QuelmCommand("--disk=" + device + " " + arguments));
    EXPECT_EQ(66, r.status) << r.err;
    EXPECT_EQ("quelm: \"" + device +
                  "\" has logical sectors of 4096 bytes; QUELM reads and writes disks of "
                  "512-byte sectors only.\n",
              r.err);
  }
  RunCommand("losetup -d " + device);
  EXPECT_TRUE(FileBytes(path) == before);
}

}  // namespace
}  // namespace quelm
