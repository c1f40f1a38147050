// The real binary's host command line: help, version, the refusals with
// their exit codes, images made and held, and the locks that keep two users
// (another quelm, QEMU) off one image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/test_support.h"

namespace quelm {
namespace {

// Whether some process holds a lock on the file (QEMU, another quelm).
bool IsLocked(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool locked = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return locked;
}

bool WaitFor(const std::function<bool()>& condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class HostCli : public ::testing::Test {
 protected:
  std::string At(const std::string& name) { return (dir / name).string(); }
  ScopedTempDir dir;
};

TEST_F(HostCli, HelpListsEveryHostOptionAndExitsZero) {
  const CommandResult r = RunCommand(QuelmCommand("--help"));
  EXPECT_EQ(0, r.status);
  for (const char* word : {"--disk=PATH[,chs=C/H/S][,size=SIZE][,create[=vhd|vhd-dynamic]]",
                           "--keys=FILE", "--screen-log=FILE", "--boot-drive=LETTER",
                           "--color[=WHEN]", "--help", "--version", "/?"}) {
    EXPECT_NE(std::string::npos, r.out.find(word)) << word;
  }
  EXPECT_EQ("", r.err);
}

// The program's own switches follow the host options, one line each.
TEST_F(HostCli, HelpListsTheProgramSwitchesAfterTheHostOptions) {
  const CommandResult r = RunCommand(QuelmCommand("--help"));
  ASSERT_EQ(0, r.status);
  const size_t hostEnd = r.out.find("\n  --version");
  ASSERT_NE(std::string::npos, hostEnd);
  for (const char* sw :
       {"/PRI:SIZE", "/EXT:SIZE", "/LOG:SIZE", "/Q ", "/STATUS ", "/MBR ", "/? "}) {
    const size_t at = r.out.find("\n  " + std::string(sw));
    EXPECT_NE(std::string::npos, at) << sw;
    EXPECT_GT(at, hostEnd) << sw;
    EXPECT_EQ(std::string::npos, r.out.find("\n  " + std::string(sw), at + 1)) << sw;
  }
}

// Without a disk there is nothing to report on: a usage error, never an
// empty report that reads as "no problems".
TEST_F(HostCli, CheckAndJsonWithoutADiskAreRefused) {
  struct Case {
    const char* args;
    const char* err;
  } const kCases[] = {
      {"--check", "quelm: --check needs a --disk.\n"},
      {"--json /STATUS", "quelm: --json needs a --disk.\n"},
      {"--check --json", "quelm: --json needs a --disk.\n"},
      {"--dump-layout", "quelm: --dump-layout needs a --disk.\n"},
  };
  for (const Case& c : kCases) {
    const CommandResult r = RunCommand(QuelmCommand(c.args));
    EXPECT_EQ(64, r.status) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
}

// size= gives create the geometry a BIOS gives that size: 63 sectors, the
// fewest of 16, 32, 64, 128 or 255 heads that reach it in 1024 cylinders,
// whole cylinders rounded down; M and G are 2^20 and 2^30 bytes. chs= wins.
TEST_F(HostCli, SizeMakesTheImageOfTheGeometryABiosGivesThatSize) {
  struct Case {
    const char* suboptions;
    const char* geometry;
    uint64_t bytes;
    const char* source;
  } const kCases[] = {
      {"size=504M", "1024/16/63", 528482304ull, "from size=504M, the geometry a BIOS gives"},
      {"size=100m", "203/16/63", 203ull * 16 * 63 * 512, "from size=100m"},
      {"size=505M", "513/32/63", 513ull * 32 * 63 * 512, "from size=505M"},
      {"size=2G", "520/128/63", 520ull * 128 * 63 * 512, "from size=2G"},
      {"size=5G", "652/255/63", 652ull * 255 * 63 * 512, "from size=5G"},
      {"size=2G,chs=100/4/17", "100/4/17", 100ull * 4 * 17 * 512,
       "from chs=, which wins over size=2G"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.suboptions);
    const std::string path = At("new.img");
    std::filesystem::remove(path);
    const CommandResult r = RunCommand(
        QuelmCommand("--disk=" + path + "," + c.suboptions + ",create --verbose /STATUS"));
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_EQ(c.bytes, std::filesystem::file_size(path));
    EXPECT_NE(std::string::npos,
              r.err.find("quelm: disk 1 (" + path + "): geometry " + c.geometry + " (" +
                         std::to_string(c.bytes) + " bytes), " + c.source))
        << r.err;
  }
  struct Refused {
    const char* suboptions;
    const char* inErr;
  } const kRefused[] = {
      {"size=504,create", "size=504 is not a size"},
      {"size=0M,create", "size=0M is not a size"},
      {"size=1.5G,create", "is not a size"},
      {"size=8033M,create", "more than a BIOS reaches: at most 8032M (1024/255/63)"},
      {"size=504M", "give create too"},
      {"size=1M,size=2M,create", "gives size= twice"},
  };
  for (const Refused& c : kRefused) {
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + At("bad.img") + "," + c.suboptions + " /STATUS"));
    EXPECT_EQ(64, r.status) << c.suboptions;
    EXPECT_NE(std::string::npos, r.err.find(c.inErr)) << c.suboptions << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(At("bad.img"))) << c.suboptions;
  }
}

// A finding that one step fixes ends with that step, on the line and in the
// JSON document; the steps work when taken.
TEST_F(HostCli, CheckFindingsEndWithTheStepThatFixesThem) {
  if (!HasProgram("sfdisk") || !HasProgram("mkfs.fat"))
    GTEST_SKIP() << "sfdisk or mkfs.fat missing";
  const std::string image = At("d.img");
  ASSERT_EQ(0, RunCommand(QuelmCommand("--disk=" + image +
                                       ",chs=615/4/17,create --format 1 /PRI:10 /EXT:5 /LOG:5"))
                   .status);
  // Seen with 16 heads, the disk formatted for 4 is fixed by chs=.
  CommandResult r = RunCommand(QuelmCommand("--disk=" + image + ",chs=41/16/63 --check"));
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos,
            r.err.empty() ? r.out.find("formatted for 4 heads and 17 sectors per track, but the "
                                       "disk has 16 heads and 63 sectors per track")
                          : std::string::npos)
      << r.out << r.err;
  const std::string chsFix = "Fix: --disk=" + image + ",chs=615/4/17\n";
  size_t lines = 0;
  for (size_t at = r.out.find(chsFix); at != std::string::npos; at = r.out.find(chsFix, at + 1))
    ++lines;
  EXPECT_EQ(3u, lines) << r.out;  // the disk's geometry, and the BPB of both drives
  r = RunCommand(QuelmCommand("--disk=" + image + ",chs=615/4/17 --check"));
  EXPECT_EQ(0, r.status) << r.out;
  EXPECT_EQ("No problems found.\n", r.out);

  // No active partition, an LBA id on a FAT12 drive and no boot code: each
  // names its tool.
  ASSERT_EQ(
      0, RunCommand("printf '\\000' | dd of=" + image +
                    " bs=1 seek=446 conv=notrunc 2>/dev/null && printf '\\016' | dd of=" + image +
                    " bs=1 seek=450 conv=notrunc 2>/dev/null && dd if=/dev/zero of=" + image +
                    " bs=440 count=1 conv=notrunc 2>/dev/null")
             .status);
  const std::string disk = "--disk=" + image + ",chs=615/4/17";
  r = RunCommand(QuelmCommand(disk + " --check"));
  EXPECT_EQ(1, r.status);
  for (const std::string fix :
       {"Fix: sfdisk --activate " + image + " 1\n", "Fix: sfdisk --part-type " + image + " 1 1\n",
        "Fix: quelm --disk=" + image + " /MBR\n"})
    EXPECT_NE(std::string::npos, r.out.find(fix)) << fix << "\n" << r.out;
  const CommandResult json = RunCommand(QuelmCommand(disk + " --check --json"));
  EXPECT_NE(std::string::npos, json.out.find("\"fix\": \"sfdisk --activate " + image + " 1\""))
      << json.out;
  for (const std::string step :
       {"sfdisk -q --activate " + image + " 1", "sfdisk -q --part-type " + image + " 1 1",
        QuelmCommand("--disk=" + image + " /MBR")})
    ASSERT_EQ(0, RunCommand(step + " >/dev/null 2>&1").status) << step;
  r = RunCommand(QuelmCommand(disk + " --check"));
  EXPECT_EQ(0, r.status) << r.out;
}

// "clear" right after "disk N" starts the disk from an empty table, so a
// dump applies again to the disk it was made from; all or nothing, and a
// backup undoes it. A dump that leaves an entry out adds instead.
TEST_F(HostCli, ALayoutThatClearsAppliesAgainToTheDiskItMade) {
  const std::string image = At("d.img");
  const std::string disk = "--disk=" + image + ",chs=615/4/17";
  ASSERT_EQ(0, RunCommand(QuelmCommand(disk + ",create 1 /PRI:5 /EXT:10 /LOG:5")).status);
  ASSERT_EQ(0, RunCommand(QuelmCommand(disk + " 1 /LOG:3")).status);
  const CommandResult dump = RunCommand(QuelmCommand(disk + " --dump-layout"));
  ASSERT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ(0u, dump.out.find("disk 1    # 615 cylinders, 4 heads, 17 sectors per track\nclear\n"))
      << dump.out;
  std::ofstream(At("l.txt")) << dump.out;
  const std::string made = FileBytes(image);
  CommandResult r = RunCommand(QuelmCommand(disk + " --layout=" + At("l.txt")));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(FileBytes(image) == made) << "applying the dump again changed the disk";
  // On a blank disk of the geometry it makes the same status report.
  MakeBlankImage(At("blank.img"), 615ull * 4 * 17 * 512);
  const std::string blank = "--disk=" + At("blank.img") + ",chs=615/4/17";
  ASSERT_EQ(0, RunCommand(QuelmCommand(blank + " --layout=" + At("l.txt"))).status);
  EXPECT_EQ(RunCommand(QuelmCommand(disk + " /STATUS")).out,
            RunCommand(QuelmCommand(blank + " /STATUS")).out);

  // A smaller layout in place of the old one, undone by its backup.
  std::ofstream(At("small.txt")) << "disk 1\nclear\nprimary 3\n";
  r = RunCommand(QuelmCommand(disk + " --layout=" + At("small.txt") + " --backup=" + At("b.bak")));
  ASSERT_EQ(0, r.status) << r.err;
  const std::string status = RunCommand(QuelmCommand(disk + " /STATUS")).out;
  EXPECT_NE(std::string::npos, status.find("C:       3")) << status;
  EXPECT_EQ(std::string::npos, status.find("D:")) << status;
  ASSERT_EQ(0, RunCommand(QuelmCommand("--restore=" + At("b.bak"))).status);
  EXPECT_TRUE(FileBytes(image) == made) << "the restore did not give the disk back";

  // All or nothing: a step that fails after a clear leaves the disk.
  std::ofstream(At("bad.txt")) << "disk 1\nclear\nprimary 3\nlogical 2\n";
  r = RunCommand(QuelmCommand(disk + " --layout=" + At("bad.txt")));
  EXPECT_EQ(65, r.status);
  EXPECT_NE(std::string::npos, r.err.find("bad.txt, line 4:")) << r.err;
  EXPECT_TRUE(FileBytes(image) == made);
  std::ofstream(At("two.txt")) << "disk 2\nclear\n";
  r = RunCommand(QuelmCommand(disk + " --layout=" + At("two.txt")));
  EXPECT_EQ(65, r.status);
  EXPECT_NE(std::string::npos, r.err.find("two.txt, line 2: disk 2 is not there")) << r.err;
  EXPECT_TRUE(FileBytes(image) == made);

  // An LBA partition the format cannot make: the dump adds, it does not clear.
  if (!HasProgram("sfdisk")) return;
  MakeBlankImage(At("e.img"), 100ull << 20);
  ASSERT_EQ(0,
            RunCommand("echo 'start=2048, size=100000, type=e' | sfdisk -q " + At("e.img")).status);
  const CommandResult lba = RunCommand(QuelmCommand("--disk=" + At("e.img") + " --dump-layout"));
  EXPECT_EQ(65, lba.status);
  EXPECT_EQ(std::string::npos, lba.out.find("clear")) << lba.out;
  EXPECT_NE(std::string::npos, lba.out.find("# left out: slot 1 (system id 0Eh")) << lba.out;
}

TEST_F(HostCli, VersionExitsZero) {
  const CommandResult r = RunCommand(QuelmCommand("--version"));
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "quelm 1.0.0\n"
      "Copyright (C) 2026 QUELM project\n"
      "License MIT: free software, free to change and redistribute.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      r.out);
}

TEST_F(HostCli, HostFailuresSayOneSentenceAndUseSysexitsCodes) {
  MakeBlankImage(dir / "small.img", 100 * 16 * 63 * 512ull);
  MakeBlankImage(dir / "tiny.img", 4096);
  std::filesystem::create_directory(dir / "folder");
  std::ofstream(dir / "bad.keys") << "1\n{{{F11}";
  const std::string longTail(130, 'x');
  struct Case {
    const char* why;
    std::string arguments;
    int status;
    std::string inMessage;
  } const kCases[] = {
      {"edge", "--frobnicate", 64, "unknown option --frobnicate"},
      {"edge", "--disk", 64, "--disk needs a value"},
      {"edge and acceptance: no cylinders", "--disk=" + At("small.img") + ",chs=0/16/63", 64,
       "chs=0/16/63"},
      {"acceptance: no heads", "--disk=" + At("small.img") + ",chs=100/0/63", 64,
       "chs=100/0/63 is not a geometry"},
      {"acceptance: 256 heads", "--disk=" + At("small.img") + ",chs=100/256/63", 64,
       "chs=100/256/63 is not a geometry"},
      {"acceptance: no sectors", "--disk=" + At("small.img") + ",chs=100/16/0", 64,
       "chs=100/16/0 is not a geometry"},
      {"acceptance: 64 sectors", "--disk=" + At("small.img") + ",chs=100/16/64", 64,
       "chs=100/16/64 is not a geometry"},
      {"edge: 1025 cylinders", "--disk=" + At("small.img") + ",chs=1025/16/63", 64,
       "cylinders 1-1024"},
      {"acceptance: 1025 cylinders of the smallest", "--disk=" + At("small.img") + ",chs=1025/1/1",
       64, "chs=1025/1/1 is not a geometry"},
      {"acceptance: two numbers", "--disk=" + At("small.img") + ",chs=100/16", 64,
       "chs=100/16 is not a geometry"},
      {"edge", "--disk=" + At("new.img") + ",create", 64, "create needs chs="},
      {"edge", "--boot-drive=7", 64, "not a drive letter"},
      {"edge", longTail, 64, "131 characters"},
      {"edge and acceptance: no image", "--disk=" + At("missing.img"), 66, "does not exist"},
      {"edge", "--disk=" + At("folder"), 66, "not a regular file or a block device"},
      {"edge", "--disk=" + At("tiny.img"), 66, "less than one cylinder"},
      {"edge and acceptance: a geometry larger than the image",
       "--disk=" + At("small.img") + ",chs=101/16/63", 64,
       "holds 51609600 bytes, but the geometry 101/16/63 needs 52125696 bytes"},
      {"edge", "--disk=" + At("small.img") + " --disk=" + At("small.img"), 64, "given twice"},
      {"edge", "--keys=" + At("missing.keys") + " --disk=" + At("small.img"), 66, "cannot be read"},
      {"edge", "--keys=" + At("folder") + " --disk=" + At("small.img"), 66, "cannot be read"},
      {"edge", "--keys=" + At("bad.keys") + " --disk=" + At("small.img"), 64,
       "line 2, column 3: unknown key name {F11}"},
  };
  const std::string before = FileBytes(dir / "small.img");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const CommandResult r = RunCommand(QuelmCommand(c.arguments));
    EXPECT_EQ(c.status, r.status) << c.arguments << "\n" << r.err;
    EXPECT_EQ(0u, r.err.rfind("quelm: ", 0)) << r.err;
    EXPECT_EQ(1, std::count(r.err.begin(), r.err.end(), '\n')) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.inMessage)) << c.arguments << "\n" << r.err;
    EXPECT_EQ("", r.out) << c.arguments;
  }
  EXPECT_EQ(before, FileBytes(dir / "small.img"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
  // The geometry that fits is taken, and the image keeps its size.
  EXPECT_EQ(
      0, RunCommand(QuelmCommand("--disk=" + At("small.img") + ",chs=100/16/63 /STATUS")).status);
  EXPECT_EQ(100 * 16 * 63 * 512ull, std::filesystem::file_size(dir / "small.img"));
}

TEST_F(HostCli, CreateMakesTheImageAndTheProgramSeesIt) {
  const CommandResult r =
      RunCommand(QuelmCommand("--disk=" + At("new.img") + ",chs=20/16/63,create /STATUS"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(20 * 16 * 63 * 512ull, std::filesystem::file_size(dir / "new.img"));
  EXPECT_NE(std::string::npos, r.out.find("Fixed Disk Drive Status")) << r.out;
}

TEST_F(HostCli, NoDiskMeansNoFixedDisksPresent) {
  const CommandResult r = RunCommand(QuelmCommand("/STATUS"));
  EXPECT_NE(std::string::npos, (r.out + r.err).find("No fixed disks present.")) << r.out << r.err;
}

TEST_F(HostCli, KeyScriptRunningOutEndsWithCodeThree) {
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  std::ofstream(dir / "empty.keys").close();
  const CommandResult r =
      RunCommand(QuelmCommand("--disk=" + At("a.img") + " --keys=" + At("empty.keys")));
  EXPECT_EQ(3, r.status);
  EXPECT_NE(std::string::npos, r.err.find("quelm: key script ended")) << r.err;
}

// The partition is deleted in memory; the script ends at the "Press Esc to
// continue" that follows, before the tables would be written on leaving.
TEST_F(HostCli, KeyScriptRunningOutLeavesTheChangesUnwritten) {
  const std::string create = "--disk=" + At("a.img") + ",chs=20/16/63,create 1 /PRI:5";
  ASSERT_EQ(0, RunCommand(QuelmCommand(create)).status);
  const std::string before = FileBytes(dir / "a.img");
  std::ofstream(dir / "delete.keys") << "3{Enter}1{Enter}{Enter}{Enter}y{Enter}";
  const CommandResult r = RunCommand(QuelmCommand(
      "--disk=" + At("a.img") + " --keys=" + At("delete.keys") + " --screen-log=" + At("log")));
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("quelm: key script ended\n", r.err);
  const std::string log = FileBytes(dir / "log");
  EXPECT_NE(std::string::npos, log.find("Primary DOS Partition deleted")) << log;
  EXPECT_EQ(before, FileBytes(dir / "a.img"));
}

// The file has no write permission, for root too: the program still runs,
// its writes fail as BIOS writes fail, the image is left as it was, and the
// shell learns which image was not written. The same on a writable copy
// does write.
TEST_F(HostCli, WriteToAReadOnlyImageFailsAsABiosWriteWithoutTouchingIt) {
  struct Case {
    const char* why;
    const char* arguments;
    const char* inErr;
  } const kCases[] = {
      {"edge: the master boot record of /MBR", "/MBR", "Error reading fixed disk."},
      // The track test's own writes fail, so no area is usable and nothing
      // is made.
      {"acceptance: a partition made unattended", "1 /PRI:8064", "was not fully written"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    ScopedTempDir run;
    const auto ro = run / "ro.img", rw = run / "rw.img";
    MakeBlankImage(ro, 20 * 16 * 63 * 512ull);
    ASSERT_EQ(0, chmod(ro.c_str(), 0444));
    const std::string before = FileBytes(ro);
    const CommandResult r = RunCommand(QuelmCommand("--disk=" + ro.string() + " " + c.arguments));
    EXPECT_NE(std::string::npos, r.err.find(c.inErr)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("ro.img\" was not fully written")) << r.err;
    EXPECT_EQ(74, r.status);
    EXPECT_EQ(before, FileBytes(ro));
    MakeBlankImage(rw, 20 * 16 * 63 * 512ull);
    EXPECT_EQ(0, RunCommand(QuelmCommand("--disk=" + rw.string() + " " + c.arguments)).status);
    EXPECT_EQ("\x55\xAA", FileBytes(rw).substr(510, 2));
  }
}

TEST_F(HostCli, ASecondQuelmIsRefusedWhileTheFirstHoldsTheImage) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "no tmux";
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  ScopedTempDir tmuxDir;
  TmuxSession first(tmuxDir.path());
  ASSERT_TRUE(first.Start(QuelmCommand("--disk=" + At("a.img"))));
  // The first run waits in its main menu for a key, the image locked.
  ASSERT_TRUE(first.WaitForText("Choose one")) << first.Capture();
  ASSERT_TRUE(IsLocked(dir / "a.img"));
  const CommandResult second = RunCommand(QuelmCommand("--disk=" + At("a.img") + " /STATUS"));
  EXPECT_EQ(75, second.status);
  EXPECT_NE(std::string::npos, second.err.find("in use")) << second.err;
  EXPECT_EQ("", second.out);
  // A QEMU started now cannot take the image either.
  if (HasProgram("qemu-system-i386")) {
    const CommandResult qemu = RunCommand(
        "timeout 10 qemu-system-i386 -S -display none -nic none -monitor none -serial none "
        "-drive file=" +
        At("a.img") + ",format=raw,if=ide");
    EXPECT_EQ(1, qemu.status) << "124 means QEMU ran on the image";
    EXPECT_NE(std::string::npos, qemu.err.find("lock")) << qemu.err;
  }
}

TEST_F(HostCli, AnImageThatQemuHoldsIsRefused) {
  if (!HasProgram("qemu-system-i386")) GTEST_SKIP() << "no QEMU";
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const std::string pidFile = At("qemu.pid");
  ASSERT_EQ(0, RunCommand("qemu-system-i386 -S -display none -nic none -daemonize -pidfile " +
                          pidFile + " -drive file=" + At("a.img") + ",format=raw,if=ide")
                   .status);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + At("a.img") + " /STATUS"));
  RunCommand("kill " + pid);
  EXPECT_EQ(75, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("in use")) << r.err;
  WaitFor([&] { return RunCommand("kill -0 " + pid).status != 0; });
}

// Output that does not reach its file is an I/O error, as a sector that
// could not be written is: a report sent to a full disk is no success.
TEST_F(HostCli, OutputThatCannotBeWrittenEndsWith74) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  MakeBlankImage(dir / "a.img", 20 * 16 * 63 * 512ull);
  const std::string disk = "--disk=" + At("a.img");
  const char kStdoutLost[] =
      "quelm: standard output could not be written: No space left on device.\n";
  struct Case {
    std::string arguments;
    std::string err;
  } const kCases[] = {
      {disk + " /STATUS >/dev/full", kStdoutLost},
      {disk + " /? >/dev/full", kStdoutLost},
      {"--help >/dev/full", kStdoutLost},
      {"--version >/dev/full", kStdoutLost},
      {disk + " --screen-log=/dev/full /STATUS >/dev/null",
       "quelm: the screen log \"/dev/full\" could not be written: No space left on device.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arguments);
    const CommandResult r = RunCommand(QuelmCommand(c.arguments));
    EXPECT_EQ(74, r.status);
    EXPECT_EQ(c.err, r.err);
  }
}

// A comma written twice belongs to the path, so a file whose name holds
// ",create" or ",chs=" can be named (and made) like any other.
TEST_F(HostCli, ADoubledCommaNamesAFileWhoseNameLooksLikeSuboptions) {
  for (const char* name : {"x,create", "d,chs=1.img"}) {
    SCOPED_TRACE(name);
    std::string escaped = At(name);
    escaped.insert(escaped.find(',', escaped.rfind('/')), ",");
    const CommandResult made = RunCommand(
        QuelmCommand(ShellQuoted("--disk=" + escaped + ",chs=20/16/63,create") + " 1 /PRI:5"));
    EXPECT_EQ(0, made.status) << made.err;
    EXPECT_EQ(20 * 16 * 63 * 512ull, std::filesystem::file_size(dir / name));
    const CommandResult status =
        RunCommand(QuelmCommand(ShellQuoted("--disk=" + escaped) + " /STATUS"));
    EXPECT_EQ(0, status.status) << status.err;
    EXPECT_NE(std::string::npos, status.out.find("C:")) << status.out;
  }
}

// A loop device and the file behind it are one disk: a quelm on either
// refuses another on the other (exit 75, both named), and one run given
// both is told it has the same disk twice. The image never changes.
TEST_F(HostCli, ALoopDeviceAndTheFileBehindItAreOneDisk) {
  if (geteuid() != 0 || !HasProgram("losetup")) GTEST_SKIP() << "needs root and losetup";
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "no tmux";
  const std::string image = At("a.img");
  MakeBlankImage(image, 615 * 4 * 17 * 512ull);
  // Only the devices this test attached are detached again.
  std::vector<std::string> attached;
  const auto attach = [&]() {
    std::string device = RunCommand("losetup -f --show " + ShellQuoted(image)).out;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (!device.empty()) attached.push_back(device);
    return device;
  };
  struct Detach {
    std::vector<std::string>& devices;
    ~Detach() {
      for (const std::string& d : devices) RunCommand("losetup -d " + ShellQuoted(d));
    }
  } detach{attached};
  const std::string device = attach();
  if (device.empty()) GTEST_SKIP() << "no loop device could be attached";
  const std::string before = FileBytes(image);

  struct Case {
    const char* name;
    std::string holder;  // the quelm that waits in its menu
    bool attachAfterHolder;
    std::string second;  // refused
    std::string message;
  } const kCases[] = {
      {"the device, while a quelm holds the file", image, false, device,
       "quelm: \"" + device +
           "\" is in use: it is mounted or held open by another program (it "
           "reads the file \"" +
           image + "\").\n"},
      {"the file, while a quelm holds the device", device, false, image,
       "quelm: \"" + image + "\" is in use: the loop device \"" + device +
           "\" over it is mounted or held open by another program.\n"},
      {"a device attached after a quelm took the file", image, true, "",
       "\" is in use: the file behind it, \"" + image +
           "\", is held by another program (QEMU or another quelm).\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir tmuxDir;
    TmuxSession holder(tmuxDir.path());
    ASSERT_TRUE(holder.Start(QuelmCommand("--disk=" + c.holder)));
    ASSERT_TRUE(holder.WaitForText("Choose one")) << holder.Capture();
    const std::string second = c.attachAfterHolder ? attach() : c.second;
    ASSERT_FALSE(second.empty());
    const CommandResult r = RunCommand(QuelmCommand("--disk=" + second + ",chs=615/4/17 1 /PRI:5"));
    EXPECT_EQ(75, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    holder.SendKeys("Escape");
    EXPECT_TRUE(holder.WaitForExit());
    EXPECT_EQ(before, FileBytes(image));
  }
  for (const std::string& arguments :
       {"--disk=" + image + " --disk=" + device, "--disk=" + device + " --disk=" + image}) {
    const CommandResult r = RunCommand(QuelmCommand(arguments + " /STATUS"));
    EXPECT_EQ(64, r.status) << arguments;
    EXPECT_NE(std::string::npos, r.err.find("are the same file, one of them through a loop device"))
        << r.err;
  }
}

}  // namespace
}  // namespace quelm
