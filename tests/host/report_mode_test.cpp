// The read-only runs: --json and --check change no byte of any disk, and no
// write call reaches one, on disks where the screens would test-write.
#include "host/report/report_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "host/report/disk_check.h"
#include "host/report/disk_survey.h"
#include "host/report/json_report.h"
#include "tests/host/report_support.h"

namespace quelm {
namespace {

// A disk QUELM made, with free space inside its extended partition, and
// one sfdisk made, with free space beside its partitions: where the create
// screens would test tracks by writing.
void MakeDisks(const std::filesystem::path& dir) {
  ASSERT_EQ(0, InDirectory(dir,
                           "$Q --disk=a.img,chs=615/4/17,create 1 /PRI:5 /EXT:10 /LOG:3 "
                           "&& truncate -s 64M b.img && printf 'label: dos\\n,10M,6,*\\n,,5\\n'"
                           " | sfdisk -q b.img")
                   .status);
}

struct Snapshot {
  std::string bytes;
  struct timespec modified {};
};

Snapshot Take(const std::filesystem::path& path) {
  Snapshot s;
  s.bytes = FileBytes(path);
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st));
  s.modified = st.st_mtim;
  return s;
}

void ExpectUnchanged(const Snapshot& before, const std::filesystem::path& path) {
  const Snapshot after = Take(path);
  EXPECT_TRUE(before.bytes == after.bytes) << path;
  EXPECT_EQ(before.modified.tv_sec, after.modified.tv_sec) << path;
  EXPECT_EQ(before.modified.tv_nsec, after.modified.tv_nsec) << path;
}

// In the process: the disks are opened for reading only, and the survey,
// the check and the report make no write call at all (a write would mark
// the disk written, or count as a failed write on a read-only one).
TEST(ReportMode, NoWriteCallReachesTheDisks) {
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  ScopedTempDir dir;
  MakeDisks(dir.path());
  const Snapshot a = Take(dir / "a.img"), b = Take(dir / "b.img");
  HostOptions options;
  HostError error;
  ASSERT_TRUE(ParseHostOptions({"--disk=" + (dir / "a.img").string(),
                                "--disk=" + (dir / "b.img").string(), "--check", "--json"},
                               &options, &error))
      << error.message;
  HostDisks disks;
  ASSERT_TRUE(disks.Open(options.disks, &error)) << error.message;
  {
    const DiskSurvey survey(disks, options.disks);
    const std::vector<Finding> findings = CheckDisks(survey);
    EXPECT_FALSE(JsonReport(survey, &findings).empty());
    ASSERT_EQ(2u, survey.disks().size());
    EXPECT_FALSE(survey.disks()[0].logicalDriveSpace.empty());
    EXPECT_FALSE(survey.disks()[1].partitionSpace.empty());
  }
  for (const HostDisk& d : disks.disks()) {
    EXPECT_TRUE(d.readOnly) << d.path;
    EXPECT_FALSE(d.written) << d.path;
    EXPECT_TRUE(d.failedWrites.empty()) << d.path;
  }
  ExpectUnchanged(a, dir / "a.img");
  ExpectUnchanged(b, dir / "b.img");
}

// The real binary under strace: every image is opened read-only and no
// call that writes, truncates or flushes a file is made.
TEST(ReportMode, TheBinaryOpensTheImagesReadOnlyAndWritesNothing) {
  if (!HasProgram("strace") || !HasProgram("sfdisk")) GTEST_SKIP() << "strace or sfdisk missing";
  ScopedTempDir dir;
  MakeDisks(dir.path());
  const Snapshot a = Take(dir / "a.img"), b = Take(dir / "b.img");
  for (const char* options : {"--json /STATUS", "--check", "--check --json"}) {
    SCOPED_TRACE(options);
    const CommandResult r = InDirectory(
        dir.path(),
        std::string("strace -f -o trace -e trace=open,openat,pwrite64,pwritev,"
                    "pwritev2,ftruncate,fsync,fdatasync $Q --disk=a.img --disk=b.img ") +
            options + " >/dev/null || true; cat trace");
    ASSERT_EQ(0, r.status) << r.err;
    std::istringstream lines(r.out);
    int opened = 0;
    for (std::string line; std::getline(lines, line);) {
      for (const char* call : {"pwrite", "ftruncate", "fsync", "fdatasync"})
        EXPECT_EQ(std::string::npos, line.find(call)) << line;
      if (line.find(".img\"") == std::string::npos) continue;
      ++opened;
      EXPECT_NE(std::string::npos, line.find("O_RDONLY")) << line;
    }
    EXPECT_GE(opened, 2);
  }
  ExpectUnchanged(a, dir / "a.img");
  ExpectUnchanged(b, dir / "b.img");
}

// Sectors of random bytes under a valid signature, chains and all: the
// survey, the check and the report end, and the document parses.
TEST(ReportMode, RandomTablesGiveAValidDocument) {
  std::mt19937 random(16);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ScopedTempDir dir;
    const std::filesystem::path image = dir / "r.img";
    MakeBlankImage(image, 8 * 1024 * 1024);
    for (uint32_t lba : {0u, 1u, 63u, 2048u, 4096u, 8191u}) {
      Sector s;
      for (uint8_t& byte : s) byte = static_cast<uint8_t>(random());
      if (round % 2 == 0) SetBootSignature(s.data());
      // Point some entries at the sectors written above.
      for (int slot = 0; slot < kTableEntries && round % 3 == 0; ++slot) {
        PartitionEntry e = ReadPartitionEntry(TableEntry(s.data(), slot));
        e.relativeSectors = (slot + 1) * 2048u % 8192u;
        e.sectorCount %= 8192u;
        if (slot == 1) e.systemId = kSystemIdExtended;
        WritePartitionEntry(e, TableEntry(s.data(), slot));
      }
      ASSERT_TRUE(WriteImageSector(image, lba, s));
    }
    const CommandResult r =
        RunCommand(QuelmCommand("--disk=" + ShellQuoted(image.string()) + " --check --json"));
    // A table that points past the image is named, and ends the run with
    // 74 as every unreadable sector does.
    EXPECT_TRUE(r.status <= 1 || (r.status == 74 && r.err.find("r.img") != std::string::npos))
        << r.status << r.err;
    const nlohmann::ordered_json report = ParsedJson(r);
    EXPECT_EQ(1u, report["disks"].size());
  }
}

}  // namespace
}  // namespace quelm
