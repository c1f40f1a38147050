// --layout and --dump-layout on the real binary. Each layout is checked
// against the same sizes typed into the screens (a key script on blank
// images of the same geometry): the images must come out the same, sector
// for sector. Refused layouts leave the images byte for byte as they were;
// dumps applied to blank disks give the same tables.
#include <gtest/gtest.h>

#include "tests/host/layout_session.h"

namespace quelm {
namespace {

using namespace layout_session;

struct ScreensCase {
  const char* name;
  std::vector<Geometry> disks;
  std::string layout;
  // Key scripts for the screens, one per run (a maximum-size primary
  // partition on a one-disk machine restarts the machine at once).
  std::vector<std::string> keys;
};

// Screen keys: the main menu's choice, the create menu's choice, and so on,
// each digit with {Enter}; sizes typed into the size field.
const std::vector<ScreensCase> kScreensCases = {
    {"615/4/17: primary partition in Mbytes made active, logical drives to the end",
     {k615x4x17},
     "# the example\ndisk 1\nprimary 10 active\nextended max\nlogical 5\nlogical max\n",
     {"1{Enter}1{Enter}N{Enter}10{Enter}{Esc}"  // primary by size
      "2{Enter}1{Enter}{Esc}"                   // made active
      "1{Enter}2{Enter}{Enter}{Esc}"            // extended, the maximum
      "5{Enter}{Enter}{Esc}"                    // two logical drives, then full
      "{Esc}x"}},
    {"615/4/17: percents of the disk and of the extended partition",
     {k615x4x17},
     "disk 1\nPRIMARY 40% Active\nextended max\nlogical 30%\nlogical 50%\nlogical max\n",
     {"1{Enter}1{Enter}N{Enter}40%{Enter}{Esc}2{Enter}1{Enter}{Esc}"
      "1{Enter}2{Enter}{Enter}{Esc}30%{Enter}50%{Enter}{Enter}{Esc}{Esc}x"}},
    {"1024/16/63: several drives in Mbytes, percent and max",
     {k1024x16x63},
     "disk 1\nprimary 100 active\nextended max\nlogical 200\nlogical 30%\nlogical max\n",
     {"1{Enter}1{Enter}N{Enter}100{Enter}{Esc}2{Enter}1{Enter}{Esc}"
      "1{Enter}2{Enter}{Enter}{Esc}200{Enter}30%{Enter}{Enter}{Esc}{Esc}x"}},
    {"1024/255/63: every DOS partition and drive cut to 2048 Mbytes",
     {k1024x255x63},
     "disk 1\nprimary max active\nextended max\nlogical max\nlogical max\nlogical max\n",
     {"{Enter}{Enter}{Enter}x",
      "1{Enter}2{Enter}{Enter}{Esc}{Enter}{Enter}{Enter}{Esc}{Esc}x"}},
    {"two disks: the second one's extended partition first, its primary partition after it",
     {k615x4x17, k1024x16x63},
     "disk 1\nprimary max active\n\ndisk 2\nextended 50%\nlogical 100\nlogical max\n"
     "primary max\n",
     {"1{Enter}1{Enter}{Enter}{Esc}"  // maximum size on disk 1 of two: active, message 71
      "5{Enter}2{Enter}"              // disk 2
      "1{Enter}2{Enter}50%{Enter}{Esc}100{Enter}{Enter}{Esc}"
      "1{Enter}1{Enter}N{Enter}{Enter}{Esc}"  // not the maximum question: the size field's maximum
      "{Esc}x"}},
};

TEST(LayoutFile, MakesWhatTheScreensMakeForTheSameSizes) {
  for (const ScreensCase& c : kScreensCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string byLayout = MakeDisks(dir, "layout", c.disks);
    const std::string byScreens = MakeDisks(dir, "screens", c.disks);
    const CommandResult applied = ApplyLayout(byLayout, c.layout);
    ASSERT_EQ(0, applied.status) << applied.err;
    EXPECT_EQ("", applied.err);
    for (size_t run = 0; run < c.keys.size(); ++run) {
      std::ofstream(dir / "keys") << c.keys[run];
      const CommandResult typed =
          Quelm(byScreens + " --keys=" + ShellQuoted((dir / "keys").string()));
      ASSERT_EQ(0, typed.status) << "run " << run << ": " << typed.err;
    }
    for (size_t i = 0; i < c.disks.size(); ++i) {
      const std::string a = ImagePath(dir, "layout", i), b = ImagePath(dir, "screens", i);
      EXPECT_NE("", SfdiskPartitions(a)) << "disk " << i + 1;
      EXPECT_EQ(SfdiskPartitions(b), SfdiskPartitions(a)) << "disk " << i + 1;
      // Table entries, chain and the track test's sectors alike.
      EXPECT_TRUE(NonZeroSectors(a) == NonZeroSectors(b)) << "disk " << i + 1;
    }
  }
}

// The example of the format, worked out by hand on 615/4/17 (68 sectors a
// cylinder): 10 Mbytes are 302 cylinders from cylinder 0, the extended
// partition takes 302-614, 5 Mbytes 151 cylinders, the rest 162.
TEST(LayoutFile, TheExampleGivesTheseEntries) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  ASSERT_EQ(0, ApplyLayout(disks, kScreensCases[0].layout).status);
  EXPECT_EQ("1 : start=          17, size=       20519, type=1, bootable\n"
            "2 : start=       20536, size=       21284, type=5\n"
            "5 : start=       20553, size=       10251, type=1\n"
            "6 : start=       30821, size=       10999, type=1\n",
            SfdiskPartitions(ImagePath(dir, "d", 0)));
}

struct RefusalCase {
  const char* name;
  std::vector<Geometry> disks;
  std::string layout;
  std::string message;  // the whole first line on standard error
  std::vector<Sector> firstSectors = {};  // a table written on disk 1 beforehand
};

const std::vector<RefusalCase> kRefusals = {
    {"a primary partition larger than the disk", {k615x4x17}, "disk 1\nprimary 30\n",
     "quelm: standard input, line 2: Requested partition size exceeds the maximum available "
     "space. At most 20 Mbytes can be given. Nothing was written."},
    {"the last of several drives does not fit", {k615x4x17},
     "disk 1\nprimary 10\nextended max\nlogical 5\nlogical 30\n",
     "quelm: standard input, line 5: Requested logical drive size exceeds the maximum "
     "available space. At most 5 Mbytes can be given. Nothing was written."},
    {"more cylinders than are free", {k615x4x17}, "disk 1\nprimary 616cyl\n",
     "quelm: standard input, line 2: Requested partition size exceeds the maximum available "
     "space. At most 615 cylinders are free. Nothing was written."},
    {"a syntax error after good lines", {k615x4x17}, "disk 1\nprimary 10\nextended max actve\n",
     "quelm: standard input, line 3: \"actve\" is not understood here; after the size a line "
     "may say at CYLINDER and slot N. Nothing was written."},
    {"a size that is not one", {k615x4x17}, "disk 1\nprimary 10MB\n",
     "quelm: standard input, line 2: \"10MB\" is not a size: give Mbytes (200), a percent "
     "(30%), cylinders (150cyl) or max. Nothing was written."},
    {"a logical drive without an extended partition", {k615x4x17},
     "disk 1\nprimary 10\nlogical 5\n",
     "quelm: standard input, line 3: Cannot create Logical DOS Drive without an Extended DOS "
     "Partition on the current drive. Nothing was written."},
    {"an extended partition on disk 1 before its primary partition", {k615x4x17},
     "disk 1\nextended max\n",
     "quelm: standard input, line 2: Cannot create Extended DOS Partition without Primary DOS "
     "Partition on disk 1. Nothing was written."},
    {"the failing step on the second disk keeps the first one unwritten",
     {k615x4x17, k615x4x17}, "disk 1\nprimary max active\ndisk 2\nlogical 5\n",
     "quelm: standard input, line 4: Cannot create Logical DOS Drive without an Extended DOS "
     "Partition on the current drive. Nothing was written."},
    {"a disk that is not there", {k615x4x17}, "disk 1\nprimary 5\ndisk 3\nprimary 5\n",
     "quelm: standard input, line 4: disk 3 is not there: the run has 1 fixed disk. Nothing "
     "was written."},
    {"a second primary DOS partition", {k615x4x17}, "disk 1\nprimary 5\nprimary 5\n",
     "quelm: standard input, line 3: Primary DOS Partition already exists. Nothing was "
     "written."},
    {"a disk whose partitions overlap is not changed", {k615x4x17}, "disk 1\nextended max\n",
     "quelm: standard input, line 2: ",
     {MakeBootSector({WholeCylinders(0x01, 0, 99, 4, 17, 0x80), WholeCylinders(0x06, 50, 200, 4, 17)})}},
    {"no step at all", {k615x4x17}, "# nothing\n",
     "quelm: standard input: the layout names no disk: it needs a \"disk N\" line and the steps "
     "for it. Nothing was written."},
};

TEST(LayoutFile, RefusedLayoutsWriteNothing) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string disks = MakeDisks(dir, "d", c.disks);
    for (size_t i = 0; i < c.firstSectors.size(); ++i)
      ASSERT_TRUE(WriteImageSector(ImagePath(dir, "d", i), 0, c.firstSectors[i]));
    std::vector<std::string> before;
    for (size_t i = 0; i < c.disks.size(); ++i) before.push_back(FileBytes(ImagePath(dir, "d", i)));
    const CommandResult r = ApplyLayout(disks, c.layout);
    EXPECT_EQ(65, r.status);
    EXPECT_EQ(0u, r.err.find(c.message)) << r.err;
    for (size_t i = 0; i < c.disks.size(); ++i)
      EXPECT_TRUE(before[i] == FileBytes(ImagePath(dir, "d", i))) << "disk " << i + 1 << " changed";
  }
}

// The table sectors with the master boot record's table alone: another
// tool's boot code and disk signature are not part of the layout.
std::map<uint64_t, std::string> Tables(const std::string& path) {
  std::map<uint64_t, std::string> tables = TableSectors(path);
  tables[0] = tables[0].substr(446);
  return tables;
}

// The dump of `source` disks applied to blank disks of the same geometry
// gives the same table sectors on each.
void ExpectRoundTrip(const ScopedTempDir& dir, const std::string& prefix,
                     const std::vector<Geometry>& disks, std::string* dumped = nullptr) {
  std::string sourceDisks;
  for (size_t i = 0; i < disks.size(); ++i)
    sourceDisks += " --disk=" + ShellQuoted(ImagePath(dir, prefix, i)) + ",chs=" + disks[i].Chs();
  const CommandResult dump = Quelm(sourceDisks + " --dump-layout");
  ASSERT_EQ(0, dump.status) << dump.err << dump.out;
  EXPECT_EQ("", dump.err);
  if (dumped != nullptr) *dumped = dump.out;
  const std::string copies = MakeDisks(dir, prefix + "-copy", disks);
  const CommandResult applied = ApplyLayout(copies, dump.out);
  ASSERT_EQ(0, applied.status) << applied.err << dump.out;
  for (size_t i = 0; i < disks.size(); ++i) {
    const std::string a = ImagePath(dir, prefix, i), b = ImagePath(dir, prefix + "-copy", i);
    EXPECT_EQ(SfdiskPartitions(a), SfdiskPartitions(b)) << dump.out;
    EXPECT_TRUE(Tables(a) == Tables(b)) << "disk " << i + 1 << ":\n" << dump.out;
  }
}

TEST(LayoutDump, ReproducesEveryTableOfTheLayouts) {
  for (const ScreensCase& c : kScreensCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ASSERT_EQ(0, ApplyLayout(MakeDisks(dir, "d", c.disks), c.layout).status);
    ExpectRoundTrip(dir, "d", c.disks);
  }
}

TEST(LayoutDump, PrintsCylindersAndTheGeometry) {
  ScopedTempDir dir;
  ASSERT_EQ(0, ApplyLayout(MakeDisks(dir, "d", {k615x4x17, k1024x16x63}),
                           kScreensCases[4].layout)
                   .status);
  std::string dumped;
  ExpectRoundTrip(dir, "d", {k615x4x17, k1024x16x63}, &dumped);
  EXPECT_EQ("disk 1    # 615 cylinders, 4 heads, 17 sectors per track\n"
            "clear\n"
            "primary 615cyl active\n"
            "\n"
            "disk 2    # 1024 cylinders, 16 heads, 63 sectors per track\n"
            "clear\n"
            "extended 512cyl\n"
            "logical 204cyl\n"
            "logical 308cyl\n"
            "primary 511cyl\n",
            dumped);
}

// A drive deleted through the screens leaves a gap at the start of the
// extended partition: the dump places the drive after it with "at".
TEST(LayoutDump, ReproducesAGapLeftByADeletedDrive) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  ASSERT_EQ(0, ApplyLayout(disks, "disk 1\nprimary 5 active\nextended max\nlogical 3\n"
                                  "logical 3\nlogical max\n")
                   .status);
  std::ofstream(dir / "keys") << "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x";
  ASSERT_EQ(0, Quelm(disks + " --keys=" + ShellQuoted((dir / "keys").string())).status);
  std::string dumped;
  ExpectRoundTrip(dir, "d", {k615x4x17}, &dumped);
  EXPECT_NE(std::string::npos, dumped.find("logical 91cyl at 242\nlogical 282cyl\n")) << dumped;
}

// Deleting the extended partition that came first on disk 2 leaves its
// primary partition in slot 2, after an empty slot 1 and a free start.
TEST(LayoutDump, ReproducesAPartitionInALaterSlot) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17, k615x4x17});
  ASSERT_EQ(0, ApplyLayout(disks, "disk 1\nprimary max active\ndisk 2\nextended 50%\n"
                                  "primary max\n")
                   .status);
  std::ofstream(dir / "keys") << "5{Enter}2{Enter}3{Enter}2{Enter}Y{Enter}{Esc}{Esc}x";
  ASSERT_EQ(0, Quelm(disks + " --keys=" + ShellQuoted((dir / "keys").string())).status);
  std::string dumped;
  ExpectRoundTrip(dir, "d", {k615x4x17, k615x4x17}, &dumped);
  EXPECT_NE(std::string::npos, dumped.find("\nprimary 306cyl at 309 slot 2\n")) << dumped;
}

// fdisk in DOS mode with cylinder units makes tables laid out as DOS lays
// them out, gaps between partitions included.
TEST(LayoutDump, ReproducesCylinderAlignedTablesOfFdisk) {
  if (!HasProgram("fdisk")) GTEST_SKIP() << "fdisk is missing";
  struct FdiskCase {
    Geometry geometry;
    std::string commands;  // cylinders 1-based, as fdisk counts them
  };
  const std::vector<FdiskCase> cases = {
      {k615x4x17,
       "n\np\n1\n\n150\nn\ne\n2\n200\n\nn\nl\n\n300\nn\nl\n\n\n"
       "t\n1\n1\nt\n5\n1\nt\n6\n1\na\n1\nw\n"},
      {k1024x16x63,
       "n\np\n1\n\n100\nn\ne\n2\n300\n900\nn\nl\n\n500\nn\nl\n\n\n"
       "t\n1\n6\nt\n5\n6\nt\n6\n6\na\n1\nw\n"},
  };
  for (const FdiskCase& c : cases) {
    SCOPED_TRACE(c.geometry.Chs());
    ScopedTempDir dir;
    MakeDisks(dir, "d", {c.geometry});
    const std::string image = ImagePath(dir, "d", 0);
    const CommandResult made = RunCommand(
        "fdisk -c=dos -u=cylinders -C " + std::to_string(c.geometry.cylinders) + " -H " +
            std::to_string(c.geometry.heads) + " -S " + std::to_string(c.geometry.sectors) + " " +
            ShellQuoted(image),
        c.commands);
    ASSERT_EQ(0, made.status) << made.err;
    std::string dumped;
    ExpectRoundTrip(dir, "d", {c.geometry}, &dumped);
    EXPECT_NE(std::string::npos, dumped.find(" at ")) << dumped;
  }
}

TEST(LayoutDump, LeavesOutWhatALayoutCannotMake) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  ASSERT_TRUE(WriteImageSector(
      ImagePath(dir, "d", 0), 0,
      MakeBootSector({WholeCylinders(0x06, 0, 99, 4, 17, 0x80), WholeCylinders(0x83, 100, 199, 4, 17)})));
  const CommandResult dump = Quelm(disks + " --dump-layout");
  EXPECT_EQ(65, dump.status);
  EXPECT_EQ("disk 1    # 615 cylinders, 4 heads, 17 sectors per track\n"
            "# left out: slot 1 (system id 06h on cylinders 0-99): the layout would not make the "
            "same entry (the rules give system id 01h).\n"
            "# left out: slot 2 (system id 83h on cylinders 100-199): a layout makes only DOS and "
            "extended partitions.\n",
            dump.out);
  EXPECT_EQ("quelm: the layout of disk 1 leaves out slot 1 (system id 06h on cylinders 0-99): "
            "the layout would not make the same entry (the rules give system id 01h).\n"
            "quelm: the layout of disk 1 leaves out slot 2 (system id 83h on cylinders 100-199): "
            "a layout makes only DOS and extended partitions.\n",
            dump.err);
}

// Each line is checked on a blank copy of the disk, where the track test
// finds every track good: the check reads nothing of the tracks themselves,
// only the tables and the drives' first sectors.
TEST(LayoutDump, ChecksItsLinesWithoutReadingTheTracks) {
  if (!HasProgram("strace")) GTEST_SKIP() << "strace not installed";
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k1024x16x63});
  ASSERT_EQ(0, ApplyLayout(disks,
                           "disk 1\nprimary 100 active\nextended max\nlogical 50\n"
                           "logical 50\nlogical 50\nlogical max\n")
                   .status);
  const CommandResult dump =
      RunCommand("strace -f -qq -o " + ShellQuoted((dir / "trace").string()) +
                 " -e trace=pread64,read " + QuelmCommand(disks + " --dump-layout"));
  ASSERT_EQ(0, dump.status) << dump.err;
  EXPECT_NE(std::string::npos, dump.out.find("logical 102cyl")) << dump.out;
  const std::string trace = FileBytes(dir / "trace");
  int sectorsRead = 0;
  for (size_t at = trace.find("pread64("); at != std::string::npos;
       at = trace.find("pread64(", at + 1)) {
    const size_t result = trace.find(" = ", at);
    sectorsRead += std::stoi(trace.substr(result + 3)) / 512;
  }
  // The master boot record and four extended boot records, the first
  // sectors of five drives, the last sector (a VHD footer?): a few more at most.
  EXPECT_LE(sectorsRead, 16) << trace;
}

// With /STATUS the report comes first, as comments, so that the output is
// still a layout.
TEST(LayoutDump, WithStatusTheReportComesFirstAsComments) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  ASSERT_EQ(0, ApplyLayout(disks, kScreensCases[0].layout).status);
  const CommandResult dump = Quelm(disks + " --dump-layout /status");
  ASSERT_EQ(0, dump.status) << dump.err;
  EXPECT_EQ("#                              Fixed Disk Drive Status\n"
            "#   Disk   Drv   Mbytes   Free   Usage\n"
            "#     1             20       0    100%\n"
            "#           C:      10\n"
            "#           D:       5\n"
            "#           E:       5\n"
            "#\n"
            "#     (1 MByte = 1048576 bytes)\n"
            "\n"
            "disk 1    # 615 cylinders, 4 heads, 17 sectors per track\n"
            "clear\n"
            "primary 302cyl active\n"
            "extended 313cyl\n"
            "logical 151cyl\n"
            "logical 162cyl\n",
            dump.out);
  const std::string copies = MakeDisks(dir, "copy", {k615x4x17});
  ASSERT_EQ(0, ApplyLayout(copies, dump.out).status);
  EXPECT_TRUE(TableSectors(ImagePath(dir, "d", 0)) == TableSectors(ImagePath(dir, "copy", 0)));
}

TEST(LayoutFile, WithStatusTheReportFollows) {
  ScopedTempDir dir;
  const CommandResult r =
      ApplyLayout(MakeDisks(dir, "d", {k615x4x17}), kScreensCases[0].layout, " /STATUS");
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.out.find("          D:       5\n")) << r.out;
}

TEST(LayoutFile, HostOptionsThatDoNotGoTogether) {
  ScopedTempDir dir;
  const std::string disks = MakeDisks(dir, "d", {k615x4x17});
  std::ofstream(dir / "l") << "disk 1\nprimary max\n";
  const std::string layout = " --layout=" + ShellQuoted((dir / "l").string());
  const struct {
    std::string arguments;
    int status;
    std::string message;
  } cases[] = {
      {disks + layout + " --dump-layout", 64,
       "quelm: --layout and --dump-layout cannot be given together.\n"},
      {disks + layout + " /PRI:5 1", 64,
       "quelm: --layout takes no program arguments but /STATUS; \"/PRI:5 1\" cannot be given "
       "with it.\n"},
      {disks + layout + " --keys=-", 64,
       "quelm: --layout runs without keys; --keys cannot be given with it.\n"},
      {layout, 64, "quelm: --layout needs a --disk.\n"},
      {disks + " --dump-layout --format", 64,
       "quelm: --dump-layout makes nothing that --format could format.\n"},
      {disks + " --layout=" + ShellQuoted((dir / "missing").string()), 66,
       "quelm: layout " + (dir / "missing").string() +
           " cannot be read: No such file or directory.\n"},
      {disks + " --dump-layout=x", 64, "quelm: --dump-layout takes no value.\n"},
  };
  for (const auto& c : cases) {
    const CommandResult r = Quelm(c.arguments);
    EXPECT_EQ(c.status, r.status) << c.arguments;
    EXPECT_EQ(c.message, r.err) << c.arguments;
  }
}

}  // namespace
}  // namespace quelm
