// The real binary with its safety net on real images: a run with --backup
// and then --restore gives back every byte, a dry run writes nothing and
// names exactly the sectors the real run changes, a restore refuses a disk
// changed since and a file that is no whole backup, and a kill at any write
// leaves a backup that brings the disks back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/safety/backup_file.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint64_t kImageBytes = 615ull * 4 * 17 * 512;  // 20 Mbytes
constexpr char kChs[] = ",chs=615/4/17";

using Place = std::pair<int, uint64_t>;  // disk (from 1), sector

std::string Q(const std::filesystem::path& path) { return ShellQuoted(path.string()); }

CommandResult Quelm(const std::string& arguments, const std::string& prefix = "") {
  return RunCommand(prefix + QuelmCommand(arguments));
}

// The disks the cases start from, each made by the program itself (or
// changed by hand where it cannot make the state).
enum class Fixture { kEmpty, kSixDrives, kThreeDrives, kInactivePrimary, kForeignBootCode, kTwoDrives };

void Make(Fixture f, const std::filesystem::path& path) {
  MakeBlankImage(path, kImageBytes);
  const std::string disk = "--disk=" + Q(path) + kChs;
  const auto run = [&disk](const std::string& args) {
    ASSERT_EQ(0, Quelm(disk + " " + args).status) << args;
  };
  switch (f) {
    case Fixture::kEmpty:
      return;
    case Fixture::kSixDrives:
    case Fixture::kThreeDrives:
      run("1 /PRI:3 /EXT:17 /LOG:2 /Q");
      for (int i = 0; i < (f == Fixture::kSixDrives ? 5 : 2); ++i) run("1 /LOG:2 /Q");
      return;
    case Fixture::kInactivePrimary: {
      run("1 /PRI:3 /Q");
      std::string mbr = SectorOf(path, 0);
      mbr[446] = 0;  // the boot indicator of the only partition
      Sector s{};
      std::copy(mbr.begin(), mbr.end(), s.begin());
      ASSERT_TRUE(WriteImageSector(path, 0, s));
      return;
    }
    case Fixture::kForeignBootCode: {
      run("1 /PRI:3 /EXT:17 /LOG:2 /Q");
      std::string mbr = SectorOf(path, 0);
      std::fill(mbr.begin(), mbr.begin() + 446, '\x90');
      Sector s{};
      std::copy(mbr.begin(), mbr.end(), s.begin());
      ASSERT_TRUE(WriteImageSector(path, 0, s));
      return;
    }
    case Fixture::kTwoDrives:
      run("1 /PRI:3 /EXT:17 /LOG:3 /Q");
      run("1 /LOG:20 /Q");
      return;
  }
}

struct Scenario {
  const char* name;
  std::vector<Fixture> disks;
  const char* keys;       // a key script, or nullptr
  const char* arguments;  // program arguments, and host options beyond the disks
  const char* layout = nullptr;  // a layout file's text for --layout
};

const Scenario kScenarios[] = {
    {"delete a middle drive of six", {Fixture::kSixDrives},
     "3{Enter}3{Enter}F{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x", ""},
    {"create drives after three", {Fixture::kThreeDrives},
     "1{Enter}3{Enter}4{Enter}{Enter}{Esc}{Esc}x", ""},
    {"unattended creation on an empty disk", {Fixture::kEmpty}, nullptr,
     "1 /PRI:5 /EXT:10 /LOG:3 /Q"},
    {"/MBR", {Fixture::kForeignBootCode}, nullptr, "/MBR"},
    {"set active", {Fixture::kInactivePrimary}, "2{Enter}1{Enter}{Esc}{Esc}x", ""},
    {"two disks changed in one run", {Fixture::kTwoDrives, Fixture::kEmpty},
     "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}"
     "5{Enter}2{Enter}1{Enter}1{Enter}N{Enter}{Enter}{Esc}{Esc}x",
     ""},
    {"a layout file, formatted", {Fixture::kEmpty}, nullptr, "--format",
     "disk 1\nprimary 5 active\nextended max\nlogical 3\nlogical max\n"},
};

bool HaveMkfsFat() { return HasProgram("mkfs.fat") || access("/usr/sbin/mkfs.fat", X_OK) == 0; }

// The image as a sparse file: only its sectors that are not all zero are
// written, so that the run's final flush has little to do.
void WriteSparse(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(bytes.size())));
  const std::string zeros(512, '\0');
  for (size_t at = 0; at < bytes.size(); at += 512) {
    if (bytes.compare(at, 512, zeros) == 0) continue;
    ASSERT_EQ(512, ::pwrite(fd, bytes.data() + at, 512, static_cast<off_t>(at)));
  }
  ::close(fd);
}

// The sectors whose bytes differ between two images of one disk.
std::set<uint64_t> DifferingSectors(const std::string& a, const std::string& b) {
  std::set<uint64_t> out;
  for (size_t at = 0; at < a.size() || at < b.size(); at += 512) {
    if (a.substr(std::min(at, a.size()), 512) != b.substr(std::min(at, b.size()), 512))
      out.insert(at / 512);
  }
  return out;
}

// The sectors a dry run lists: "disk N sector L (C/H/S c/h/s): what".
std::set<Place> ListedSectors(const std::string& out) {
  std::set<Place> listed;
  const std::regex line(R"(^disk (\d+) sector (\d+) \(C/H/S \d+/\d+/\d+\): )");
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) listed.insert({std::stoi(m[1]), std::stoull(m[2])});
  }
  return listed;
}

// The status report a dry run prints after its list.
std::string StatusPart(const std::string& out) {
  const std::string mark = "dry run: the tables as /STATUS would then show them:\n";
  const size_t at = out.find(mark);
  return at == std::string::npos ? "" : out.substr(at + mark.size());
}

class SafetyNet : public ::testing::Test {
 protected:
  // Copies of the scenario's disks in `work`, made fresh from the
  // originals (built once per scenario).
  void Prepare(const Scenario& s) {
    originals.clear();
    for (size_t i = 0; i < s.disks.size(); ++i) {
      const auto path = dir / ("original" + std::to_string(i) + ".img");
      Make(s.disks[i], path);
      originals.push_back(FileBytes(path));
    }
    if (s.keys) std::ofstream(dir / "keys.txt") << s.keys;
    if (s.layout) std::ofstream(dir / "layout.txt") << s.layout;
    Reset();
  }

  void Reset() {
    for (size_t i = 0; i < originals.size(); ++i) WriteSparse(Disk(i), originals[i]);
    std::filesystem::remove(dir / "run.bak");
  }

  std::filesystem::path Disk(size_t i) const { return dir / ("disk" + std::to_string(i) + ".img"); }

  std::string Disks() const {
    std::string args;
    for (size_t i = 0; i < originals.size(); ++i) args += "--disk=" + Q(Disk(i)) + kChs + " ";
    return args;
  }

  std::string RunArguments(const Scenario& s, const std::string& extra) const {
    return Disks() + (s.keys ? "--keys=" + Q(dir / "keys.txt") + " " : "") +
           (s.layout ? "--layout=" + Q(dir / "layout.txt") + " " : "") + extra + " " + s.arguments;
  }

  bool AllAsOriginal() const {
    for (size_t i = 0; i < originals.size(); ++i)
      if (FileBytes(Disk(i)) != originals[i]) return false;
    return true;
  }

  std::set<Place> ChangedSinceOriginal() const {
    std::set<Place> changed;
    for (size_t i = 0; i < originals.size(); ++i)
      for (uint64_t lba : DifferingSectors(originals[i], FileBytes(Disk(i))))
        changed.insert({static_cast<int>(i + 1), lba});
    return changed;
  }

  CommandResult Restore(const std::string& extra = "") {
    return Quelm("--restore=" + Q(dir / "run.bak") + " " + extra);
  }

  ScopedTempDir dir;
  std::vector<std::string> originals;
};

TEST_F(SafetyNet, ARestoreAfterABackedUpRunGivesBackEveryByte) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    if (s.layout && !HaveMkfsFat()) continue;
    Prepare(s);
    const CommandResult run = Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak")));
    ASSERT_EQ(0, run.status) << run.err;
    ASSERT_FALSE(ChangedSinceOriginal().empty()) << "the run changed nothing";
    const CommandResult restore = Restore();
    EXPECT_EQ(0, restore.status) << restore.err;
    EXPECT_TRUE(AllAsOriginal());
    const CommandResult again = Restore();
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_NE(std::string::npos, again.out.find("already holds its bytes from before the run"));
    EXPECT_TRUE(AllAsOriginal()) << "a second restore changed something";
  }
}

// The dry run leaves every byte, lists exactly the sectors the real run then
// changes, shows the tables the real run leaves and ends with its code.
TEST_F(SafetyNet, ADryRunListsExactlyWhatTheRealRunChanges) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    if (s.layout && !HaveMkfsFat()) continue;
    Prepare(s);
    const CommandResult dry = Quelm(RunArguments(s, "--dry-run --verbose"));
    EXPECT_TRUE(AllAsOriginal()) << "the dry run wrote";
    const CommandResult real = Quelm(RunArguments(s, ""));
    EXPECT_EQ(real.status, dry.status) << dry.err;
    EXPECT_EQ(ChangedSinceOriginal(), ListedSectors(dry.out)) << dry.out;
    const CommandResult status = Quelm(Disks() + "/STATUS");
    EXPECT_EQ(status.out, StatusPart(dry.out));
  }
}

TEST_F(SafetyNet, ADryRunNamesWhatEachSectorIs) {
  Prepare(kScenarios[2]);  // unattended creation on an empty disk
  const CommandResult dry = Quelm(RunArguments(kScenarios[2], "--dry-run --verbose"));
  const char* const kLines[] = {
      "disk 1 sector 0 (C/H/S 0/0/1): master boot record\n",
      "disk 1 sector 17 (C/H/S 0/1/1): test sector\n",
      ": extended boot record of drive D:\n",
  };
  for (const char* line : kLines) EXPECT_NE(std::string::npos, dry.out.find(line)) << dry.out;
  // Deleting F: rewrites the link in E:'s record.
  Prepare(kScenarios[0]);
  const CommandResult deletion = Quelm(RunArguments(kScenarios[0], "--dry-run --verbose"));
  EXPECT_NE(std::string::npos, deletion.out.find("): extended boot record of drive E:\n"))
      << deletion.out;
}

// A dry run and a restore say per disk first how many tables and test
// sectors; the sector list follows only with --verbose, and counts as many
// sectors as the summary does.
TEST_F(SafetyNet, ADryRunAndARestoreSummariseEachDiskFirst) {
  const Scenario& s = kScenarios[5];  // two disks
  Prepare(s);
  const std::regex summary(
      R"(^disk (\d) \("[^"]*disk\d\.img"\): (\d+) tables? (changed|restored)(, (\d+) test sectors? (written|restored))?$)");
  const auto counted = [&summary](const std::string& out, int* lines) {
    int sectors = 0;
    *lines = 0;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (!std::regex_match(l, m, summary)) continue;
      ++*lines;
      sectors += std::stoi(m[2]) + (m[5].matched ? std::stoi(m[5]) : 0);
    }
    return sectors;
  };
  int lines = 0;
  const CommandResult dry = Quelm(RunArguments(s, "--dry-run"));
  ASSERT_EQ(0, dry.status) << dry.err;
  EXPECT_EQ(0u, dry.out.find("dry run: nothing was written; a real run would change ")) << dry.out;
  const int summed = counted(dry.out, &lines);
  EXPECT_EQ(2, lines) << dry.out;
  EXPECT_TRUE(ListedSectors(dry.out).empty()) << dry.out;
  const CommandResult listed = Quelm(RunArguments(s, "--dry-run --verbose"));
  EXPECT_EQ(static_cast<size_t>(summed), ListedSectors(listed.out).size()) << listed.out;
  EXPECT_LT(listed.out.find(" changed"), listed.out.find(" sector 0 (C/H/S 0/0/1)"));

  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const CommandResult restore = Restore();
  ASSERT_EQ(0, restore.status) << restore.err;
  EXPECT_TRUE(AllAsOriginal());
  EXPECT_EQ(summed, counted(restore.out, &lines)) << restore.out;
  EXPECT_EQ(2, lines) << restore.out;
  EXPECT_EQ(std::string::npos, restore.out.find("from block")) << restore.out;
  Reset();
  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const CommandResult verbose = Restore("--verbose");
  ASSERT_EQ(0, verbose.status) << verbose.err;
  EXPECT_EQ(static_cast<size_t>(summed), ListedSectors(verbose.out).size()) << verbose.out;
}

TEST_F(SafetyNet, ARestoreRefusesADiskChangedSinceUnlessForced) {
  const Scenario& s = kScenarios[5];  // two disks
  Prepare(s);
  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const std::set<Place> changed = ChangedSinceOriginal();
  // Disk 2 changed after the run in the second and the last sector the run
  // wrote there: the restore names the first of them.
  std::vector<uint64_t> disk2;
  for (const Place& p : changed)
    if (p.first == 2) disk2.push_back(p.second);
  ASSERT_GE(disk2.size(), 3u);
  for (uint64_t lba : {disk2[1], disk2.back()}) {
    Sector other{};
    other.fill(0x5A);
    ASSERT_TRUE(WriteImageSector(Disk(1), static_cast<uint32_t>(lba), other));
  }
  const std::string disk1After = FileBytes(Disk(0)), disk2After = FileBytes(Disk(1));
  const CommandResult refused = Restore();
  EXPECT_EQ(65, refused.status);
  EXPECT_NE(std::string::npos,
            refused.err.find("disk 2 (\"" + Disk(1).string() + "\") has changed since the backup: "
                             "sector " + std::to_string(disk2[1]) + " (C/H/S "))
      << refused.err;
  EXPECT_NE(std::string::npos, refused.err.find("nothing was restored")) << refused.err;
  EXPECT_TRUE(FileBytes(Disk(0)) == disk1After && FileBytes(Disk(1)) == disk2After)
      << "a refused restore wrote";
  const CommandResult forced = Restore("--force");
  EXPECT_EQ(0, forced.status) << forced.err;
  EXPECT_TRUE(AllAsOriginal());
}

TEST_F(SafetyNet, ARestoreChecksTheDisksItIsGivenInsteadOfThoseSaved) {
  const Scenario& s = kScenarios[0];
  Prepare(s);
  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const std::string after = FileBytes(Disk(0));
  // Another disk of another size, then the right disk under a new name.
  MakeBlankImage(dir / "other.img", kImageBytes / 2);
  const CommandResult other = Restore("--disk=" + Q(dir / "other.img"));
  EXPECT_EQ(65, other.status);
  EXPECT_NE(std::string::npos, other.err.find("is not the disk backed up: it has 20910 sectors, "
                                              "the one backed up had 41820."))
      << other.err;
  std::filesystem::rename(Disk(0), dir / "moved.img");
  const CommandResult moved = Restore("--disk=" + Q(dir / "moved.img"));
  EXPECT_EQ(0, moved.status) << moved.err;
  EXPECT_EQ(originals[0], FileBytes(dir / "moved.img"));
  const CommandResult missing = Restore();
  EXPECT_EQ(66, missing.status) << missing.err;
}

TEST_F(SafetyNet, AFileThatIsNoWholeBackupIsRefusedAndNothingWritten) {
  const Scenario& s = kScenarios[0];
  Prepare(s);
  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const std::string backup = FileBytes(dir / "run.bak");
  ASSERT_EQ((4u + 3u) * 512u, backup.size());  // header, disk table, one record
  const std::string after = FileBytes(Disk(0));
  std::string flipped = backup;
  flipped[5 * 512 + 100] ^= 1;  // a byte of the saved sector
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } kCases[] = {
      {"empty", "", "is not a QUELM backup."},
      {"a text file", "label: dos\nunit: sectors\n", "is not a QUELM backup."},
      {"cut in the header", backup.substr(0, 100), "is cut short: its header is incomplete."},
      {"cut in the disk table", backup.substr(0, 1536), "is cut short: its disk table is incomplete."},
      {"cut in the record", backup.substr(0, backup.size() - 1),
       "is cut short: it holds 0 of its 1 records."},
      {"a changed byte", flipped, "is damaged: record 1 of 1 fails its check."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir / "bad.bak", std::ios::binary) << c.bytes;
    const CommandResult r = Quelm("--restore=" + Q(dir / "bad.bak"));
    EXPECT_EQ(65, r.status);
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_EQ(after, FileBytes(Disk(0))) << "a refused restore wrote";
  }
}

// Killed at its K-th write to any file, backup and disks alike: whatever the
// run left, the backup it left brings the disks back; a run killed before
// its backup file had a name had written nothing. Every write of the run on
// two disks (28), every seventh of the long creation (133: each sector
// written is a record, its commit and the write itself, and seven steps
// through them meet every kind).
TEST_F(SafetyNet, AKillAtAnyWriteLeavesABackupThatBringsTheDisksBack) {
  if (!HasProgram("strace")) GTEST_SKIP() << "no strace";
  for (const auto& [s, step] : {std::pair{&kScenarios[5], 1}, std::pair{&kScenarios[2], 7}}) {
    SCOPED_TRACE(s->name);
    Prepare(*s);
    const std::string args = RunArguments(*s, "--backup=" + Q(dir / "run.bak"));
    const CommandResult counted =
        Quelm(args, "strace -f -qq -o " + Q(dir / "trace") + " -e trace=pwrite64 ");
    ASSERT_EQ(0, counted.status) << counted.err;
    std::ifstream trace(dir / "trace");
    int writes = 0;
    for (std::string line; std::getline(trace, line);) writes += line.find("pwrite64(") != std::string::npos;
    ASSERT_GT(writes, 6);
    for (int k = 1; k <= writes; k += step) {
      SCOPED_TRACE("killed at write " + std::to_string(k));
      Reset();
      // In the background, so that the shell does not report the kill.
      const CommandResult killed = RunCommand(
          "strace -f -qq -o /dev/null -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" +
          std::to_string(k) + " " + QuelmCommand(args) + " & wait $!");
      EXPECT_NE(0, killed.status);
      if (std::filesystem::exists(dir / "run.bak")) {
        const CommandResult r = Restore();
        EXPECT_EQ(0, r.status) << r.err;
      }
      EXPECT_TRUE(AllAsOriginal());
    }
  }
}

// A restore killed at any of its writes leaves on each disk the tables of
// before the run or those the run made, never a mixture: the status report
// shows one of the two; the restore run again finishes the work.
TEST_F(SafetyNet, ARestoreCutShortLeavesTablesThatHoldTogether) {
  if (!HasProgram("strace")) GTEST_SKIP() << "no strace";
  for (const Scenario* s : {&kScenarios[1], &kScenarios[5]}) {
    SCOPED_TRACE(s->name);
    Prepare(*s);
    const auto statusOf = [this](size_t i) {
      return Quelm("--disk=" + Q(Disk(i)) + kChs + " /STATUS").out;
    };
    std::vector<std::string> before, after, ran;
    for (size_t i = 0; i < originals.size(); ++i) before.push_back(statusOf(i));
    ASSERT_EQ(0, Quelm(RunArguments(*s, "--backup=" + Q(dir / "run.bak"))).status);
    for (size_t i = 0; i < originals.size(); ++i) {
      after.push_back(statusOf(i));
      ran.push_back(FileBytes(Disk(i)));
    }
    const size_t writes = ChangedSinceOriginal().size();
    for (size_t k = 1; k <= writes; ++k) {
      SCOPED_TRACE("killed at write " + std::to_string(k));
      for (size_t i = 0; i < originals.size(); ++i) WriteSparse(Disk(i), ran[i]);
      RunCommand("strace -f -qq -o /dev/null -e trace=pwrite64 "
                 "-e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(k) + " " +
                 QuelmCommand("--restore=" + Q(dir / "run.bak")) + " & wait $!");
      for (size_t i = 0; i < originals.size(); ++i) {
        const std::string status = statusOf(i);
        EXPECT_TRUE(status == before[i] || status == after[i]) << "disk " << i + 1 << "\n" << status;
      }
      EXPECT_EQ(0, Restore().status);
      EXPECT_TRUE(AllAsOriginal());
    }
  }
}

TEST_F(SafetyNet, ABackupThatCannotBeWrittenStopsTheRunBeforeItsFirstWrite) {
  const Scenario& s = kScenarios[2];  // unattended creation
  Prepare(s);
  std::ofstream(dir / "taken.bak") << "an earlier backup";
  const struct {
    const char* name;
    std::string backup;
    const char* prefix;
    int status;
    const char* message;
  } kCases[] = {
      {"a file already there", (dir / "taken.bak").string(), "", 73,
       "already exists; a backup is never overwritten"},
      {"a missing directory", (dir / "none" / "run.bak").string(), "", 73,
       "cannot be created: No such file or directory."},
      // The header fits under the file-size limit, the first record does not.
      {"a file system that fills up", (dir / "run.bak").string(),
       "trap '' XFSZ; prlimit --fsize=3000 ",
       74, "cannot be written: File too large; the run stops before sector"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    const CommandResult r = Quelm(RunArguments(s, "--backup=" + Q(c.backup)), c.prefix);
    EXPECT_EQ(c.status, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    EXPECT_TRUE(AllAsOriginal()) << "a disk was written";
  }
  EXPECT_EQ("an earlier backup", FileBytes(dir / "taken.bak"));
}

// The run goes as the real one would, to the exit code; an image made for a
// dry run is gone again after it.
TEST_F(SafetyNet, ADryRunEndsAsTheRealRunWould) {
  Prepare(kScenarios[0]);
  struct Case {
    const char* name;
    const char* keys;
    bool readOnly;
  } const kCases[] = {
      {"read-only image", "3{Enter}3{Enter}F{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x", true},
      {"key script ends before the restart", "3{Enter}3{Enter}F{Enter}{Enter}Y{Enter}{Esc}{Esc}",
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::ofstream(dir / "keys.txt") << c.keys;
    if (c.readOnly) std::filesystem::permissions(Disk(0), std::filesystem::perms::owner_read);
    const std::string args = Disks() + "--keys=" + Q(dir / "keys.txt");
    const CommandResult dry = Quelm(args + " --dry-run");
    EXPECT_TRUE(AllAsOriginal());
    const CommandResult real = Quelm(args);
    std::filesystem::permissions(Disk(0), std::filesystem::perms::owner_all);
    EXPECT_EQ(real.status, dry.status) << dry.err;
    EXPECT_NE(0, real.status);
    EXPECT_EQ(real.err, dry.err);
  }
  const CommandResult created =
      Quelm("--disk=" + Q(dir / "new.img") + kChs + ",create --dry-run --verbose 1 /PRI:5 /Q");
  EXPECT_EQ(0, created.status) << created.err;
  EXPECT_NE(std::string::npos, created.out.find("): master boot record\n")) << created.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "new.img"));
}

// Both at once: the dry run saves what it would overwrite, and a restore of
// that backup finds nothing to do. A restore can keep a backup too, which
// undoes the restore.
TEST_F(SafetyNet, BackupAndDryRunGoTogetherAndARestoreCanBeUndone) {
  const Scenario& s = kScenarios[5];  // two disks
  Prepare(s);
  const CommandResult dry =
      Quelm(RunArguments(s, "--dry-run --verbose --backup=" + Q(dir / "run.bak")));
  EXPECT_EQ(0, dry.status) << dry.err;
  EXPECT_TRUE(AllAsOriginal());
  Backup saved;
  HostError error;
  ASSERT_TRUE(ReadBackup((dir / "run.bak").string(), &saved, &error)) << error.message;
  EXPECT_GE(saved.records.size(), ListedSectors(dry.out).size());
  const CommandResult nothing = Restore();
  EXPECT_EQ(0, nothing.status) << nothing.err;
  EXPECT_TRUE(AllAsOriginal());

  Reset();
  ASSERT_EQ(0, Quelm(RunArguments(s, "--backup=" + Q(dir / "run.bak"))).status);
  const std::string after0 = FileBytes(Disk(0)), after1 = FileBytes(Disk(1));
  const CommandResult restore = Restore("--backup=" + Q(dir / "undo.bak"));
  EXPECT_EQ(0, restore.status) << restore.err;
  EXPECT_TRUE(AllAsOriginal());
  const CommandResult undo = Quelm("--restore=" + Q(dir / "undo.bak"));
  EXPECT_EQ(0, undo.status) << undo.err;
  EXPECT_TRUE(FileBytes(Disk(0)) == after0 && FileBytes(Disk(1)) == after1);
}

// A dynamic VHD: a dry run leaves every byte of the file, and a restore
// gives back every sector of the disk inside it (the blocks the run
// allocated stay allocated, holding what they held before: zeros).
TEST_F(SafetyNet, OnADynamicVhdTheRestoreGivesBackTheDisk) {
  const std::string vhd = Q(dir / "d.vhd");
  ASSERT_EQ(0, Quelm("--disk=" + vhd + kChs + ",create=vhd-dynamic /STATUS").status);
  const std::string before = FileBytes(dir / "d.vhd");
  const std::string run = "--disk=" + vhd + " 1 /PRI:5 /EXT:10 /LOG:3 /Q";
  const CommandResult dry = Quelm(run + " --dry-run --verbose");
  EXPECT_EQ(0, dry.status) << dry.err;
  EXPECT_EQ(before, FileBytes(dir / "d.vhd"));
  EXPECT_FALSE(ListedSectors(dry.out).empty()) << dry.out;
  const std::string statusBefore = Quelm("--disk=" + vhd + " /STATUS").out;
  ASSERT_EQ(0, Quelm(run + " --backup=" + Q(dir / "run.bak")).status);
  EXPECT_EQ(StatusPart(dry.out), Quelm("--disk=" + vhd + " /STATUS").out);
  const CommandResult restore = Restore();
  EXPECT_EQ(0, restore.status) << restore.err;
  EXPECT_EQ(statusBefore, Quelm("--disk=" + vhd + " /STATUS").out);
  if (HasProgram("qemu-img")) {
    ASSERT_EQ(0, RunCommand("qemu-img convert -O raw " + vhd + " " + Q(dir / "d.raw")).status);
    EXPECT_EQ(std::string(kImageBytes, '\0'), FileBytes(dir / "d.raw"));
  }
}

// On the terminal: the report follows once the full screen is given back.
TEST_F(SafetyNet, AFullScreenDryRunReportsAfterTheTerminalIsGivenBack) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "no tmux";
  Prepare(kScenarios[0]);
  ScopedTempDir tmuxDir;
  TmuxSession session(tmuxDir.path());
  ASSERT_TRUE(session.Start(QuelmCommand(Disks() + "--dry-run")));
  ASSERT_TRUE(session.WaitForText("Choose one")) << session.Capture();
  // One key at a time: the fields empty the type-ahead before they read.
  const std::pair<const char*, const char*> kSteps[] = {
      {"3", "Enter choice: [3]"},
      {"Enter", "Delete Logical DOS Drive(s) in the Extended"},
      {"3", "Enter choice: [3]"},
      {"Enter", "What drive do you want to delete"},
      {"F", "? [F]"},
      {"Enter", "Enter Volume Label"},
      {"Enter", "Are you sure"},
      {"Y", "? [Y]"},
      {"Enter", "Drive deleted"},
      {"Escape", "Drive letters have been changed or deleted"},
      {"Escape", "Choose one"},
      {"Escape", "Press any key"},
  };
  for (const auto& [key, text] : kSteps) {
    session.SendKeys(key);
    ASSERT_TRUE(session.WaitForText(text)) << key << "\n" << session.Capture();
  }
  session.SendKeys("x");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ("0", session.ExitStatus());
  const std::string screen = session.Capture();
  EXPECT_NE(std::string::npos, screen.find("/disk0.img\"): 1 table changed\n")) << screen;
  EXPECT_NE(std::string::npos, screen.find("Fixed Disk Drive Status")) << screen;
  EXPECT_TRUE(AllAsOriginal());
}

}  // namespace
}  // namespace quelm
