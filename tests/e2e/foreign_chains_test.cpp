// Disks other tools leave behind, run through the real binary: parted's
// default layout on a 600 MB image (4 heads of 32 sectors in its CHS
// values, a 0Fh extended partition, its first partition at 1 MiB), a chain
// whose records are out of disk order as fdisk and sfdisk leave it after
// drives are deleted and added again, with a Linux drive among them that is
// deleted as non-DOS partitions are, and 1 MiB-aligned drives that fill no
// cylinder. Every run leaves each partition and drive it did not target,
// and the sectors before the first partition, as they were.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/foreign_disks.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

using foreign::Before;
using foreign::Layout;
using foreign::StatusRow;
using foreign::Targets;

class ForeignChains : public ::testing::Test {
 protected:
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
  // The disk's size as the status report shows it.
  int DiskMbytes(const std::string& image) {
    const CommandResult r = Quelm(image, "/STATUS");
    int number = 0, mbytes = 0, free = 0, usage = 0;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (std::sscanf(line.c_str(), " %d %d %d %d%%", &number, &mbytes, &free, &usage) == 4)
        return mbytes;
    return -1;
  }
  ScopedTempDir dir;
};

// parted lays out an image file with 4 heads of 32 sectors, whose 1024
// cylinders reach 64 MB: the translation's geometry is used, the entries
// are placed by their sectors, and the disk shows its size (609 whole
// cylinders of 32 x 63). The 0Fh extended partition is one: no second is
// made. The sectors before the first partition hold a boot loader here:
// nothing is made or tested there.
TEST_F(ForeignChains, PartedsDefaultLayoutShowsItsSizeAndKeepsItsGapAndItsExtended) {
  if (!HasProgram("parted") || !HasProgram("sfdisk")) GTEST_SKIP() << "parted or sfdisk is missing";
  const std::string image = At("p.img");
  MakeBlankImage(image, 600ull << 20);
  ASSERT_EQ(0, RunCommand("parted -s " + ShellQuoted(image) +
                          " mklabel msdos mkpart primary 1MiB 100MiB mkpart extended 100MiB "
                          "500MiB mkpart logical 101MiB 200MiB 2>&1")
                   .status);
  EXPECT_EQ(599, DiskMbytes(image));
  // Someone's boot loader after the master boot record.
  ASSERT_TRUE(foreign::FillPattern(image, 1, 2047));
  const Before before = foreign::Prepare(image);

  const CommandResult ext = Quelm(image, "1 /EXT:10");
  EXPECT_EQ(foreign::kRefusedStatus, ext.status);
  EXPECT_NE(std::string::npos,
            ext.err.find("Not made: the disk already has an extended partition (system id 0Fh)."))
      << ext.err;
  EXPECT_TRUE(foreign::ChangedSectors(before.copy, image).empty());

  const CommandResult pri = Quelm(image, "1 /PRI:10");
  EXPECT_EQ(0, pri.status) << pri.err;
  for (uint64_t s : foreign::ChangedSectors(before.copy, image))
    EXPECT_TRUE(s == 0 || s >= 2048) << "sector " << s << " of the boot loader's gap changed";
  const Layout after = foreign::CheckAfter(before, image, Targets{});
  ASSERT_EQ(before.layout.primary.size() + 1, after.primary.size());
}

// sfdisk writes the chain in the order it is given: the first record holds
// the drive at the end of the extended partition. The status lists the
// drives in that order, as DOS letters them; a drive made is spliced in
// after the one before it on the disk, a drive deleted is taken out, and
// every other record stays where and as it was.
TEST_F(ForeignChains, AChainOutOfDiskOrderKeepsItsOrderAndTakesChanges) {
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  const std::string image = At("o.img");
  MakeBlankImage(image, 64ull << 20);
  const CommandResult made =
      RunCommand("sfdisk -q " + ShellQuoted(image),
                 "start=2048,size=20480,type=6\nstart=22528,type=5\nstart=90112,size=20480,type=6\n"
                 "start=24576,size=20480,type=6\nstart=57344,size=20480,type=83\n");
  ASSERT_EQ(0, made.status) << made.err;
  const std::vector<StatusRow> shown{{'C', 10}, {'D', 10}, {'E', 10}, {' ', 10}};
  EXPECT_EQ(shown, Status(image));

  const std::string second = At("o2.img");
  ASSERT_TRUE(foreign::CopySparse(image, second));
  {
    SCOPED_TRACE("/LOG:5");
    const Before before = foreign::Prepare(image);
    const CommandResult r = Quelm(image, "1 /LOG:5");
    EXPECT_EQ(0, r.status) << r.err;
    const Layout after = foreign::CheckAfter(before, image, Targets{});
    ASSERT_EQ(4u, after.logical.size());
    // After the drive at 90112, before the one at 24576.
    EXPECT_EQ(90112u, after.logical[0].start);
    EXPECT_GT(after.logical[1].start, 90112u);
    EXPECT_EQ(24576u, after.logical[2].start);
    EXPECT_EQ(57344u, after.logical[3].start);
    // Only the record whose link changed, the new record and its drive's
    // test sector were written.
    for (uint64_t s : foreign::ChangedSectors(before.copy, image))
      EXPECT_TRUE(s == 22528 || s >= 110592) << "sector " << s;
  }
  {
    SCOPED_TRACE("deleting E:, the second drive of the chain");
    const Before before = foreign::Prepare(second);
    const CommandResult r =
        Keys(second, "3{Enter}3{Enter}{Enter}E{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}{Esc}{Esc}");
    EXPECT_EQ(0, r.status) << r.err;
    Targets targets;
    targets.deleted = {24576};
    const Layout after = foreign::CheckAfter(before, second, targets);
    ASSERT_EQ(2u, after.logical.size());
    EXPECT_EQ(90112u, after.logical[0].start);
    EXPECT_EQ(57344u, after.logical[1].start);
    EXPECT_EQ(std::vector<uint64_t>{22528}, foreign::ChangedSectors(before.copy, second));
  }
}

// fdisk, after the first logical drive was deleted and a new one made in
// its place, appends the new one to the chain: the records run out of disk
// order (util-linux's own fdisk tests show the same). The drive of another
// system that the first record holds is deleted after its question, and a
// drive made at the end is spliced in after the drive before it.
TEST_F(ForeignChains, FdisksRecreatedDriveOutOfOrderTakesADeletionAndANewDrive) {
  if (!HasProgram("fdisk") || !HasProgram("sfdisk")) GTEST_SKIP() << "fdisk or sfdisk is missing";
  const std::string image = At("f.img");
  MakeBlankImage(image, 64ull << 20);
  ASSERT_EQ(0, RunCommand("fdisk " + ShellQuoted(image) + " >/dev/null 2>&1",
                          "n\np\n1\n\n+8M\nn\ne\n2\n\n\nn\n\n+8M\nn\n\n+8M\nn\n\n+8M\nw\n")
                   .status);
  ASSERT_EQ(0, RunCommand("fdisk " + ShellQuoted(image) + " >/dev/null 2>&1",
                          "d\n5\nn\n\n+6M\nt\n7\n6\nw\n")
                   .status);
  const std::string copy = At("f2.img");
  ASSERT_TRUE(foreign::CopySparse(image, copy));
  const Before before = foreign::Prepare(image);
  ASSERT_EQ(3u, before.layout.logical.size());
  ASSERT_EQ(0x83, before.layout.logical[0].type);
  ASSERT_GT(before.layout.logical[0].start, before.layout.logical[2].start) << "out of disk order";
  const std::vector<StatusRow> shown{{' ', 8}, {' ', 8}, {'C', 6}};
  EXPECT_EQ(shown, Status(image));
  {
    SCOPED_TRACE("deleting the first drive of the chain");
    const CommandResult r = Keys(image, "3{Enter}3{Enter}Y{Enter}{Esc}{Esc}{Esc}{Esc}{Esc}");
    EXPECT_EQ(0, r.status) << r.err;
    Targets targets;
    targets.deleted = {before.layout.logical[0].start};
    const Layout after = foreign::CheckAfter(before, image, targets);
    EXPECT_EQ(2u, after.logical.size());
    // Only the first record, which now holds only its link.
    EXPECT_EQ(std::vector<uint64_t>{before.layout.records[0]},
              foreign::ChangedSectors(before.copy, image));
  }
  {
    SCOPED_TRACE("/LOG:5");
    const Before again = foreign::Prepare(copy);
    const CommandResult r = Quelm(copy, "1 /LOG:5");
    EXPECT_EQ(0, r.status) << r.err;
    const Layout after = foreign::CheckAfter(again, copy, Targets{});
    ASSERT_EQ(4u, after.logical.size());
    EXPECT_EQ(again.layout.logical[1].start, after.logical[1].start);
    EXPECT_GT(after.logical[2].start, again.layout.logical[1].start);
    EXPECT_EQ(again.layout.logical[2].start, after.logical[3].start);
  }
}

// sfdisk's 300 MiB drives on 1 MiB boundaries fill no cylinder: they are
// sized by their sectors, in the status report and in --json.
TEST_F(ForeignChains, DrivesThatFillNoCylinderAreSizedByTheirSectors) {
  if (!HasProgram("sfdisk")) GTEST_SKIP() << "sfdisk is missing";
  const std::string image = At("s.img");
  MakeBlankImage(image, 2ull << 30);
  const CommandResult made =
      RunCommand("sfdisk -q " + ShellQuoted(image),
                 "size=300MiB,type=6\ntype=5\nsize=300MiB,type=6\nsize=300MiB,type=6\n");
  ASSERT_EQ(0, made.status) << made.err;
  const std::vector<StatusRow> shown{{'C', 300}, {'D', 300}, {'E', 300}};
  EXPECT_EQ(shown, Status(image));
  const CommandResult json = Quelm(image, "--json /STATUS");
  ASSERT_EQ(0, json.status) << json.err;
  size_t sized = 0;
  for (size_t at = json.out.find("\"mbytes\": 300,"); at != std::string::npos;
       at = json.out.find("\"mbytes\": 300,", at + 1))
    ++sized;
  EXPECT_EQ(3u, sized) << json.out;
}

}  // namespace
}  // namespace quelm
