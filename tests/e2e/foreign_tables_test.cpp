// Disks partitioned by other tools, changed with the real binary: sfdisk's
// cylinder starts (extended boot records one sector before their drive),
// sfdisk's 1 MiB defaults, an extended entry whose CHS bytes disagree with
// its sectors, and an mtools partition that ends mid-cylinder. Each run ends
// with every partition the user did not target byte for byte as it was
// (entry and data), the chain read the same by sfdisk, and the change made
// where the disk was free, or refused with a clear sentence and nothing
// written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/e2e/foreign_disks.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

using foreign::Before;
using foreign::Layout;
using foreign::StatusRow;
using foreign::Targets;

constexpr uint64_t kCyl255 = 255 * 63;  // 16065 sectors
constexpr uint64_t kCyl16 = 16 * 63;    // 1008 sectors

class ForeignTables : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  }
  std::string At(const std::string& name) { return (dir / name).string(); }
  CommandResult Quelm(const std::string& image, const std::string& args) {
    return RunCommand(QuelmCommand("--disk=" + ShellQuoted(image) + " " + args));
  }
  CommandResult Keys(const std::string& image, const std::string& keys) {
    std::ofstream(dir / "keys") << keys;
    return Quelm(image, "--keys=" + ShellQuoted(At("keys")));
  }
  std::vector<StatusRow> Status(const std::string& image) {
    const CommandResult r = Quelm(image, "/STATUS");
    EXPECT_EQ(0, r.status) << r.err;
    return foreign::StatusRows(r.out);
  }
  void Sfdisk(const std::string& image, const std::string& script) {
    const CommandResult r = RunCommand("sfdisk -q " + ShellQuoted(image), script);
    ASSERT_EQ(0, r.status) << r.err;
  }
  ScopedTempDir dir;
};

// Deleting D: in the menus on sfdisk's cylinder layout: the Linux drive and
// the last DOS drive stay where they are; the first record keeps only its
// link.
TEST_F(ForeignTables, DeletingOneDriveOfSfdisksCylinderChainKeepsTheOthers) {
  const std::string image = At("a.img");
  const uint64_t C = kCyl255;
  MakeBlankImage(image, 500 * C * 512);
  Sfdisk(image, "start=63,size=" + std::to_string(64 * C - 63) + ",type=6,bootable\n" +
                    "start=" + std::to_string(64 * C) + ",size=" + std::to_string(436 * C) + ",type=5\n" +
                    "start=" + std::to_string(64 * C + 63) + ",size=" + std::to_string(40 * C - 63) + ",type=6\n" +
                    "start=" + std::to_string(104 * C + 63) + ",size=" + std::to_string(40 * C - 63) + ",type=83\n" +
                    "start=" + std::to_string(144 * C + 63) + ",size=" + std::to_string(40 * C - 63) + ",type=6\n");
  const std::vector<StatusRow> shown{{'C', 502}, {'D', 314}, {' ', 314}, {'E', 314}};
  EXPECT_EQ(shown, Status(image));
  const Before before = foreign::Prepare(image);
  ASSERT_EQ(3u, before.layout.logical.size());
  ASSERT_EQ(104 * C + 62, before.layout.records[1]) << "sfdisk's record one sector before its drive";

  // Enter first keeps the Linux drive, which is asked about first.
  const CommandResult r = Keys(image, "3{Enter}3{Enter}{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}{Enter}");
  EXPECT_EQ(0, r.status) << r.err;
  Targets targets;
  targets.deleted = {64 * C + 63};
  const Layout after = foreign::CheckAfter(before, image, targets);
  EXPECT_EQ(2u, after.logical.size());
  const std::vector<StatusRow> left{{'C', 502}, {' ', 314}, {'D', 314}};
  EXPECT_EQ(left, Status(image));
}

// sfdisk's defaults: 1 MiB alignment, the drive 2048 sectors after its
// record. The drive is listed, and a new one goes after it, its record and
// test writes outside partition 1 and drive 5.
TEST_F(ForeignTables, ALogicalDriveAddedToSfdisksDefaultChainGoesIntoFreeSpace) {
  const std::string image = At("b.img");
  MakeBlankImage(image, 4000ull << 20);
  Sfdisk(image, "size=500MiB,type=6,bootable\ntype=5\nsize=300MiB,type=6\n");
  const std::vector<StatusRow> shown = Status(image);
  ASSERT_EQ(2u, shown.size());
  EXPECT_EQ((StatusRow{'C', 500}), shown[0]);
  EXPECT_EQ('D', shown[1].letter);
  EXPECT_NEAR(300, shown[1].mbytes, 8) << "whole cylinders of 128 heads and 63 sectors";
  const Before before = foreign::Prepare(image);

  const CommandResult r = Quelm(image, "1 /LOG:100");
  EXPECT_EQ(0, r.status) << r.err;
  const Layout after = foreign::CheckAfter(before, image, Targets{});
  ASSERT_EQ(2u, after.logical.size());
  const foreign::Part& made = after.logical[1];
  EXPECT_GE(made.record, before.layout.logical[0].end());
  EXPECT_NEAR(100.0, made.count / 2048.0, 5.0);
  EXPECT_EQ(3u, Status(image).size());
}

// An extended entry whose relative sectors say cylinder 30 while its CHS
// bytes say cylinder 5, inside partition 1: the drive is made at sector
// 30240, where the sectors point, and partition 1 keeps every sector.
TEST_F(ForeignTables, AnExtendedEntryIsPlacedByItsSectorsWhereItsChsDisagrees) {
  const std::string image = At("c.img");
  MakeBlankImage(image, 100 * kCyl16 * 512);
  EntrySpec extended{0, 0x05, 5, 0, 1, 99, 15, 63, 30 * kCyl16, 70 * kCyl16};
  ASSERT_TRUE(WriteImageSector(image, 0, MakeBootSector({WholeCylinders(0x06, 0, 29, 16, 63, 0x80), extended})));
  const std::vector<StatusRow> shown = Status(image);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ('C', shown[0].letter);
  const Before before = foreign::Prepare(image);
  ASSERT_EQ(30177u, before.layout.primary[0].count);

  const CommandResult r = Quelm(image, "1 /LOG:1");
  EXPECT_EQ(0, r.status) << r.err;
  const Layout after = foreign::CheckAfter(before, image, Targets{});
  ASSERT_EQ(1u, after.logical.size());
  EXPECT_EQ(30 * kCyl16, after.logical[0].record);
  EXPECT_EQ(30 * kCyl16 + 63, after.logical[0].start);
  EXPECT_EQ(2u, Status(image).size());
}

// mtools' partition ends at head 0 of cylinder 50: its end CHS would give a
// disk of one head. The disk is 504 Mbytes, and the extended partition goes
// after partition 1, as with the geometry given on the command line.
TEST_F(ForeignTables, AnMtoolsPartitionEndingMidCylinderGivesNoGeometry) {
  if (!HasProgram("mpartition")) GTEST_SKIP() << "mtools is missing";
  const std::string image = At("m.img");
  MakeBlankImage(image, 1024 * kCyl16 * 512);
  std::ofstream(At("mtoolsrc")) << "drive c: file=\"" << image << "\" partition=1\n";
  const std::string mtools = "MTOOLSRC=" + ShellQuoted(At("mtoolsrc")) + " mpartition ";
  ASSERT_EQ(0, RunCommand(mtools + "-I c:").status);
  const CommandResult made = RunCommand(mtools + "-c -t 1024 -h 16 -s 63 -l 50348 c:");
  ASSERT_EQ(0, made.status) << made.err;
  const foreign::RawEntry e = foreign::WalkLayout(image).primary.at(0).entry;
  ASSERT_EQ(0, e[5]) << "the partition ends on head 0";

  const CommandResult status = Quelm(image, "/STATUS");
  EXPECT_NE(std::string::npos, status.out.find("    1            504")) << status.out;
  const std::string given = At("given.img");
  ASSERT_TRUE(foreign::CopySparse(image, given));
  const Before before = foreign::Prepare(image);

  const CommandResult r = Quelm(image, "1 /EXT:100 /LOG:50");
  EXPECT_EQ(0, r.status) << r.err;
  const Layout after = foreign::CheckAfter(before, image, Targets{});
  const foreign::Part* extended = after.Extended();
  ASSERT_NE(nullptr, extended);
  EXPECT_EQ(51 * kCyl16, extended->start);
  EXPECT_EQ(1u, after.logical.size());

  ASSERT_TRUE(foreign::FillPattern(given, 63, 50348));
  const CommandResult g = RunCommand(QuelmCommand("--disk=" + ShellQuoted(given) + ",chs=1024/16/63 1 /EXT:100 /LOG:50"));
  EXPECT_EQ(0, g.status) << g.err;
  EXPECT_TRUE(foreign::ChangedSectors(image, given).empty()) << "the same result as with chs=1024/16/63";
}

// A 12 GiB disk from sfdisk's defaults: its entries past cylinder 1023 are
// capped, so the table's 255 heads of 63 sectors hold, and the BIOS reaches
// the first 1024 cylinders. The drives it reaches are shown; the chain runs
// on past them, so nothing is added to it.
TEST_F(ForeignTables, AChainReachingPastCylinder1023IsShownAndLeftAlone) {
  const std::string image = At("big.img");
  MakeBlankImage(image, 12ull << 30);
  Sfdisk(image, "size=3GiB,type=6,bootable\ntype=5\nsize=3GiB,type=6\nsize=3GiB,type=83\nsize=1GiB,type=6\n");
  // Sized by their sectors: sfdisk's 1 MiB alignment fills no cylinder.
  const std::vector<StatusRow> shown{{'C', 3072}, {'D', 3072}, {' ', 3072}};
  EXPECT_EQ(shown, Status(image));
  const Before before = foreign::Prepare(image);
  const CommandResult r = Quelm(image, "1 /LOG:100");
  EXPECT_EQ(foreign::kRefusedStatus, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("quelm: disk 1 (" + image + ") was not changed. Disk protected: its logical "
                       "drives reach past cylinder 1023."))
      << r.err;
  EXPECT_TRUE(foreign::ChangedSectors(before.copy, image).empty());
}

}  // namespace
}  // namespace quelm

namespace quelm {
namespace {

// Disks whose chain the model cannot hold truly: a change beyond the
// master boot record is refused with the reason and nothing is written,
// in line mode with exit status 65 and the sentence on standard error, in
// the menus as soon as it is chosen; setting the active partition, which
// only the master boot record holds, is still made.
struct ProtectedCase {
  const char* name;
  bool loops;         // else one record holds two drives
  std::string args;   // line mode when not empty
  std::string keys;   // else the menus with these keys
  int status;
  std::string said;   // on standard error, or on the last screens
  bool mbrChanges;
};

void PrintTo(const ProtectedCase& c, std::ostream* os) { *os << c.name; }

class ForeignProtected : public ::testing::TestWithParam<ProtectedCase> {};

TEST_P(ForeignProtected, OnlyTheMasterBootRecordMayChange) {
  const ProtectedCase& c = GetParam();
  ScopedTempDir dir;
  const std::string image = (dir / "p.img").string();
  MakeBlankImage(image, 100 * kCyl16 * 512);
  ASSERT_TRUE(WriteImageSector(image, 0, MakeBootSector({WholeCylinders(0x06, 0, 19, 16, 63),
                                                         WholeCylinders(0x05, 20, 99, 16, 63)})));
  if (c.loops) {
    ASSERT_TRUE(WriteImageSector(image, 20 * kCyl16, MakeBootSector({LogicalDriveEntry(0x06, 20, 39, 16, 63),
                                                                     ExtendedLinkEntry(40, 59, 20, 16, 63)})));
    ASSERT_TRUE(WriteImageSector(image, 40 * kCyl16, MakeBootSector({LogicalDriveEntry(0x06, 40, 59, 16, 63),
                                                                     ExtendedLinkEntry(20, 39, 20, 16, 63)})));
  } else {
    EntrySpec second = LogicalDriveEntry(0x06, 40, 59, 16, 63);
    second.relativeSectors += 20 * kCyl16;
    ASSERT_TRUE(WriteImageSector(image, 20 * kCyl16,
                                 MakeBootSector({LogicalDriveEntry(0x06, 20, 39, 16, 63), second})));
  }
  ASSERT_TRUE(foreign::FillPattern(image, 63, 20 * kCyl16 - 63));
  ASSERT_TRUE(foreign::FillPattern(image, 20 * kCyl16 + 63, 20 * kCyl16 - 63));
  ASSERT_TRUE(foreign::FillPattern(image, 40 * kCyl16 + 63, 20 * kCyl16 - 63));
  const std::string copy = image + ".before";
  ASSERT_TRUE(foreign::CopySparse(image, copy));

  std::string command = "--disk=" + ShellQuoted(image) + " ";
  if (c.args.empty()) {
    std::ofstream(dir / "keys") << c.keys;
    command += "--keys=" + ShellQuoted((dir / "keys").string()) + " --screen-log=" +
               ShellQuoted((dir / "log").string());
  } else {
    command += c.args;
  }
  const CommandResult r = RunCommand(QuelmCommand(command));
  EXPECT_EQ(c.status, r.status) << r.err;
  if (c.args.empty()) {
    EXPECT_NE(std::string::npos, FileBytes(dir / "log").find(c.said)) << FileBytes(dir / "log");
  } else {
    EXPECT_NE(std::string::npos, r.err.find("quelm: disk 1 (" + image + ") " + foreign::kRefusal + " " + c.said))
        << r.err;
  }
  const std::vector<uint64_t> changed = foreign::ChangedSectors(copy, image);
  EXPECT_EQ(c.mbrChanges ? std::vector<uint64_t>{0} : std::vector<uint64_t>{}, changed);
  if (c.mbrChanges) {
    const std::string before = SectorOf(copy, 0), after = SectorOf(image, 0);
    for (size_t i = 0; i < 512; ++i) {
      if (i == 446) continue;
      EXPECT_EQ(before[i], after[i]) << "byte " << i;
    }
    EXPECT_EQ('\x80', after[446]);
  }
}

const char kShared[] = "Disk protected: an extended boot record holds two drives.";
const char kLoops[] = "Disk protected: its chain of extended boot records loops.";

INSTANTIATE_TEST_SUITE_P(
    Chains, ForeignProtected,
    ::testing::Values(
        ProtectedCase{"SharedRecordLogical", false, "1 /LOG:2", "", foreign::kRefusedStatus, kShared, false},
        ProtectedCase{"LoopLogical", true, "1 /LOG:2", "", foreign::kRefusedStatus, kLoops, false},
        ProtectedCase{"LoopPrimary", true, "1 /PRI:2", "", foreign::kRefusedStatus, kLoops, false},
        ProtectedCase{"SharedRecordMenuDelete", false, "",
                      "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}{Enter}", 0, kShared, false},
        ProtectedCase{"LoopMenuCreate", true, "", "1{Enter}3{Enter}5{Enter}{Esc}{Esc}{Esc}{Enter}", 0, kLoops,
                      false},
        ProtectedCase{"SharedRecordSetActive", false, "", "2{Enter}1{Enter}{Esc}{Esc}{Enter}", 0, "", true}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quelm

namespace quelm {
namespace {

// An extended partition another tool started or ended mid-cylinder: a new
// drive takes only the cylinders wholly inside it, so that its record
// lies inside the partition and the drive does not reach past its end.
struct PartialCylinderCase {
  const char* name;
  uint64_t imageSectors;
  std::string disk;  // after the path: ",chs=..." or nothing
  std::string sfdisk;
};

void PrintTo(const PartialCylinderCase& c, std::ostream* os) { *os << c.name; }

class ForeignPartialCylinders : public ::testing::TestWithParam<PartialCylinderCase> {};

TEST_P(ForeignPartialCylinders, ANewDriveStaysInsideTheExtendedPartition) {
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  const PartialCylinderCase& c = GetParam();
  ScopedTempDir dir;
  const std::string image = (dir / "x.img").string();
  MakeBlankImage(image, c.imageSectors * 512);
  ASSERT_EQ(0, RunCommand("sfdisk -q " + ShellQuoted(image), c.sfdisk).status);
  const Before before = foreign::Prepare(image);
  const CommandResult r = RunCommand(QuelmCommand("--disk=" + ShellQuoted(image) + c.disk + " 1 /LOG:100"));
  EXPECT_EQ(0, r.status) << r.err;
  const Layout after = foreign::CheckAfter(before, image, Targets{});
  EXPECT_EQ(before.layout.logical.size() + 1, after.logical.size());
}

INSTANTIATE_TEST_SUITE_P(
    Extended, ForeignPartialCylinders,
    ::testing::Values(
        // 36 cylinders of 16 heads: the partition ends 446 sectors before
        // the end of cylinder 35.
        PartialCylinderCase{"EndingMidCylinder", 36 * kCyl16, ",chs=36/16/63",
                            "start=63,size=5985,type=6\nstart=6048,size=29794,type=5\n"},
        // 615 cylinders of 4 heads and 17 sectors, seen as 16 heads of 63:
        // the partition starts on head 1 of cylinder 10, after a gap.
        PartialCylinderCase{"StartingMidCylinder", 615 * 4 * 17, "",
                            "start=68,size=10000,type=6\nstart=10200,type=5\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quelm
