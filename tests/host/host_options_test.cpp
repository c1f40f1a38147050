/*
 * Checks how ParseHostOptions sorts a list of arguments into host options, which fill a
 * HostOptions, and program arguments, which are joined into the DOS command tail. The tests with
 * many cases keep them in a table and parse each row into fresh objects; a few others parse into
 * the same object again, which shows that a call starts from the defaults. A refused list must
 * give false, kExitUsage and a message that names the problem. The tests only parse, so the paths
 * and devices named here need not exist.
 */
#include "host/cli/host_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quelm {
namespace {

// Splits at white space, so a table row can be written as one line. An argument that itself holds
// a space or is empty cannot be written this way, and an empty line gives no arguments at all.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Each program argument goes into the tail with one space before it, and host options drop out
// wherever they stand: "/PRI:0 --disk=a.img 1" leaves " /PRI:0 1". The first "--" ends the host
// options and is itself dropped, so a second one reaches the program. A lone "-" is a program
// argument.
TEST(HostOptions, BuildsTheCommandTailFromTheProgramArguments) {
  struct Case {
    const char* line;
    const char* tail;
  } const kCases[] = {
      {"", ""},
      {"--disk=a.img", ""},
      {"--disk=a.img /PRI:0 1", " /PRI:0 1"},
      {"/PRI:0 --disk=a.img 1", " /PRI:0 1"},
      {"/status --keys=k.txt", " /status"},
      {"-- --disk=a.img /?", " --disk=a.img /?"},
      {"/Q -- --", " /Q --"},
      {"- -x", " - -x"},
  };
  for (const Case& c : kCases) {
    HostOptions options;
    HostError error;
    ASSERT_TRUE(ParseHostOptions(Words(c.line), &options, &error))
        << c.line << ": " << error.message;
    EXPECT_EQ(c.tail, options.commandTail) << c.line;
  }
}

// The space before each argument counts towards the limit: 126 characters make a tail of 127, and
// 127 make one of 128, which is refused.
TEST(HostOptions, TailOf127CharactersPassesAnd128AreRefused) {
  HostOptions options;
  HostError error;
  ASSERT_TRUE(ParseHostOptions({std::string(126, 'x')}, &options, &error));
  EXPECT_EQ(127u, options.commandTail.size());
  // Two arguments bring two spaces: 1 + 62 + 1 + 63 = 127, just within the limit.
  ASSERT_TRUE(ParseHostOptions({std::string(62, 'a'), std::string(63, 'b')}, &options, &error));
  EXPECT_EQ(127u, options.commandTail.size());
  EXPECT_FALSE(ParseHostOptions({std::string(127, 'x')}, &options, &error));
  EXPECT_EQ(kExitUsage, error.exitCode);
  // The message has to give both the length that was reached and the limit.
  EXPECT_NE(std::string::npos, error.message.find("128 characters")) << error.message;
  EXPECT_NE(std::string::npos, error.message.find("127")) << error.message;
}

// DOS stops reading the tail at a carriage return; one inside an argument
// is refused rather than cutting off what follows it.
TEST(HostOptions, CarriageReturnInAnArgumentIsRefused) {
  HostOptions options;
  HostError error;
  EXPECT_FALSE(ParseHostOptions({"1", "/PRI:10\r", "/Q"}, &options, &error));
  EXPECT_EQ(kExitUsage, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("carriage return")) << error.message;
}

// A single comma does not always end the path: a part that is no suboption stays in it as long as
// no suboption came before, so "b,c.img,chs=615/4/17,create" names "b,c.img". After a suboption
// such a part is refused, as the "create,frob" row further down shows.
TEST(HostOptions, ReadsDisksWithGeometryAndCreate) {
  HostOptions options;
  HostError error;
  ASSERT_TRUE(ParseHostOptions(
      {"--disk=a.img", "--disk=b,c.img,chs=615/4/17,create", "--disk=/dev/sdz,chs=1024/255/63"},
      &options, &error))
      << error.message;
  ASSERT_EQ(3u, options.disks.size());
  EXPECT_EQ("a.img", options.disks[0].path);
  EXPECT_FALSE(options.disks[0].geometryGiven);
  EXPECT_FALSE(options.disks[0].create);
  EXPECT_EQ("b,c.img", options.disks[1].path);
  EXPECT_TRUE(options.disks[1].create);
  EXPECT_EQ(615, options.disks[1].geometry.cylinders);
  EXPECT_EQ(4, options.disks[1].geometry.heads);
  EXPECT_EQ(17, options.disks[1].geometry.sectorsPerTrack);
  EXPECT_EQ(1024, options.disks[2].geometry.cylinders);
  EXPECT_EQ(255, options.disks[2].geometry.heads);
  EXPECT_EQ(63, options.disks[2].geometry.sectorsPerTrack);
}

// Any path can be named: a comma written twice belongs to the path, so a
// name that holds ",create" or ",chs=" is not taken for the suboptions.
TEST(HostOptions, ADoubledCommaNamesAnyPath) {
  // Commas are taken in pairs from the left. In "x,,create,create" the pair becomes one comma of
  // the path and the next single comma starts the suboption, while "a,,,,b" is two pairs and gives
  // "a,,b".
  struct Case {
    const char* value;
    const char* path;
    bool create;
  } const kCases[] = {
      {"x,,create", "x,create", false},
      {"x,,create,create,chs=1/1/1", "x,create", true},
      {"d,,chs=1.img,chs=615/4/17", "d,chs=1.img", false},
      {"a,,,,b", "a,,b", false},
      {",,create", ",create", false},
      {"b,c.img", "b,c.img", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    HostOptions options;
    HostError error;
    ASSERT_TRUE(ParseHostOptions({std::string("--disk=") + c.value}, &options, &error))
        << error.message;
    ASSERT_EQ(1u, options.disks.size());
    EXPECT_EQ(c.path, options.disks[0].path);
    EXPECT_EQ(c.create, options.disks[0].create);
  }
}

// A bare create makes a raw image, and a value after it picks another format. The rows put chs=
// before and after create, because the order of the suboptions must not matter.
TEST(HostOptions, CreateNamesTheFormatToMake) {
  struct Case {
    const char* arg;
    CreateFormat format;
  } const kCases[] = {
      {"--disk=a.img,chs=10/4/17,create", CreateFormat::kRaw},
      {"--disk=a.vhd,create=vhd,chs=10/4/17", CreateFormat::kFixedVhd},
      {"--disk=a,b.vhd,chs=10/4/17,create=vhd-dynamic", CreateFormat::kDynamicVhd},
  };
  for (const Case& c : kCases) {
    HostOptions options;
    HostError error;
    ASSERT_TRUE(ParseHostOptions({c.arg}, &options, &error)) << c.arg << ": " << error.message;
    ASSERT_EQ(1u, options.disks.size()) << c.arg;
    EXPECT_TRUE(options.disks[0].create) << c.arg;
    EXPECT_EQ(c.format, options.disks[0].createFormat) << c.arg;
    EXPECT_EQ(10, options.disks[0].geometry.cylinders) << c.arg;
  }
}

// Drives are numbered from A = 1, so "d" gives 4 and "A:" gives 1. The letter may be in either
// case and may have a colon after it.
TEST(HostOptions, OtherHostOptions) {
  HostOptions options;
  HostError error;
  ASSERT_TRUE(
      ParseHostOptions({"--keys=-", "--screen-log=s.log", "--boot-drive=d"}, &options, &error));
  EXPECT_EQ("-", options.keyScriptPath);
  EXPECT_EQ("s.log", options.screenLogPath);
  EXPECT_EQ(4, options.bootDriveNumber);
  // Parses into the object that already holds drive 4: getting 3, the default, shows that values
  // of an earlier call do not survive.
  ASSERT_TRUE(ParseHostOptions({}, &options, &error));
  EXPECT_EQ(3, options.bootDriveNumber);
  EXPECT_TRUE(options.disks.empty());
  ASSERT_TRUE(ParseHostOptions({"--boot-drive=A:"}, &options, &error));
  EXPECT_EQ(1, options.bootDriveNumber);
  EXPECT_EQ(ColourChoice::kAuto, options.colour);
}

// The value of --color is optional and can only follow an equals sign. The /STATUS after it must
// therefore stay in the tail, also in the last row, where a bare --color means always.
TEST(HostOptions, ColourChoice) {
  const struct {
    const char* arg;
    ColourChoice colour;
  } kCases[] = {{"--color=auto", ColourChoice::kAuto},
                {"--color=always", ColourChoice::kAlways},
                {"--color=never", ColourChoice::kNever},
                {"--color", ColourChoice::kAlways}};
  for (const auto& c : kCases) {
    HostOptions options;
    HostError error;
    ASSERT_TRUE(ParseHostOptions({c.arg, "/STATUS"}, &options, &error)) << c.arg;
    EXPECT_EQ(c.colour, options.colour) << c.arg;
    EXPECT_EQ(" /STATUS", options.commandTail) << c.arg;
  }
}

TEST(HostOptions, HelpAndVersionWinOverEveryOtherProblem) {
  HostOptions options;
  HostError error;
  // The unknown option comes before --help, and the 200 characters after it are too long for a
  // tail, yet the call succeeds: either would be refused without --help.
  ASSERT_TRUE(ParseHostOptions({"--bogus", "--help", std::string(200, 'x')}, &options, &error));
  EXPECT_TRUE(options.help);
  ASSERT_TRUE(ParseHostOptions({"--disk=a.img,chs=0/0/0", "--version"}, &options, &error));
  EXPECT_TRUE(options.version);
  // After -- they are program arguments.
  ASSERT_TRUE(ParseHostOptions({"--", "--help"}, &options, &error));
  // The first call on this object set help, so this also shows that the flag is cleared by a later
  // call.
  EXPECT_FALSE(options.help);
  EXPECT_EQ(" --help", options.commandTail);
}

// The ranges are tested just outside their ends: 0 and 1025 cylinders, 256 heads, 0 and 64
// sectors. A repeated option is refused even when the second form differs, as with
// "chs=ata,chs=1/1/1", and the ninth --disk is one too many. A retarget needs exactly one disk,
// without chs= or create, and takes no program argument but /STATUS.
TEST(HostOptions, RefusesBadOptionsWithUsageCode) {
  struct Case {
    // The failure texts below print args[0], so a row needs at least one argument.
    std::vector<std::string> args;
    // Only a piece of the message, so its other words can change without touching the row.
    const char* inMessage;
  } const kCases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--disk"}, "--disk needs a value"},
      {{"--disk="}, "needs a path"},
      {{"--disk=a.img,create"}, "create needs chs="},
      {{"--disk=a.img,chs=0/16/63"}, "cylinders 1-1024"},
      {{"--disk=a.img,chs=1025/16/63"}, "chs=1025/16/63"},
      {{"--disk=a.img,chs=10/256/63"}, "heads 1-255"},
      {{"--disk=a.img,chs=10/16/64"}, "sectors 1-63"},
      {{"--disk=a.img,chs=10/16/0"}, "not a geometry"},
      {{"--disk=a.img,chs=10/16"}, "not a geometry"},
      {{"--disk=a.img,chs=ten/16/63"}, "not a geometry"},
      {{"--disk=a.img,chs=-1/16/63"}, "not a geometry"},
      {{"--disk=a.img,chs=1/1/1,chs=2/2/2"}, "chs= twice"},
      {{"--disk=a.img,create,frob"}, "unknown part \"frob\""},
      {{"--disk=a.img,chs=1/1/1,create=qcow2"}, "create=qcow2 is not a format to make"},
      {{"--disk=a.img,chs=1/1/1,create=vhd,create"}, "create twice"},
      {{"--disk=a.vhd,create=vhd-dynamic"}, "create needs chs="},
      {{"--disk=1", "--disk=2", "--disk=3", "--disk=4", "--disk=5", "--disk=6", "--disk=7",
        "--disk=8", "--disk=9"},
       "ninth"},
      {{"--keys=a", "--keys=b"}, "--keys is given twice"},
      {{"--keys="}, "--keys needs a value"},
      {{"--screen-log"}, "--screen-log needs a value"},
      {{"--boot-drive=CD"}, "not a drive letter"},
      {{"--boot-drive=3"}, "not a drive letter"},
      {{"--help=yes"}, "takes no value"},
      {{"--color=yes"}, "--color=yes is not a colour choice"},
      {{"--color="}, "give auto, always or never"},
      {{"--color=never", "--color"}, "--color is given twice"},
      {{"--disk=a.img,chs=ata,chs=1/1/1"}, "chs= twice"},
      {{"--disk=a.img,chs=ata,create"}, "create needs chs="},
      {{"--disk=a.img,chs=at"}, "or chs=ata for the device's own"},
      {{"--retarget=615/4/17"}, "give exactly one --disk"},
      {{"--disk=a.img", "--retarget=615/4"}, "--retarget=615/4 is not a geometry"},
      {{"--disk=a.img", "--retarget=615/4/17", "--retarget=615/4/17"}, "given twice"},
      {{"--disk=a.img", "--retarget"}, "--retarget needs a value"},
      {{"--disk=a.img,chs=ata", "--retarget=615/4/17"}, "chs= and create do not go with it"},
      {{"--disk=a.img", "--retarget=615/4/17", "--wipe"}, "--wipe does not go with it"},
      {{"--disk=a.img", "--retarget=615/4/17", "--layout=l.txt"}, "do not go with it"},
      {{"--disk=a.img", "--retarget=615/4/17", "/PRI:5"}, "no program arguments but /STATUS"},
      {{"--wipe", "--wipe"}, "--wipe is given twice"},
      {{"--wipe=yes"}, "takes no value"},
      {{"--disk=a.img", "--check", "--wipe"}, "--check only reads the disks: --wipe does not go"},
      {{"--disk=a.img", "--json", "/STATUS", "--wipe"}, "--wipe does not go with it"},
      {{"--restore=b.bak", "--wipe"}, "--restore runs no program"},
  };
  for (const Case& c : kCases) {
    HostOptions options;
    HostError error;
    EXPECT_FALSE(ParseHostOptions(c.args, &options, &error)) << c.args[0];
    EXPECT_EQ(kExitUsage, error.exitCode) << c.args[0];
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage))
        << c.args[0] << " gave: " << error.message;
    // Messages are whole sentences and end with a full stop.
    EXPECT_EQ('.', error.message.back()) << error.message;
  }
}

// chs=ata asks for the device's own geometry, so it sets geometryFromAta and leaves geometryGiven
// false: no numbers are known yet. That is also why "chs=ata,create" is refused above, since
// create needs the numbers.
TEST(HostOptions, ChsAtaAndRetarget) {
  HostOptions options;
  HostError error;
  ASSERT_TRUE(ParseHostOptions({"--disk=/dev/sdb,chs=ata", "/status"}, &options, &error))
      << error.message;
  ASSERT_EQ(1u, options.disks.size());
  EXPECT_TRUE(options.disks[0].geometryFromAta);
  EXPECT_FALSE(options.disks[0].geometryGiven);
  EXPECT_FALSE(options.retargetGiven);
  ASSERT_TRUE(ParseHostOptions({"--disk=cf.img", "--retarget=993/16/63", "/status"}, &options,
                               &error))
      << error.message;
  EXPECT_TRUE(options.retargetGiven);
  EXPECT_EQ(993, options.retarget.cylinders);
  EXPECT_EQ(16, options.retarget.heads);
  EXPECT_EQ(63, options.retarget.sectorsPerTrack);
}

// The words are searched for letter by letter, brackets included, so a change to the synopsis of
// --disk in the usage text has to be made here too.
TEST(HostOptions, UsageNamesEveryHostOptionAndThePrograms) {
  const std::string usage = HostUsageText();
  for (const char* word : {"--disk=PATH[,chs=C/H/S][,size=SIZE][,create[=vhd|vhd-dynamic]]", "--keys=FILE",
                           "--screen-log=FILE", "--boot-drive=LETTER", "--color[=WHEN]", "--json",
                           "--check", "--help", "--version", "/?"}) {
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
  }
}

// --json and --check only read: every disk is opened for reading, and what
// would drive the screens or change a disk is refused, not ignored.
TEST(HostOptions, JsonAndCheckReadOnly) {
  // With --json the run needs /STATUS, in either case, unless --check is there as well; --check
  // can do without it. Both need a --disk. When both are given with an option that does not go
  // with them, the message speaks of --json.
  struct Case {
    const char* line;
    bool accepted;
    // Looked at for refused rows only, so it is empty in the accepted ones.
    const char* inMessage;
  } const kCases[] = {
      {"--json /STATUS --disk=a.img", true, ""},
      {"--disk=a.img /status --json", true, ""},
      {"--check --disk=a.img", true, ""},
      {"--check --json --disk=a.img", true, ""},
      {"--check /STATUS --disk=a.img", true, ""},
      {"--json --disk=a.img", false, "--json goes with /STATUS"},
      {"--json /STATUS /Q", false, "not /Q"},
      {"--check 1 /PRI:5", false, "only program argument is /STATUS, not 1"},
      {"--check --keys=k", false, "--keys and --screen-log"},
      {"--json /STATUS --screen-log=s", false, "--keys and --screen-log"},
      {"--check --disk=n.img,chs=615/4/17,create", false, "create does not go with it"},
      {"--check --check", false, "given twice"},
      {"--json=yes /STATUS", false, "takes no value"},
      {"--check", false, "--check needs a --disk."},
      {"--json /STATUS", false, "--json needs a --disk."},
      // Asked for and then ignored would be a run that did not do what it said.
      {"--json /STATUS --disk=a.img --layout=l", false,
       "--json only reads the disks: --layout, --dump-layout, --format and --label do not go"},
      {"--check --disk=a.img --dump-layout", false, "--check only reads the disks: --layout"},
      {"--check --json --format --disk=a.img", false, "--json only reads the disks: --layout"},
  };
  for (const Case& c : kCases) {
    HostOptions options;
    HostError error;
    EXPECT_EQ(c.accepted, ParseHostOptions(Words(c.line), &options, &error)) << c.line;
    if (!c.accepted) {
      EXPECT_EQ(kExitUsage, error.exitCode) << c.line;
      EXPECT_NE(std::string::npos, error.message.find(c.inMessage))
          << c.line << ": " << error.message;
      // After a refusal only the error counts; what the options hold then is not tested.
      continue;
    }
    // Each accepted row names a disk, so this loop has something to check.
    for (const DiskSpec& d : options.disks) EXPECT_TRUE(d.readOnly) << c.line;
  }
  // The counterpart: /STATUS alone does not make the disk read-only, only --json or --check does.
  HostOptions plain;
  HostError error;
  ASSERT_TRUE(ParseHostOptions({"--disk=a.img", "/STATUS"}, &plain, &error));
  EXPECT_FALSE(plain.disks[0].readOnly);
}

}  // namespace
}  // namespace quelm
