// The real binary under strace's fault injection: killed at its writes,
// with writes, barriers and reads failing. A kill leaves the old layout or
// the new one; every failure is named on standard error with the image and
// ends the run with 74; a read that fails never lets a change through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint64_t kImageBytes = 615ull * 4 * 17 * 512;  // 615/4/17

bool HasStrace() { return HasProgram("strace"); }

// LeakSanitizer cannot run under ptrace; a sanitizer build keeps the rest.
const char kUnderStrace[] = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";

// The quelm command for `image` with the program arguments, run under
// strace with `inject` (strace's -e inject=... value) on the calls that
// reach the image only, so that the count of calls starts at its first.
std::string Injected(const std::filesystem::path& image, const std::string& arguments,
                     const std::string& syscall, const std::string& inject) {
  return std::string(kUnderStrace) + "strace -f --seccomp-bpf -o /dev/null -P " +
         ShellQuoted(image.string()) + " -e trace=" + syscall +
         (inject.empty() ? "" : " -e inject=" + syscall + ":" + inject) + " " +
         QuelmCommand(arguments) + "; exit $?";
}

// How many times the run calls `syscall` on the image.
int CountCalls(const std::filesystem::path& image, const std::string& arguments,
               const std::string& syscall, const std::filesystem::path& log) {
  RunCommand(std::string(kUnderStrace) + "strace -f -o " + ShellQuoted(log.string()) + " -P " +
             ShellQuoted(image.string()) + " -e trace=" + syscall + " " + QuelmCommand(arguments));
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(syscall + "(") != std::string::npos) ++count;
  return count;
}

// The sectors of a 615/4/17 image that are not zero: what is compared and
// copied, which keeps a hundred runs on a 20 Mbyte image quick.
FakeDisk Sectors(const std::filesystem::path& image) {
  FakeDisk disk;
  disk.cylinders = 615;
  disk.heads = 4;
  disk.sectorsPerTrack = 17;
  EXPECT_TRUE(LoadImageFile(image, &disk));
  return disk;
}

bool operator==(const FakeDisk& a, const FakeDisk& b) { return a.sectors == b.sectors; }

void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  ASSERT_TRUE(SaveImageFile(Sectors(from), to));
}

std::string Disk(const std::filesystem::path& image) {
  return "--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17";
}

// One line per partition (not the extended one): "first last".
std::vector<std::pair<uint64_t, uint64_t>> PartitionSpans(const std::string& layout) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  std::istringstream lines(layout);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind, span, id;
    words >> kind >> span >> id;
    if (id == "05" || span.find('+') == std::string::npos) continue;
    const uint64_t first = std::stoull(span.substr(0, span.find('+')));
    spans.emplace_back(first, first + std::stoull(span.substr(span.find('+') + 1)) - 1);
  }
  return spans;
}

class InjectedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasStrace()) GTEST_SKIP() << "strace is not installed";
  }

  // Runs the program's own unattended runs and sessions on a blank image.
  void Make(const std::filesystem::path& image, const std::vector<std::string>& runs) {
    MakeBlankImage(image, kImageBytes);
    for (const std::string& run : runs) {
      const CommandResult r = RunCommand(QuelmCommand(Disk(image) + " " + run));
      ASSERT_EQ(0, r.status) << run << "\n" << r.err;
    }
  }

  std::string KeysFile(const std::string& name, const std::string& keys) {
    std::ofstream(dir / name) << keys;
    return "--keys=" + ShellQuoted((dir / name).string());
  }

  ScopedTempDir dir;
};

struct LayoutView {
  std::string walk;
  std::string sfdisk;
  bool operator==(const LayoutView&) const = default;
};

LayoutView ViewOf(const std::filesystem::path& image) {
  return {WalkImageLayout(image), HasProgram("sfdisk") ? SfdiskLayout(image) : ""};
}

// Killed before each write, and with every write failing from each one on:
// the image shows the layout before the run or the one a whole run makes,
// and the partitions both have keep their first and last sectors.
TEST_F(InjectedFaults, KilledOrFailingAtEachWriteTheImageShowsTheOldOrTheNewLayout) {
  const std::filesystem::path empty = dir / "empty.img", stale = dir / "stale.img";
  Make(empty, {});
  // Three drives left of six: the records of the deleted ones are still
  // there, the first where the next drive will be made.
  Make(stale,
       {"1 /PRI:2 /EXT:17 /LOG:2", "1 /LOG:2", "1 /LOG:2", "1 /LOG:2", "1 /LOG:2", "1 /LOG:2",
        KeysFile("delete.keys",
                 "3{Enter}3{Enter}G{Enter}{Enter}Y{Enter}H{Enter}{Enter}Y"
                 "{Enter}I{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x")});
  struct Case {
    const char* name;
    std::filesystem::path before;
    std::string arguments;
  } const kCases[] = {
      {"unattended on an empty disk", empty, "1 /PRI:5 /EXT:10 /LOG:4"},
      {"a drive after three", stale,
       KeysFile("create.keys", "1{Enter}3{Enter}{Enter}{Esc}{Esc}{Esc}x")},
  };
  const auto image = dir / "run.img";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& [first, last] : PartitionSpans(WalkImageLayout(c.before))) {
      Sector marker;
      marker.fill(static_cast<uint8_t>(first));
      ASSERT_TRUE(WriteImageSector(c.before, static_cast<uint32_t>(first), marker));
      ASSERT_TRUE(WriteImageSector(c.before, static_cast<uint32_t>(last), marker));
    }
    const LayoutView old = ViewOf(c.before);
    Copy(c.before, image);
    const int writes = CountCalls(image, Disk(image) + " " + c.arguments, "pwrite64", dir / "log");
    const LayoutView made = ViewOf(image);
    ASSERT_NE(old, made);
    ASSERT_GT(writes, 1);
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (const auto& span : PartitionSpans(old.walk))
      for (const auto& other : PartitionSpans(made.walk))
        if (span == other) kept.push_back(span);
    // Every write of a short run; of a long one (the free-space test's
    // writes come first) the first, every seventh and the last five. The
    // fake's enumeration covers every write of both.
    std::vector<int> sample;
    for (int k = 1; k <= writes; ++k)
      if (writes <= 12 || k == 1 || k % 7 == 0 || k > writes - 5) sample.push_back(k);
    for (int k : sample) {
      for (const std::string inject : {"signal=SIGKILL:when=", "error=EIO:when="}) {
        const std::string fault = inject + std::to_string(k) + (inject[0] == 'e' ? "+" : "");
        SCOPED_TRACE(fault);
        Copy(c.before, image);
        const CommandResult r =
            RunCommand(Injected(image, Disk(image) + " " + c.arguments, "pwrite64", fault));
        if (inject[0] == 'e') {
          EXPECT_EQ(74, r.status) << r.err;
          EXPECT_NE(std::string::npos, r.err.find(image.string() + "\" was not fully written"))
              << r.err;
        }
        const LayoutView now = ViewOf(image);
        EXPECT_TRUE(now == old || now == made) << now.walk << "--\n" << now.sfdisk;
        for (const auto& [first, last] : kept) {
          EXPECT_TRUE(SectorOf(image, static_cast<uint32_t>(first)) ==
                      SectorOf(c.before, static_cast<uint32_t>(first)));
          EXPECT_TRUE(SectorOf(image, static_cast<uint32_t>(last)) ==
                      SectorOf(c.before, static_cast<uint32_t>(last)));
        }
      }
    }
  }
}

std::string FatTool(const std::string& name) {
  return access(("/usr/sbin/" + name).c_str(), X_OK) == 0 ? "/usr/sbin/" + name : name;
}

// Each DOS volume the table holds, as the program reports it.
struct ShownVolume {
  uint64_t first = 0;
  uint64_t count = 0;
  std::string fileSystem;  // "UNKNOWN" (or empty): not formatted
  std::string label;
};

std::vector<ShownVolume> ShownVolumes(const std::filesystem::path& image) {
  const CommandResult r = RunCommand(QuelmCommand(Disk(image) + " --json /STATUS"));
  std::vector<ShownVolume> out;
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  if (doc.is_discarded()) return out;
  const nlohmann::json& disk = doc["disks"][0];
  std::vector<nlohmann::json> entries(disk["slots"].begin(), disk["slots"].end());
  entries.insert(entries.end(), disk["logicalDrives"].begin(), disk["logicalDrives"].end());
  for (const nlohmann::json& e : entries) {
    const int id = e["systemId"].get<int>();
    if (id != 0x01 && id != 0x04 && id != 0x06) continue;
    ShownVolume v;
    v.first = e["start"].get<uint64_t>();
    v.count = e["size"].get<uint64_t>();
    if (!e["fileSystem"].is_null()) v.fileSystem = e["fileSystem"].get<std::string>();
    if (!e["volumeLabel"].is_null()) v.label = e["volumeLabel"].get<std::string>();
    out.push_back(v);
  }
  return out;
}

// fsck.fat on a copy of the volume alone (it takes no offset).
CommandResult FsckVolume(const std::filesystem::path& image, const ShownVolume& v,
                         const std::filesystem::path& copy) {
  RunCommand("dd if=" + ShellQuoted(image.string()) + " of=" + ShellQuoted(copy.string()) +
             " bs=512 skip=" + std::to_string(v.first) + " count=" + std::to_string(v.count) +
             " conv=sparse status=none");
  return RunCommand(FatTool("fsck.fat") + " -n " + ShellQuoted(copy.string()));
}

// --format killed at any write to the image, over the file systems of an
// earlier layout at the same places: every drive shows either no file
// system or a whole one (the old one untouched, or the new one complete),
// which fsck.fat finds clean and --check finds no fault in; a boot sector
// never stands over allocation tables or a root directory only half
// written.
TEST_F(InjectedFaults, AFormatKilledAtAnyWriteLeavesNoFileSystemOrAWholeOne) {
  if (!HasProgram("mkfs.fat") && access("/usr/sbin/mkfs.fat", X_OK) != 0)
    GTEST_SKIP() << "no mkfs.fat";
  std::ofstream(dir / "l.txt") << "disk 1\nprimary 5 active\nextended max\nlogical 3\n"
                                  "logical max\n";
  const std::string layout = " --layout=" + ShellQuoted((dir / "l.txt").string()) + " --format";
  const std::filesystem::path before = dir / "before.img", image = dir / "run.img";
  Make(before, {});
  ASSERT_EQ(0, RunCommand(QuelmCommand(Disk(before) + layout + " --label=OLD")).status);
  // The table goes, the old file systems stay where the layout puts the
  // new ones.
  std::string mbr = SectorOf(before, 0);
  std::fill(mbr.begin() + 446, mbr.begin() + 510, '\0');
  Sector cleared{};
  std::copy(mbr.begin(), mbr.end(), cleared.begin());
  ASSERT_TRUE(WriteImageSector(before, 0, cleared));
  const std::string args = Disk(image) + layout + " --label=NEW";
  Copy(before, image);
  const int writes = CountCalls(image, args, "pwrite64", dir / "log");
  ASSERT_EQ(3u, ShownVolumes(image).size());
  ASSERT_GT(writes, 30);
  int formatted = 0, blank = 0;
  for (int k = 1; k <= writes; ++k) {
    SCOPED_TRACE("killed at write " + std::to_string(k));
    Copy(before, image);
    // Without --seccomp-bpf: with it, strace loses count of the calls once
    // the run has started mkfs.fat.
    RunCommand(std::string(kUnderStrace) + "strace -f -o /dev/null -P " +
               ShellQuoted(image.string()) +
               " -e trace=pwrite64 -e inject=pwrite64:signal=SIGKILL:when=" + std::to_string(k) +
               " " + QuelmCommand(args) + " & wait $!");
    for (const ShownVolume& v : ShownVolumes(image)) {
      SCOPED_TRACE("volume at sector " + std::to_string(v.first));
      if (v.fileSystem.empty() || v.fileSystem == "UNKNOWN") {
        ++blank;
        continue;
      }
      ++formatted;
      EXPECT_TRUE(v.label == "OLD" || v.label == "NEW") << v.label;
      const CommandResult fsck = FsckVolume(image, v, dir / "volume");
      EXPECT_EQ(0, fsck.status) << fsck.out << fsck.err;
    }
    const CommandResult check = RunCommand(QuelmCommand(Disk(image) + " --check --json"));
    EXPECT_EQ(std::string::npos, check.out.find("\"fat-copies-differ\"")) << check.out;
    EXPECT_EQ(std::string::npos, check.out.find("\"root-directory-damaged\"")) << check.out;
  }
  // The sample met both states.
  EXPECT_GT(formatted, 0);
  EXPECT_GT(blank, 0);
}

// A barrier that fails: what was written before may not be on the disk, so
// nothing that would point at it is written after; the run says so.
TEST_F(InjectedFaults, AFailedBarrierEndsTheWritingOfTheImage) {
  const auto image = dir / "a.img";
  Make(image, {});
  const CommandResult r = RunCommand(
      Injected(image, Disk(image) + " 1 /PRI:5 /EXT:10 /LOG:4", "fdatasync", "error=EIO"));
  EXPECT_EQ(74, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("quelm: writing \"" + image.string() +
                       "\" failed: Input/output error; the changes may not have reached the "
                       "disk."))
      << r.err;
  EXPECT_EQ("", WalkImageLayout(image));
}

// The free-space test tries each sector up to three times: a write that
// fails once and then succeeds leaves the image right, and the run is a
// success.
TEST_F(InjectedFaults, ATestWriteThatSucceedsOnItsRetryIsNoFailure) {
  const auto clean = dir / "clean.img", image = dir / "a.img";
  Make(clean, {"1 /PRI:5 /EXT:10 /LOG:4"});
  Make(image, {});
  const CommandResult r = RunCommand(
      Injected(image, Disk(image) + " 1 /PRI:5 /EXT:10 /LOG:4", "pwrite64", "error=EIO:when=1"));
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  EXPECT_EQ(WalkImageLayout(clean), WalkImageLayout(image));
}

// Each read of a run failing once, and every read failing from it on: the
// run ends with 74 and names the image, the image keeps every byte (a
// delete that a read failure would let through with a lost label never
// reaches it), whatever the mode.
TEST_F(InjectedFaults, ReadFaultsEndWith74NameTheImageAndWriteNothing) {
  if (!HasProgram("mkfs.fat")) GTEST_SKIP() << "mkfs.fat is not installed";
  const auto before = dir / "before.img", image = dir / "a.img";
  Make(before, {"1 /PRI:3 /EXT:17 /LOG:5", "1 /LOG:5"});
  // The second logical drive carries a volume label that the delete asks for.
  const auto spans = PartitionSpans(WalkImageLayout(before));
  ASSERT_EQ(3u, spans.size());
  const auto [first, last] = spans[2];
  ASSERT_EQ(0,
            RunCommand("mkfs.fat -F 12 -n DATA --offset=" + std::to_string(first) + " -g 4/17 -h " +
                       std::to_string(first) + " --mbr=n " + ShellQuoted(before.string()) + " " +
                       std::to_string((last - first + 1) / 2) + " >/dev/null")
                .status);
  struct Case {
    const char* name;
    std::string arguments;
    int cleanStatus;
  } const kCases[] = {
      {"status", "/STATUS", 0},
      {"interactive start", KeysFile("leave.keys", "{Esc}"), 0},
      {"delete with the label",
       KeysFile("delete.keys",
                "3{Enter}3{Enter}E{Enter}DATA{Enter}Y{Enter}"
                "{Esc}{Esc}{Esc}x"),
       0},
      {"delete with an empty label",
       KeysFile("empty.keys",
                "3{Enter}3{Enter}E{Enter}{Enter}Y{Enter}"
                "{Esc}{Esc}{Esc}{Esc}{Esc}x"),
       0},
  };
  const FakeDisk bytes = Sectors(before);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Copy(before, image);
    const std::string arguments = Disk(image) + " " + c.arguments;
    const int reads = CountCalls(image, arguments, "pread64", dir / "log");
    ASSERT_GT(reads, 3);
    Copy(before, image);
    ASSERT_EQ(c.cleanStatus, RunCommand(QuelmCommand(arguments)).status);
    const bool deletes = std::string(c.name) == "delete with the label";
    EXPECT_EQ(deletes, !(Sectors(image) == bytes)) << "the run without faults";
    for (int k = 1; k <= reads; ++k) {
      for (const char* when : {"", "+"}) {
        const std::string fault = "error=EIO:when=" + std::to_string(k) + when;
        SCOPED_TRACE(fault);
        Copy(before, image);
        const CommandResult r = RunCommand(Injected(image, arguments, "pread64", fault));
        EXPECT_EQ(74, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("quelm: \"" + image.string() + "\"")) << r.err;
        EXPECT_TRUE(Sectors(image) == bytes) << "the image changed";
      }
    }
  }
}

// A table that points past the end of a truncated image: the unattended
// run that would make a drive there, and the report, say so and end with 74.
TEST_F(InjectedFaults, AnImageShorterThanItsTableIsNamedAsSuch) {
  const auto image = dir / "a.img";
  Make(image, {"1 /PRI:3 /EXT:17 /LOG:3", "1 /LOG:3"});
  std::filesystem::resize_file(image, 300ull * 4 * 17 * 512);
  const std::string bytes = FileBytes(image);
  for (const std::string arguments : {"1 /LOG:1 /Q", "/STATUS"}) {
    SCOPED_TRACE(arguments);
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + ShellQuoted(image.string()) + " " + arguments));
    EXPECT_EQ(74, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("quelm: \"" + image.string() +
                         "\": its partition table points past the end of the image, to sector "
                         "41819; the image has 20400 sectors.\n"))
        << r.err;
    EXPECT_TRUE(FileBytes(image) == bytes);
  }
}

}  // namespace
}  // namespace quelm
