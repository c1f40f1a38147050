// The real binary in line mode on real image files: usage, parse errors,
// unattended creation read back by sfdisk, and the boot-code mode.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "disk/master_boot_code.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

std::string Quote(const std::filesystem::path& p) { return ShellQuoted(p.string()); }

CommandResult Quelm(const std::string& args) { return RunCommand(QuelmCommand(args)); }

// A sparse image of 100/4/17, all zero.
void MakeImage(const std::filesystem::path& p) { MakeBlankImage(p, 100ull * 4 * 17 * 512); }

bool HasSfdisk() { return HasProgram("sfdisk"); }

TEST(LineMode, HelpPrintsTheUsage) {
  const CommandResult r = Quelm("/?");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Configures a hard disk for use with VELOR.\n\n"
      "QUELM [/STATUS]\n\n"
      "    /STATUS     Displays the status of the fixed disk drive\n",
      r.out);
  EXPECT_EQ("", r.err);
}

TEST(LineMode, RefusedCommandLinesOnStandardError) {
  struct Case {
    const char* args;
    int status;
    const char* err;
  };
  const Case kCases[] = {
      {"/X", 64, "Invalid switch -  /X\n"},
      {"/Q /X", 64, "Invalid switch - /X\n"},
      {"/PRI:0 1", 64, "Parameter value not in allowed range -  /PRI:0 \n"},
      {"1 2", 64, "Too many parameters - 2\n"},
      {"/PRI:100,1", 64, "Too many parameters - 1\n"},
      // Not parse errors: an empty positional is no disk number, so the
      // size switch stands alone.
      {"/PRI:100;", 64, "Invalid parameter\n"},
      {"/PRI:100 /Q", 64, "Invalid parameter\n"},
  };
  for (const Case& c : kCases) {
    const CommandResult r = Quelm(c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
}

// A switch that cannot be followed ends with 64 whatever /Q says, so a
// script never takes it for a run that made or found something; the
// messages stay the program's own. A run that did what it was asked keeps
// 0, 1 and 2. An image made for a refused run is removed again.
TEST(LineMode, RefusedSwitchesExit64AndLeaveNoNewImage) {
  struct Case {
    const char* args;
    int status;
    const char* err;
    bool imageStays;
  };
  const Case kCases[] = {
      {"1 /FOO", 64, "Invalid switch - /FOO\n", false},
      {"1 /FOO /Q", 64, "Invalid switch - /FOO \n", false},
      {"1 /EXT:99999", 64, "Parameter value not in allowed range - /EXT:99999\n", false},
      {"-h", 64, "Parameter format not correct -  -h\n", false},
      {"3 /PRI:10", 64, "Invalid parameter\n", false},
      {"/PRI:10", 64, "Invalid parameter\n", false},
      {"/PRI:10 /Q", 64, "Invalid parameter\n", false},
      {"1 /PRI:5 /Q", 0, "", true},
      {"1 /EXT:5 /Q", 1, "", true},
      {"/STATUS /Q", 1, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args);
    ScopedTempDir dir;
    const auto image = dir / "new.img";
    const CommandResult r = Quelm("--disk=" + Quote(image) + ",chs=100/4/17,create " + c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(c.imageStays, std::filesystem::exists(image));
  }
  // An image that was there before is never removed.
  ScopedTempDir dir;
  const auto image = dir / "old.img";
  MakeImage(image);
  EXPECT_EQ(64, Quelm("--disk=" + Quote(image) + " 1 /FOO").status);
  EXPECT_TRUE(std::filesystem::exists(image));
}

// --verbose says on standard error each disk's geometry, each change the
// switches made and why each switch that made nothing did; without it both
// streams stay as they are.
TEST(LineMode, VerboseSaysWhatEachSwitchDidAndWhy) {
  ScopedTempDir dir;
  const auto image = dir / "a.img";
  const std::string disk = "--disk=" + Quote(image) + ",chs=615/4/17,create";
  const std::string name = "disk 1 (" + image.string() + ")";
  const std::string geometry =
      "quelm: " + name + ": geometry 615/4/17 (21411840 bytes), from chs=.\n";
  const std::string changed = "quelm: disk 1 (\"" + image.string() + "\"): ";
  CommandResult r = Quelm(disk + " --verbose 1 /LOG:5 /Q");
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(geometry +
                "quelm: disk 1: /LOG:5 made nothing: Cannot create Logical DOS Drive without an "
                "Extended DOS Partition on the current drive.\n" +
                changed + "nothing changed.\n",
            r.err);
  const std::string again = "--disk=" + Quote(image) + ",chs=615/4/17";
  r = Quelm(again + " --verbose 1 /PRI:10 /PRI:5 /EXT:6 /LOG:2 /LOG:3");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      geometry +
          "quelm: /PRI:10 made nothing: /PRI:5 after it takes its place (one of each is made).\n"
          "quelm: /LOG:2 made nothing: /LOG:3 after it takes its place (one of each is made).\n"
          "quelm: disk 1: /PRI:5 made an active primary DOS partition of 5 Mbytes, cylinders "
          "0-150.\n"
          "quelm: disk 1: /EXT:6 made an extended DOS partition of 6 Mbytes, cylinders 151-331.\n"
          "quelm: disk 1: /LOG:3 made a logical DOS drive of 3 Mbytes, cylinders 151-241.\n" +
          changed + "2 tables changed, 41 test sectors written.\n",
      r.err);
  // Again: everything is there, so each switch says why it made nothing.
  r = Quelm(again + " --verbose 1 /PRI:10 /EXT:6");
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.err.find("quelm: disk 1: /PRI:10 made nothing: Primary DOS Partition already "
                       "exists.\n"))
      << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("quelm: disk 1: /EXT:6 made nothing: Extended DOS Partition already "
                       "exists.\n"))
      << r.err;
  // The menus: what the session changed, said once the terminal is back.
  std::ofstream(dir / "keys") << "2{Enter}1{Enter}{Esc}{Esc}x";  // set partition 1 active again
  r = Quelm(again + " --verbose --keys=" + Quote(dir / "keys"));
  EXPECT_NE(std::string::npos, r.err.find(changed + "nothing changed.\n")) << r.err;
  std::ofstream(dir / "keys") << "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x";
  r = Quelm(again + " --verbose --keys=" + Quote(dir / "keys"));
  EXPECT_NE(std::string::npos, r.err.find(changed + "1 table changed.\n")) << r.err;
  // Without --verbose nothing is said.
  r = Quelm(again + " 1 /PRI:10 /EXT:6");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
}

TEST(LineMode, PrimaryExtendedAndLogicalInOnePass) {
  if (!HasSfdisk()) GTEST_SKIP() << "sfdisk missing";
  ScopedTempDir dir;
  const auto image = dir / "a.img";
  const CommandResult r =
      Quelm("--disk=" + Quote(image) + ",chs=1024/16/63,create 1 /PRI:100 /EXT:400 /LOG:200");
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.out);
  EXPECT_EQ("", r.err);
  // 1008 sectors a cylinder: 100 Mbytes are 204 cylinders, 400 are 813,
  // 200 are 407; a partition on cylinder 0 and a logical drive start on
  // head 1.
  const CommandResult dump = RunCommand("sfdisk --dump " + Quote(image));
  ASSERT_EQ(0, dump.status) << dump.err;
  const std::string p = image.string();
  EXPECT_NE(std::string::npos,
            dump.out.find(p + "1 : start=          63, size=      205569, type=6, bootable"))
      << dump.out;
  EXPECT_NE(std::string::npos,
            dump.out.find(p + "2 : start=      205632, size=      819504, type=5"))
      << dump.out;
  EXPECT_NE(std::string::npos,
            dump.out.find(p + "5 : start=      205695, size=      410193, type=6"))
      << dump.out;
  // New master boot record: the program's boot code in front of the table.
  const std::string mbr = SectorOf(image, 0);
  const Sector& code = MasterBootCodeImage();
  EXPECT_EQ(std::string(code.begin(), code.begin() + 446), mbr.substr(0, 446));
}

// Two 100/4/17 images; a row prepares them, runs the binary and checks.
struct Images {
  // before1 and before2 hold the images as they are after the row's preparation, not the blank
  // ones, so a table made by prepare counts as part of the old state.
  std::filesystem::path one, two;
  std::string before1, before2;
};

struct Row {
  const char* name;
  std::function<void(Images&)> prepare;
  const char* args;  // after the --disk options
  int status;
  const char* err;
  std::function<void(const Images&)> check;
};

// For rows where the run must not write: whole files are compared, so a stray write in any sector
// shows up, even when the run ends with 0 and prints nothing.
void Unchanged(const Images& im) {
  EXPECT_TRUE(FileBytes(im.one) == im.before1) << "first image changed";
  EXPECT_TRUE(FileBytes(im.two) == im.before2) << "second image changed";
}

void GivePrimaryDos(Images& im) {
  ASSERT_EQ(0,
            RunCommand("echo 'start=17, size=5000, type=6, bootable' | sfdisk -q " + Quote(im.one))
                .status);
}

// slot counts from 0 to 3; the type is the fifth byte of an entry, so slot 0 reads byte 450. The
// cast keeps ids from 0x80 up from turning negative where char is signed.
uint8_t SystemIdOf(const std::string& mbr, int slot) {
  return static_cast<uint8_t>(mbr[446 + 16 * slot + 4]);
}

TEST(LineMode, UnattendedAndBootCodeEdgeCases) {
  if (!HasSfdisk()) GTEST_SKIP() << "sfdisk missing";
  const auto nothing = [](Images&) {};
  const Sector& code = MasterBootCodeImage();
  const std::string bootCode(code.begin(), code.begin() + 446);
  const Row kRows[] = {
      {"disk number beyond the disks", nothing, "3 /PRI:5", 64, "Invalid parameter\n", Unchanged},
      {"first disk already has a primary DOS partition", GivePrimaryDos, "1 /PRI:5", 0, "",
       Unchanged},
      {"extended on disk 1 without a primary DOS partition", nothing, "1 /EXT:5", 0, "", Unchanged},
      {"extended on disk 2 without a primary DOS partition", nothing, "2 /EXT:5", 0, "",
       [](const Images& im) {
         EXPECT_TRUE(FileBytes(im.one) == im.before1);
         const std::string mbr = SectorOf(im.two, 0);
         EXPECT_EQ(0x05, SystemIdOf(mbr, 0));
         EXPECT_EQ(0x00, static_cast<uint8_t>(mbr[446]));  // not active
         EXPECT_EQ("\x55\xAA", mbr.substr(510));
       }},
      {"logical drive without an extended partition", nothing, "2 /LOG:5", 0, "", Unchanged},
      {"boot code with disk number 2", nothing, "/MBR 2", 0, "",
       [bootCode](const Images& im) {
         EXPECT_EQ(bootCode.substr(0, 440), SectorOf(im.one, 0).substr(0, 440));
         EXPECT_EQ("\x55\xAA", SectorOf(im.one, 0).substr(510));
         EXPECT_TRUE(FileBytes(im.two) == im.before2);
       }},
      {"boot code with a creation option", nothing, "/MBR 1 /PRI:5", 0, "",
       [bootCode](const Images& im) {
         const std::string mbr = SectorOf(im.one, 0);
         EXPECT_EQ(bootCode.substr(0, 440), mbr.substr(0, 440));
         EXPECT_EQ(std::string(64, '\0'), mbr.substr(446, 64));
         EXPECT_TRUE(FileBytes(im.two) == im.before2);
       }},
      {"boot code with /Q keeps the table and exits 1", GivePrimaryDos, "/MBR /Q", 1, "",
       [bootCode](const Images& im) {
         const std::string mbr = SectorOf(im.one, 0);
         EXPECT_EQ(bootCode.substr(0, 440), mbr.substr(0, 440));
         EXPECT_EQ(im.before1.substr(446, 66), mbr.substr(446, 66));
       }},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    Images im{dir / "one.img", dir / "two.img", "", ""};
    MakeImage(im.one);
    MakeImage(im.two);
    row.prepare(im);
    im.before1 = FileBytes(im.one);
    im.before2 = FileBytes(im.two);
    const CommandResult r =
        Quelm("--disk=" + Quote(im.one) + ",chs=100/4/17 --disk=" + Quote(im.two) +
              ",chs=100/4/17 " + row.args);
    EXPECT_EQ(row.status, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(row.err, r.err);
    row.check(im);
  }
}

}  // namespace
}  // namespace quelm
