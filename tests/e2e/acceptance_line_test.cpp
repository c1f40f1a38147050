// Line mode of the real binary, checked from the outside: every expected
// byte, line and exit code below was worked out by hand from the documented
// behaviour (sizes, rounding, alignment, track tests, report layout), not
// taken from a run. Images are compared sector by sector, and sfdisk reads
// the tables back as a peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

// Compared with the whole of standard output, so the blank lines, the indents and the final
// newline are part of the expected text.
const char kUsage[] =
    "Configures a hard disk for use with VELOR.\n\n"
    "QUELM [/STATUS]\n\n"
    "    /STATUS     Displays the status of the fixed disk drive\n";

// Shared by two streams: the no-disk cases expect it on standard output in status mode and on
// standard error in the other line modes.
const char kNoDisks[] = "    No fixed disks present.\n";

// The arguments are a piece of shell text, not an argument vector. Callers must therefore quote
// what a shell would act on: '/?' could match file names, and a bare ; would end the command.
CommandResult Quelm(const std::string& args) { return RunCommand(QuelmCommand(args)); }

using Geometry = ImageGeometry;

// The order is cylinders, heads, sectors per track. 615/4/17 has 68 sectors to the cylinder and
// 41820 in all, which the status report shows as 20 Mbytes. The later geometries have cylinders of
// 68, 1008 and 16065 sectors, and those decide how far a requested size is rounded.
const Geometry k615x4x17{615, 4, 17};
const Geometry k1024x4x17{1024, 4, 17};
const Geometry k1024x16x63{1024, 16, 63};
const Geometry k1024x255x63{1024, 255, 63};
const Geometry k980x255x63{980, 255, 63};

// Bytes from "80 01 ff" notation.
std::string Hex(const std::string& text) {
  std::string out;
  // Each step of three covers two digits and a separator. The bound tests just the two digits
  // because the last byte has no blank after it: "80 01 ff" is 8 characters long, and i = 6 still
  // passes. Empty text gives an empty string, not 16 zero bytes, so callers put kEmptyEntry in its
  // place. Text that isn't hex makes stoul throw.
  for (size_t i = 0; i + 2 <= text.size(); i += 3) {
    out.push_back(static_cast<char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// A boot record: the given entries in slots 1.., zero code, 55h AAh.
std::string BootRecord(const std::vector<std::string>& entries) {
  std::string s(512, '\0');
  // Slot k starts at 446 + 16 * k, so slots 1 to 4 are at 446, 462, 478 and 494. An entry must be
  // exactly 16 bytes: any other length would change the size of the string and move everything
  // behind it. A fifth entry would start at 510, on the signature.
  for (size_t k = 0; k < entries.size(); ++k) s.replace(446 + 16 * k, 16, entries[k]);
  s[510] = '\x55';
  s[511] = '\xAA';
  return s;
}

// A sparse image of the geometry holding the given sectors.
void MakeImage(const std::filesystem::path& path, const Geometry& g,
               const std::map<uint32_t, std::string>& sectors = {}) {
  // O_TRUNC drops old content, and ftruncate then extends the empty file to the full disk size.
  // The extension reads as zeros, which lets the tests count non-zero sectors to find out what the
  // program wrote.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // The ASSERT macros need a function returning void, which is why this helper returns nothing. A
  // failure here leaves the helper but not the test that called it.
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(g.Bytes())));
  for (const auto& [lba, bytes] : sectors) {
    // pwrite below takes 512 bytes from the string whatever its length, so a shorter one would be
    // read past its end.
    ASSERT_EQ(512u, bytes.size());
    // The cast comes before the multiplication so that the byte offset is computed as off_t. In 32
    // bits, lba * 512 would wrap from sector 8388608 on.
    ASSERT_EQ(512, ::pwrite(fd, bytes.data(), 512, static_cast<off_t>(lba) * 512));
  }
  ::close(fd);
}

// The 64 bytes are the four slots of 16 bytes, up to but not including the signature at 510.
std::string Entries(const std::string& sector) { return sector.substr(446, 64); }

// Guards the peer checks: on a host without sfdisk they are skipped, and the byte comparisons
// still run.
bool HasSfdisk() { return HasProgram("sfdisk"); }

// The partition lines of `sfdisk --dump`, without the image name.
std::vector<std::string> SfdiskLines(const std::filesystem::path& path) {
  // The path is quoted for the shell here but searched for unquoted below, because sfdisk prints
  // the bare name.
  const CommandResult r = RunCommand("sfdisk --dump " + ShellQuoted(path.string()));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    // A last line without a newline runs to the end of the output. The step to end + 1 then passes
    // the size and ends the loop.
    if (end == std::string::npos) end = r.out.size();
    const std::string line = r.out.substr(at, end - at);
    const size_t colon = line.find(" : ");
    // Partition lines begin with the image path and have " : " after the partition name. Header
    // lines begin with a label instead, so the prefix test drops them. rfind with position 0 can
    // match at the very start and nowhere else.
    if (line.rfind(path.string(), 0) == 0 && colon != std::string::npos) {
      std::string rest = line.substr(colon + 3);
      // Collapse the column padding.
      std::string flat;
      for (char c : rest) {
        // Drops a blank at the start, after another blank or after '='. "start=          17, size=
        // 20519, type=1" becomes "start=17, size=20519, type=1", so the expected lines don't
        // depend on sfdisk's column widths.
        if (c == ' ' && (flat.empty() || flat.back() == ' ' || flat.back() == '=')) continue;
        flat.push_back(c);
      }
      lines.push_back(flat);
    }
    at = end + 1;
  }
  return lines;
}

// ---------------------------------------------------------------------------
// Command lines that end before any disk is read.

TEST(AcceptanceLine, UsageSwitchEndsAtOnceOnStandardOutput) {
  // The switch wins over whatever follows it, even an unknown /X or a second number, and over
  // valid items before it. An item that fails before it is reported instead, as "/X '/?'" and "1 2
  // '/?'" show in the parse error cases.
  const char* kArgs[] = {"'/?'",        "'/q' '/?'",  "'/? 1 2'",    "'/?' /X",
                         "/STATUS:1 '/?'", "/Q /STATUS '/?' 1", "/PRI:5 '/?'"};
  for (const char* args : kArgs) {
    const CommandResult r = Quelm(args);
    EXPECT_EQ(0, r.status) << args;
    EXPECT_EQ(kUsage, r.out) << args;
    EXPECT_EQ("", r.err) << args;
  }
}

// Items are judged from left to right and the first bad one ends the run with 64. A number outside
// its range and one that isn't a number get different messages: 4294967295 still fits 32 bits and
// is out of range, while 4294967296 doesn't fit and is a format error. Sizes run from 1 to 8064,
// disk numbers from 1 to 8. In ",1" and "/PRI:100,1" the 1 is refused as one parameter too many,
// although it is the one number given as a parameter.
TEST(AcceptanceLine, ParseErrorsShowTheFailingText) {
  struct Case {
    const char* args;
    int status;
    const char* err;
  };
  const Case kCases[] = {
      // The first item carries the tail's leading blank, and every item the
      // blanks after it.
      {"/PRI:0 1", 64, "Parameter value not in allowed range -  /PRI:0 \n"},
      {"/PRI:8065 1", 64, "Parameter value not in allowed range -  /PRI:8065 \n"},
      {"/PRI:4294967295 1", 64, "Parameter value not in allowed range -  /PRI:4294967295 \n"},
      {"/PRI:4294967296 1", 64, "Parameter format not correct -  /PRI:4294967296 \n"},
      {"9", 64, "Parameter value not in allowed range -  9\n"},
      {"0", 64, "Parameter value not in allowed range -  0\n"},
      {"1 2", 64, "Too many parameters - 2\n"},
      {"1 2 '/?'", 64, "Too many parameters - 2 \n"},
      {"1,,", 64, "Too many parameters - ,\n"},
      {"1,';'", 64, "Too many parameters - ;\n"},
      {"',1'", 64, "Too many parameters - 1\n"},
      {"/PRI:100,1", 64, "Too many parameters - 1\n"},
      {"'/PRI:100;1'", 64, "Too many parameters - 1\n"},
      {"1 \"'A'\"", 64, "Too many parameters - 'A'\n"},
      {"/PRI", 64, "Required parameter missing -  /PRI\n"},
      {"/PRI 100", 64, "Required parameter missing -  /PRI \n"},
      {"/PRI,", 64, "Required parameter missing -  /PRI\n"},
      {"/PRI:100 /EXT", 64, "Required parameter missing - /EXT\n"},
      {"/Q /LOG", 64, "Required parameter missing - /LOG\n"},
      {"/X", 64, "Invalid switch -  /X\n"},
      {"/X /Q", 64, "Invalid switch -  /X \n"},
      {"/Q /X", 64, "Invalid switch - /X\n"},
      {"/X '/?'", 64, "Invalid switch -  /X \n"},
      {"/PRIMARY", 64, "Invalid switch -  /PRIMARY\n"},
      {"/PRI=100", 64, "Invalid switch -  /PRI=100\n"},
      {"/P", 64, "Invalid switch -  /P\n"},
      {"/Q1", 64, "Invalid switch -  /Q1\n"},
      {"/STATUSX", 64, "Invalid switch -  /STATUSX\n"},
      {"'/?X'", 64, "Invalid switch -  /?X\n"},
      {"/", 64, "Invalid switch -  /\n"},
      {"//", 64, "Invalid switch -  /\n"},
      {"/PRI:100/X 1", 64, "Invalid switch - /X \n"},
      {"a=b", 64, "Invalid keyword -  a=b\n"},
      {"a=b,c", 64, "Invalid keyword -  a=b,\n"},
      {"'=\"x\"'", 64, "Invalid keyword -  =\"x\"\n"},
      {"/PRI:10 a=b", 64, "Invalid keyword - a=b\n"},
      {"/PRI:", 64, "Parameter format not correct -  /PRI:\n"},
      {"/PRI: 100 1", 64, "Parameter format not correct -  /PRI: \n"},
      {"/PRI:100:", 64, "Parameter format not correct -  /PRI:100:\n"},
      {"/PRI::100", 64, "Parameter format not correct -  /PRI::100\n"},
      {"/PRI:-5", 64, "Parameter format not correct -  /PRI:-5\n"},
      {"/PRI:+5", 64, "Parameter format not correct -  /PRI:+5\n"},
      {"'/PRI:\"5\"'", 64, "Parameter format not correct -  /PRI:\"5\"\n"},
      {"/PRI:1/2", 64, "Parameter format not correct -  /PRI:1/2\n"},
      {"1/2", 64, "Parameter format not correct -  1/2\n"},
      {"A", 64, "Parameter format not correct -  A\n"},
      {"'\"1\"'", 64, "Parameter format not correct -  \"1\"\n"},
      {"'\"a=b\"'", 64, "Parameter format not correct -  \"a=b\"\n"},
      {"'/?:1'", 64, "Parameter format not correct -  /?:1\n"},
      {"'/?:'", 64, "Parameter format not correct -  /?:\n"},
      {"/Q:", 64, "Parameter format not correct -  /Q:\n"},
      {"/STATUS:", 64, "Parameter format not correct -  /STATUS:\n"},
      {"/MBR:", 64, "Parameter format not correct -  /MBR:\n"},
  };
  // Standard output must stay empty, so a caller that captures it never gets an error text mixed
  // into a report.
  for (const Case& c : kCases) {
    const CommandResult r = Quelm(c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
}

TEST(AcceptanceLine, FailingTextIsCutToEightyCharacters) {
  // 126 characters and the leading blank make a tail of 127.
  const std::string item(126, 'x');  // with the leading blank, the longest tail
  CommandResult r = Quelm(item);
  EXPECT_EQ(64, r.status);
  // The 80 characters include the leading blank, which leaves room for 79 of the x's. It is also
  // why two blanks follow the dash.
  EXPECT_EQ("Parameter format not correct -  " + item.substr(0, 79) + "\n", r.err);
  const std::string second(100, 'y');
  // As the second item it has no leading blank, since the blank belongs to /Q before it. All 80
  // places go to the y's, and a single blank follows the dash.
  r = Quelm("/Q " + second);
  EXPECT_EQ(64, r.status);
  EXPECT_EQ("Parameter format not correct - " + second.substr(0, 80) + "\n", r.err);
  // One character more than DOS allows is refused by the host, not cut.
  r = Quelm(item + "x");
  EXPECT_EQ(64, r.status);
  EXPECT_EQ("", r.out);
  // Tests the prefix alone: the "quelm: " in front marks the message as the host program's, as
  // opposed to the utility's own parse errors.
  EXPECT_EQ(0u, r.err.rfind("quelm: ", 0)) << r.err;
}

// Every item here parses, so the failure lies in the combination and the message names no item. A
// disk number needs a mode to go with it, sizes need a disk number, and status mode takes neither
// a number nor sizes. The size with many leading zeros belongs here because it gets through as 100
// instead of overflowing, and /EXT:50/PRI:100 because a slash starts a new switch without a blank.
TEST(AcceptanceLine, InvalidCombinationsGiveUtilityMessage8) {
  struct Case {
    const char* args;
    int status;
  };
  const Case kCases[] = {
      {"1", 64},           {"1 /Q", 64},          {"/Q 1", 64},           {"8", 64},
      {"1 /STATUS", 64},   {"/STATUS 2 /Q", 64},  {"/PRI:100", 64},       {"/EXT:5", 64},
      {"/LOG:5 /Q", 64},   {"/STATUS /PRI:5", 64}, {"'/PRI:100;'", 64},   {"/PRI:100 ,", 64},
      {"/EXT:50/PRI:100", 64}, {"/PRI:00000000000000000100", 64},
  };
  for (const Case& c : kCases) {
    const CommandResult r = Quelm(c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_EQ("", r.out) << c.args;
    EXPECT_EQ("Invalid parameter\n", r.err) << c.args;
  }
}

// The runs name no disk. The lack of disks is noticed before the disk number is checked: "/Q 3
// /LOG:5" gets this message, while a number beyond the disks that do exist gives "Invalid
// parameter". With /Q the exit code is 1 instead of 0.
TEST(AcceptanceLine, WithoutFixedDisksEveryModeSaysSo) {
  struct Case {
    const char* args;
    int status;
    const char* out;
    const char* err;
  };
  const Case kCases[] = {
      // Status mode prints its screen on standard output, the two other
      // line modes on standard error.
      {"/STATUS", 0, kNoDisks, ""},
      {"/STATUS /Q", 1, kNoDisks, ""},
      {"/status /mbr:1", 0, kNoDisks, ""},
      {"/MBR", 0, "", kNoDisks},
      {"/MBR /Q", 1, "", kNoDisks},
      {"1 /PRI:5", 0, "", kNoDisks},
      {"'1;/PRI:100'", 0, "", kNoDisks},
      {"/PRI:100/EXT:50 1", 0, "", kNoDisks},
      {"/Q 3 /LOG:5", 1, "", kNoDisks},
  };
  for (const Case& c : kCases) {
    const CommandResult r = Quelm(c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_EQ(c.out, r.out) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
}

// ---------------------------------------------------------------------------
// Unattended mode on fresh images: the exact table entries and the sectors
// the track test wrote (sector 1 of each tested track, all F6h).

struct TrackRun {
  // Describes the sectors firstLba + i * step for i below count. The step is the number of sectors
  // per track, since one sector of each track is written: {17, 17, 22} means sectors 17, 34 and so
  // on up to 374.
  uint32_t firstLba, step, count;
};

struct EbrCheck {
  // Absolute sector number on the disk, whereas the start fields inside the entries are relative.
  uint32_t lba;
  std::string entry1, entry2;  // hex; empty for a zero entry
};

struct CreateCase {
  const char* name;
  Geometry geometry;
  // Left empty for a blank disk. A signed sector 0 given here also decides ownBootCode below.
  std::map<uint32_t, std::string> before;  // sectors of the image before the run
  const char* args;
  // Each string is read as flag, first head/sector/cylinder, type, last head/sector/cylinder, then
  // start and size as little-endian 32-bit numbers. The sector byte carries cylinder bits 8 and 9
  // on top: in "03 51 2d", 51h is sector 17 plus 256 cylinders, so the end is cylinder 256 + 45 =
  // 301, head 3. "27 50 00 00" is 5027h = 20519 sectors.
  std::string entries[4];  // hex of the master boot record's slots; "" = zero
  std::vector<EbrCheck> ebrs;
  std::vector<TrackRun> tested;
  // Counts the master boot record, the extended boot records and the tested sectors, with a sector
  // written twice counted once. The first case has 1 + 1 + 22 + 18 = 42.
  size_t nonZeroSectors;                 // every sector written, to catch stray writes
  std::vector<std::string> sfdisk;       // partition lines, padding collapsed
  // False where the disk already had a signed boot record: the program then changes the table and
  // leaves the code area as it was.
  bool ownBootCode = true;               // the program's code in bytes 0-445
};

// Gets the reference code from the program itself, by running /MBR on a blank image. Comparisons
// against it show that creation and /MBR write the same code; what that code must contain is
// checked by BootCodeImageHasItsMessagesInPlace. Bytes 440-445 come out as zeros here because the
// image had zeros there.
std::string FreshBootCode() {
  ScopedTempDir dir;
  const auto image = dir / "code.img";
  MakeImage(image, k615x4x17);
  Quelm("--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17 /MBR");
  return SectorOf(image, 0).substr(0, 446);
}

TEST(AcceptanceLine, BootCodeImageHasItsMessagesInPlace) {
  ScopedTempDir dir;
  const auto image = dir / "code.img";
  MakeImage(image, k615x4x17);
  const CommandResult r = Quelm("--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17 /MBR");
  EXPECT_EQ(0, r.status);
  // Joining the two streams checks with one comparison that both are empty.
  EXPECT_EQ("", r.out + r.err);
  const std::string s = SectorOf(image, 0);
  // The explicit length keeps the embedded zero bytes; without it the string would end after the
  // first message. With their terminators the messages take 24 + 31 + 25 = 80 bytes.
  EXPECT_EQ(std::string("Invalid partition table\0Error loading operating system\0"
                        "Missing operating system\0",
                        80),
            s.substr(139, 80));
  // The code area is filled exactly: 139 bytes of code, 80 of messages and 227 zeros make 446,
  // where the table begins.
  EXPECT_EQ(std::string(227, '\0'), s.substr(219, 227));
  EXPECT_EQ(std::string(64, '\0'), Entries(s).substr(0, 64));
  EXPECT_EQ("\x55\xAA", s.substr(510));
  // The code bytes aren't spelled out, so this only makes sure that something was written in front
  // of the messages.
  EXPECT_NE(std::string(139, '\0'), s.substr(0, 139));
  EXPECT_EQ(1u, NonZeroSectors(image).size());
}

// Sizes are requested in Mbytes of 2048 sectors and rounded up to whole cylinders. /PRI:10 on
// 615/4/17 is 20480 / 68 = 301.2, so 302 cylinders or 20536 sectors. A partition at the start of
// the disk leaves its first track out, giving 20536 - 17 = 20519. An extended partition keeps that
// track: /EXT:5 is 151 cylinders, 10268 sectors. A logical drive loses a track to its boot record:
// /LOG:3 is 91 cylinders, 6188 - 17 = 6171.
TEST(AcceptanceLine, UnattendedCreationWritesExactTables) {
  const std::string ownCode = FreshBootCode();
  // The limits show where rounding up gives way. 32 Mbytes on 1024/4/17 would be 964 cylinders
  // ending at sector 65552, so one cylinder is dropped and 963 * 68 - 17 = 65467 remain, still
  // type 4. Above 2048 Mbytes, 261 cylinders of 16065 sectors are the most: 261 * 16065 - 63 =
  // 4192902. Type 6 also appears for a small partition that lies past sector 65535. On 615/4/17
  // the same 22 tracks are tested for 5, 10 and 20 Mbytes, so the count doesn't follow the
  // requested size.
  const CreateCase kCases[] = {
      {"615/4/17 primary, extended and logical in one pass",
       k615x4x17,
       {},
       "1 /PRI:10 /EXT:5 /LOG:3",
       {"80 01 01 00 01 03 51 2d 11 00 00 00 27 50 00 00",
        "00 00 41 2e 05 03 51 c4 38 50 00 00 1c 28 00 00", "", ""},
       {{20536, "00 01 41 2e 01 03 51 88 11 00 00 00 1b 18 00 00", ""}},
       // primary range from (0,1): 22 tracks; extended range from (302,0): 19
       // tracks, the first now the extended boot record; the logical range's
       // three tracks lie inside those.
       {{17, 17, 22}, {20553, 17, 18}},
       42,
       {"start=17, size=20519, type=1, bootable", "start=20536, size=10268, type=5",
        "start=20553, size=6171, type=1"}},
      {"615/4/17 the last size given wins",
       k615x4x17,
       {},
       "/PRI:1 /PRI:5 1",
       {"80 01 01 00 01 03 11 96 11 00 00 00 0b 28 00 00", "", "", ""},
       {},
       {{17, 17, 22}},
       23,
       {"start=17, size=10251, type=1, bootable"}},
      {"615/4/17 a request equal to the free area takes all of it",
       k615x4x17,
       {},
       "1 /PRI:20",
       {"80 01 01 00 04 03 91 66 11 00 00 00 4b a3 00 00", "", "", ""},
       {},
       {{17, 17, 22}},
       23,
       {"start=17, size=41803, type=4, bootable"}},
      {"1024/4/17 31 Mbytes",
       k1024x4x17,
       {},
       "1 /PRI:31",
       {"80 01 01 00 04 03 d1 a5 11 00 00 00 07 f8 00 00", "", "", ""},
       {},
       {{17, 17, 25}},
       26,
       {"start=17, size=63495, type=4, bootable"}},
      {"1024/4/17 32 Mbytes stay below sector 65536",
       k1024x4x17,
       {},
       "1 /PRI:32",
       {"80 01 01 00 04 03 d1 c2 11 00 00 00 bb ff 00 00", "", "", ""},
       {},
       {{17, 17, 25}},
       26,
       {"start=17, size=65467, type=4, bootable"}},
      {"1024/4/17 33 Mbytes",
       k1024x4x17,
       {},
       "1 /PRI:33",
       {"80 01 01 00 06 03 d1 e1 11 00 00 00 f7 07 01 00", "", "", ""},
       {},
       {{17, 17, 25}},
       26,
       {"start=17, size=67575, type=6, bootable"}},
      {"1024/16/63 32 Mbytes",
       k1024x16x63,
       {},
       "1 /PRI:32",
       {"80 01 01 00 04 0f 3f 40 3f 00 00 00 b1 ff 00 00", "", "", ""},
       {},
       {{63, 63, 37}},
       38,
       {"start=63, size=65457, type=4, bootable"}},
      {"1024/16/63 100 Mbytes",
       k1024x16x63,
       {},
       "1 /PRI:100",
       {"80 01 01 00 06 0f 3f cb 3f 00 00 00 01 23 03 00", "", "", ""},
       {},
       {{63, 63, 37}},
       38,
       {"start=63, size=205569, type=6, bootable"}},
      {"1024/16/63 32 Mbytes behind a foreign partition end past sector 65535",
       k1024x16x63,
       {{0, BootRecord({EntryBytes({0, 0x83, 0, 1, 1, 99, 15, 63, 63, 100737})})}},
       "1 /PRI:32",
       {"00 01 01 00 83 0f 3f 63 3f 00 00 00 81 89 01 00",
        "80 00 01 64 06 0f 3f a4 c0 89 01 00 f0 ff 00 00", "", ""},
       {},
       {{100800, 63, 35}},
       36,
       {"start=63, size=100737, type=83", "start=100800, size=65520, type=6, bootable"},
       false},
      {"1024/255/63 the 2048-Mbyte cut",
       k1024x255x63,
       {},
       "1 /PRI:5000",
       {"80 01 01 00 06 fe 7f 04 3f 00 00 00 86 fa 3f 00", "", "", ""},
       {},
       {{63, 63, 514}},
       515,
       {"start=63, size=4192902, type=6, bootable"}},
      {"1024/255/63 2048 Mbytes reach the cut area",
       k1024x255x63,
       {},
       "1 /PRI:2048",
       {"80 01 01 00 06 fe 7f 04 3f 00 00 00 86 fa 3f 00", "", "", ""},
       {},
       {{63, 63, 514}},
       515,
       {"start=63, size=4192902, type=6, bootable"}},
      {"1024/255/63 2039 Mbytes, one cylinder below the cut",
       k1024x255x63,
       {},
       "1 /PRI:2039",
       {"80 01 01 00 06 fe 7f 03 3f 00 00 00 c5 bb 3f 00", "", "", ""},
       {},
       {{63, 63, 514}},
       515,
       {"start=63, size=4176837, type=6, bootable"}},
      {"980/255/63 the largest size",
       k980x255x63,
       {},
       "1 /PRI:8064",
       {"80 01 01 00 06 fe 7f 04 3f 00 00 00 86 fa 3f 00", "", "", ""},
       {},
       {{63, 63, 492}},
       493,
       {"start=63, size=4192902, type=6, bootable"}},
      {"980/255/63 logical drive cut at 2048 Mbytes",
       k980x255x63,
       {},
       "1 /PRI:1 /EXT:8064 /LOG:8064",
       {"80 01 01 00 01 fe 3f 00 3f 00 00 00 82 3e 00 00",
        "00 00 01 01 05 fe ff d3 c1 3e 00 00 13 fc ef 00", "", ""},
       {{16065, "00 01 01 01 06 fe 7f 05 3f 00 00 00 86 fa 3f 00", ""}},
       {{63, 63, 254}, {16128, 63, 492}},
       748,
       {"start=63, size=16002, type=1, bootable", "start=16065, size=15727635, type=5",
        "start=16128, size=4192902, type=6"}},
  };
  for (const CreateCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so that no table or tested sector is carried over into the
    // next one's count.
    ScopedTempDir dir;
    const auto image = dir / "disk.img";
    MakeImage(image, c.geometry, c.before);
    const CommandResult r =
        Quelm("--disk=" + ShellQuoted(image.string()) + ",chs=" + c.geometry.Chs() + " " + c.args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    const auto sectors = NonZeroSectors(image);
    const std::string mbr = SectorOf(image, 0);
    for (int k = 0; k < 4; ++k) {
      // An empty string stands for an unused slot and has to become 16 zero bytes here, because
      // Hex("") is empty and would never equal a slot.
      EXPECT_EQ(c.entries[k].empty() ? kEmptyEntry : Hex(c.entries[k]),
                mbr.substr(446 + 16 * k, 16))
          << "slot " << k + 1;
    }
    EXPECT_EQ("\x55\xAA", mbr.substr(510));
    // Without new boot code the area must still hold the zeros that BootRecord put there.
    EXPECT_EQ(c.ownBootCode ? ownCode : std::string(446, '\0'), mbr.substr(0, 446));
    for (const EbrCheck& e : c.ebrs) {
      // Builds the complete expected sector, so the comparison also covers the zero code area, the
      // two unused slots and the signature.
      const std::string want = BootRecord({e.entry1.empty() ? kEmptyEntry : Hex(e.entry1),
                                           e.entry2.empty() ? kEmptyEntry : Hex(e.entry2)});
      // Comparing inside EXPECT_TRUE keeps 512 raw bytes out of the failure message; the sector
      // number is what helps there.
      EXPECT_TRUE(SectorOf(image, e.lba) == want) << "extended boot record at " << e.lba;
    }
    for (const TrackRun& t : c.tested) {
      for (uint32_t i = 0; i < t.count; ++i) {
        const uint32_t lba = t.firstLba + i * t.step;
        // The whole sector must hold the pattern. A boot record that replaced a tested sector is
        // therefore left out of the runs and checked under ebrs instead.
        EXPECT_TRUE(SectorOf(image, lba) == std::string(512, '\xF6')) << "tested sector " << lba;
      }
    }
    // The checks above look only at sectors that are expected. This count is what reveals a write
    // anywhere else, as long as it isn't all zeros.
    EXPECT_EQ(c.nonZeroSectors, sectors.size());
    if (HasSfdisk()) {
      EXPECT_EQ(c.sfdisk, SfdiskLines(image));
    }
  }
}

// Several runs on two 615/4/17 disks: each step's exit code and what it
// leaves on both images.
TEST(AcceptanceLine, UnattendedStepsOnTwoDisks) {
  // The images live through all the steps, so each expected count builds on the steps before it.
  // Reordering, adding or removing a step changes the later numbers.
  ScopedTempDir dir;
  const auto one = dir / "one.img", two = dir / "two.img";
  MakeImage(one, k615x4x17);
  MakeImage(two, k615x4x17);
  // Ends in a blank so that a step's arguments can be appended directly.
  const std::string disks = "--disk=" + ShellQuoted(one.string()) + ",chs=615/4/17 --disk=" +
                            ShellQuoted(two.string()) + ",chs=615/4/17 ";
  // Head 0, sector 1 of cylinder 1 to the end of cylinder 151: start 44h = 68, the first sector of
  // cylinder 1, and size 281Ch = 10268, which is 151 * 68.
  const std::string ext = Hex("00 00 01 01 05 03 11 97 44 00 00 00 1c 28 00 00");
  struct Step {
    const char* args;
    int status;
    const char* err;
    // The second disk goes from 0 to 9 with the master boot record and eight tested sectors. It
    // stays at 9 when the logical drive's record replaces one of them, and reaches 14 with the
    // five tracks tested for the primary. Repeating the last request adds nothing. The /Q steps
    // end with 1 even after the second disk has a primary partition; the first disk stays empty
    // throughout.
    size_t oneSectors, twoSectors;  // non-zero sectors afterwards
  };
  const Step kSteps[] = {
      // No primary DOS partition on the first disk: no extended one there.
      {"1 /EXT:5", 0, "", 0, 0},
      {"1 /Q /EXT:5 /LOG:5", 1, "", 0, 0},
      {"3 /EXT:5", 64, "Invalid parameter\n", 0, 0},
      {"3 /MBR", 64, "Invalid parameter\n", 0, 0},
      {"2 /LOG:5", 0, "", 0, 0},
      // The second disk needs none: 151 cylinders from cylinder 1, eight
      // tracks tested from (1,0), nothing written in the new partition.
      {"2 /EXT:5", 0, "", 0, 9},
      // The logical drive fills the extended partition; its record lands on
      // the tested sector at (1,0,1).
      {"2 /LOG:5", 0, "", 0, 9},
      {"2 /Q /LOG:5", 1, "", 0, 9},
      // The primary goes behind the extended partition: 5 tracks from (152,0).
      {"/Q 2 /PRI:5", 1, "", 0, 14},
      {"2 /Q /PRI:5", 1, "", 0, 14},
  };
  for (const Step& s : kSteps) {
    const CommandResult r = Quelm(disks + s.args);
    EXPECT_EQ(s.status, r.status) << s.args;
    // Requests that can't be met, such as an extended partition on a first disk without a primary,
    // produce no message either. Only the unchanged sector counts show that nothing was done.
    EXPECT_EQ("", r.out) << s.args;
    EXPECT_EQ(s.err, r.err) << s.args;
    EXPECT_EQ(s.oneSectors, NonZeroSectors(one).size()) << s.args;
    EXPECT_EQ(s.twoSectors, NonZeroSectors(two).size()) << s.args;
  }
  const std::string mbr = SectorOf(two, 0);
  // The extended partition keeps slot 1 although the primary made later is the one marked active,
  // so slots are filled in order of creation.
  EXPECT_EQ(ext, mbr.substr(446, 16));
  // Cylinders 152 to 302, from sector 2860h = 10336 = 152 * 68. This primary starts at head 0, not
  // head 1, so no track is left out and its size is the full 151 * 68 = 10268.
  EXPECT_EQ(Hex("80 00 01 98 01 03 51 2e 60 28 00 00 1c 28 00 00"), mbr.substr(462, 16));
  EXPECT_EQ(std::string(32, '\0'), mbr.substr(478, 32));
  // The entry's start of 17 counts from this record, which puts the drive at 68 + 17 = 85, the
  // absolute start that sfdisk reports below.
  EXPECT_TRUE(SectorOf(two, 68) ==
              BootRecord({Hex("00 01 01 01 01 03 11 97 11 00 00 00 0b 28 00 00")}));
  // Seven sectors are left of the eight tested for the extended partition, since 68 now holds the
  // boot record. The five from 10336 on belong to the primary.
  for (uint32_t lba : {85u, 102u, 119u, 136u, 153u, 170u, 187u, 10336u, 10353u, 10370u, 10387u,
                       10404u}) {
    EXPECT_TRUE(SectorOf(two, lba) == std::string(512, '\xF6')) << lba;
  }
  if (HasSfdisk()) {
    EXPECT_EQ((std::vector<std::string>{"start=68, size=10268, type=5",
                                        "start=10336, size=10268, type=1, bootable",
                                        "start=85, size=10251, type=1"}),
              SfdiskLines(two));
  }
}

// An existing primary DOS partition makes a /PRI request a silent no-op: exit code 0, with or
// without /Q, and not a byte written. The zero code area proves that the boot code isn't refreshed
// on the way either.
TEST(AcceptanceLine, UnattendedLeavesADiskWithAPrimaryDosPartitionAlone) {
  ScopedTempDir dir;
  const auto image = dir / "dos.img";
  // EntryBytes takes flag, type, first cylinder/head/sector, last cylinder/head/sector, start and
  // size. These values are the partition that /PRI:10 creates on a blank 615/4/17 disk.
  const std::string mbr = BootRecord({EntryBytes({0x80, 0x01, 0, 1, 1, 301, 3, 17, 17, 20519})});
  MakeImage(image, k615x4x17, {{0, mbr}});
  const std::string disk = "--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17 ";
  struct Case {
    const char* args;
    int status;
  };
  const Case kCases[] = {{"1 /PRI:10", 0}, {"1 /Q /PRI:10", 0}, {"/pri:2 1 /q", 0}};
  for (const Case& c : kCases) {
    const CommandResult r = Quelm(disk + c.args);
    EXPECT_EQ(c.status, r.status) << c.args;
    EXPECT_EQ("", r.out + r.err) << c.args;
    const auto sectors = NonZeroSectors(image);
    // Must be an ASSERT: with an empty map the next line would dereference end().
    ASSERT_EQ(1u, sectors.size()) << c.args;
    EXPECT_TRUE(sectors.begin()->second == mbr) << c.args;
  }
}

// ---------------------------------------------------------------------------
// Boot-code mode.

TEST(AcceptanceLine, BootCodeModeRewritesOnlyTheFirstDisksCode) {
  // The expected sectors below are put together from this code, since /MBR must write the same
  // bytes over any previous content.
  const std::string ownCode = FreshBootCode();
  std::string signedMbr = BootRecord({EntryBytes({0x80, 0x01, 0, 1, 1, 301, 3, 17, 17, 20519})});
  // A filler that isn't zero makes both outcomes visible: bytes that were rewritten no longer show
  // ABh, and bytes 440-445 still must.
  signedMbr.replace(0, 446, std::string(446, '\xAB'));
  // Ends in 12h 34h instead of 55h AAh, so the CDh bytes in the table area don't count as a
  // partition table.
  const std::string unsignedMbr = std::string(510, '\xCD') + "\x12\x34";
  // Bytes 440-445 (the disk signature and the two after it) stay the disk's.
  const std::string ownMbr =
      ownCode.substr(0, 440) + unsignedMbr.substr(440, 6) + std::string(64, '\0') + "\x55\xAA";
  // Everything from byte 440 on is the disk's own: six kept bytes, the table and the signature.
  // For the unsigned disk above, the table is cleared and the signature added, 440 + 6 + 64 + 2 =
  // 512 bytes.
  const std::string signedAfter = ownCode.substr(0, 440) + signedMbr.substr(440);
  struct Case {
    const char* name;
    std::string first, second;  // sector 0 of each disk before
    const char* args;
    int status;
    const char* err;
    std::string firstAfter;
  };
  // /MBR takes precedence over the other modes: a disk number is checked but not used, creation
  // sizes have no effect, and /STATUS prints no report. With a value it no longer counts, so
  // "/MBR:1 1" is left with a bare disk number and is refused without a write.
  const Case kCases[] = {
      {"signed: the table stays", signedMbr, unsignedMbr, "/MBR", 0, "",
       signedAfter},
      {"unsigned: the whole sector", unsignedMbr, signedMbr, "/MBR", 0, "", ownMbr},
      {"disk number 2 still means the first disk", signedMbr, unsignedMbr, "2 /MBR", 0, "",
       signedAfter},
      {"creation options are ignored", unsignedMbr, unsignedMbr, "/MBR /PRI:5 1 /EXT:3", 0, "",
       ownMbr},
      {"status too", signedMbr, signedMbr, "/STATUS /MBR", 0, "", signedAfter},
      {"/Q: the tables are never read", signedMbr, signedMbr, "/MBR /Q", 1, "",
       signedAfter},
      {"a value after /MBR drops it", signedMbr, signedMbr, "/MBR:1 1", 64, "Invalid parameter\n",
       signedMbr},
      {"disk number beyond the disks", signedMbr, signedMbr, "3 /MBR", 64, "Invalid parameter\n",
       signedMbr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const auto one = dir / "one.img", two = dir / "two.img";
    MakeImage(one, k615x4x17, {{0, c.first}});
    MakeImage(two, k615x4x17, {{0, c.second}});
    const CommandResult r = Quelm("--disk=" + ShellQuoted(one.string()) + ",chs=615/4/17 --disk=" +
                                  ShellQuoted(two.string()) + ",chs=615/4/17 " + c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(c.err, r.err);
    EXPECT_TRUE(SectorOf(one, 0) == c.firstAfter);
    // The second disk must come through unchanged in every case, including the one that names it
    // by number.
    EXPECT_TRUE(SectorOf(two, 0) == c.second);
    // Both images start with content in sector 0 alone, so a count of 1 means that no other sector
    // was filled.
    EXPECT_EQ(1u, NonZeroSectors(one).size());
    EXPECT_EQ(1u, NonZeroSectors(two).size());
  }
}

// The failed write has to be noticed and reported: exit code 74, the utility's own messages, and a
// line from the host that gives the sector and the reason.
TEST(AcceptanceLine, BootCodeModeOnAReadOnlyImage) {
  ScopedTempDir dir;
  const auto image = dir / "ro.img";
  const std::string mbr = BootRecord({EntryBytes({0x80, 0x01, 0, 1, 1, 301, 3, 17, 17, 20519})});
  MakeImage(image, k615x4x17, {{0, mbr}});
  std::filesystem::permissions(image, std::filesystem::perms::owner_read);
  const CommandResult r = Quelm("--disk=" + ShellQuoted(image.string()) + ",chs=615/4/17 /MBR");
  EXPECT_EQ(74, r.status);
  EXPECT_EQ("", r.out);
  // Requires position 0, so this message comes first. The two searches that follow accept any
  // position.
  EXPECT_EQ(0u, r.err.find("The master boot code has NOT been updated.\n")) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("    Error reading fixed disk.\n")) << r.err;
  EXPECT_NE(std::string::npos,
            r.err.find("was not fully written: 1 sector write failed (sector 0: the image is open "
                       "read-only).")) << r.err;
  EXPECT_TRUE(SectorOf(image, 0) == mbr);
}

// ---------------------------------------------------------------------------
// The status report.

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  // An empty string becomes a bare newline, which is how the tables below write the blank rows of
  // a report.
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

const char kTitle[] = "                             Fixed Disk Drive Status";
const char kHeader[] = "  Disk   Drv   Mbytes   Free   Usage";
const char kNote[] = "    (1 MByte = 1048576 bytes)";

struct StatusDisk {
  Geometry geometry;
  std::map<uint32_t, std::string> sectors;
};

struct StatusCase {
  const char* name;
  std::vector<StatusDisk> disks;
  const char* args;
  // Apart from 74, this is the exit code of status mode: 0 without /Q, and with /Q 2 or 1
  // depending on whether the first disk has a primary DOS partition.
  int status;
  std::vector<std::string> out;
};

// 615/4/17 after "1 /PRI:10 /EXT:5 /LOG:3".
std::map<uint32_t, std::string> ThreeDrives() {
  // 20519 and 10268 sectors round to 10 and 5 Mbytes. The report therefore shows 15 of 20 used,
  // 75% and 5 free. The logical drive lies inside the extended partition and isn't added again.
  return {{0, BootRecord({EntryBytes({0x80, 0x01, 0, 1, 1, 301, 3, 17, 17, 20519}),
                          EntryBytes({0, 0x05, 302, 0, 1, 452, 3, 17, 20536, 10268})})},
          {20536, BootRecord({EntryBytes({0, 0x01, 302, 1, 1, 392, 3, 17, 17, 6171})})}};
}

// 615/4/17: a primary partition on 0-99 and an extended one on 100-614
// with a foreign and a DOS logical drive.
std::map<uint32_t, std::string> ForeignLogical() {
  // The two kinds of start in an extended boot record have different bases. The drive's 17 counts
  // from its own record, while the link's 6800 counts from the start of the extended partition:
  // 6800 + 6800 = 13600, the key of the second record.
  return {{0, BootRecord({EntryBytes({0x80, 0x04, 0, 1, 1, 99, 3, 17, 17, 6783}),
                          EntryBytes({0, 0x05, 100, 0, 1, 614, 3, 17, 6800, 35020})})},
          {6800, BootRecord({EntryBytes({0, 0x07, 100, 1, 1, 199, 3, 17, 17, 6783}),
                             EntryBytes({0, 0x05, 200, 0, 1, 299, 3, 17, 6800, 6800})})},
          {13600, BootRecord({EntryBytes({0, 0x06, 200, 1, 1, 299, 3, 17, 17, 6783})})}};
}

// 615/4/17: three partitions of 13313 sectors (7 Mbytes, 35 % each); the
// third is active, so it is C and the first comes after it.
std::map<uint32_t, std::string> RoundedOver100() {
  // 13313 sectors are just over 6.5 Mbytes, so they round up to 7; one sector fewer would not.
  // Three times 7 is 21 of 20 Mbytes, and three times 35% is 105%, which is what the capped values
  // in the report are tested with.
  return {{0, BootRecord({EntryBytes({0, 0x01, 0, 1, 1, 195, 3, 17, 17, 13313}),
                          EntryBytes({0, 0x07, 196, 0, 1, 391, 3, 17, 13328, 13313}),
                          EntryBytes({0x80, 0x01, 392, 0, 1, 587, 3, 17, 26656, 13313})})}};
}

// A short report is filled with blank rows up to eight before the note. Letters go first to one
// primary DOS partition on each disk, the active one if there is one, then to logical drives, then
// to the remaining DOS partitions. In the last case C and D are the primaries of disks 1 and 2, E
// is the DOS logical drive and F the other partition on disk 2. The foreign logical drive keeps
// its row but uses up no letter.
TEST(AcceptanceLine, StatusReportTables) {
  const StatusCase kCases[] = {
      {"one empty disk",
       {{k615x4x17, {}}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20      20      0%", "", "", "", "", "", "", "",
        kNote}},
      {"empty disk with /Q",
       {{k615x4x17, {}}},
       "/status /q",
       1,
       {kTitle, kHeader, "    1             20      20      0%", "", "", "", "", "", "", "",
        kNote}},
      {"two geometries, logical drive lettered after the partition",
       {{k615x4x17, ThreeDrives()}, {k1024x16x63, {}}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20       5     75%", "          C:      10",
        "          D:       3", "    2            504     504      0%", "", "", "", "", kNote}},
      {"/Q with a primary DOS partition on the first disk",
       {{k615x4x17, ThreeDrives()}, {k1024x16x63, {}}},
       "/STATUS /Q",
       2,
       {kTitle, kHeader, "    1             20       5     75%", "          C:      10",
        "          D:       3", "    2            504     504      0%", "", "", "", "", kNote}},
      {"/Q without one on the first disk",
       {{k1024x16x63, {}}, {k615x4x17, ThreeDrives()}},
       "/STATUS /Q",
       1,
       {kTitle, kHeader, "    1            504     504      0%",
        "    2             20       5     75%", "          C:      10", "          D:       3", "",
        "", "", "", kNote}},
      {"a value after /Q drops it",
       {{k615x4x17, ThreeDrives()}},
       "/STATUS /Q:1",
       0,
       {kTitle, kHeader, "    1             20       5     75%", "          C:      10",
        "          D:       3", "", "", "", "", "", kNote}},
      {"rounded percents over 100 show 100, used over the size shows no free space",
       {{k615x4x17, RoundedOver100()}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20       0    100%", "          D:       7",
        "          C:       7", "", "", "", "", "", kNote}},
      {"foreign partitions count, but get no rows",
       {{k615x4x17,
         {{0, BootRecord({EntryBytes({0, 0x07, 0, 1, 1, 614, 3, 17, 17, 41803}),
                          EntryBytes({0, 0x64, 0, 1, 1, 614, 3, 17, 17, 41803})})}}}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20       0    100%", "", "", "", "", "", "", "",
        kNote}},
      // 20480000 sectors are 10000 Mbytes; 0xFFFFF000 sectors wrap to 65534.
      // Neither fits the column, and no digit may spill under Free. Neither
      // fits the disk either: the report is shown, the table named, and the
      // run ends with 74.
      {"sizes too wide for the column show its largest value",
       {{k615x4x17,
         {{0, BootRecord({EntryBytes({0x80, 0x06, 0, 1, 1, 614, 3, 17, 17, 20480000}),
                          EntryBytes({0, 0x06, 0, 1, 1, 614, 3, 17, 17, 0xFFFFF000})})}}}},
       "/STATUS",
       74,
       {kTitle, kHeader, "    1             20       0    100%", "          C:    9999",
        "          D:    9999", "", "", "", "", "", kNote}},
      // A slot without a system id is empty, whatever size is left in it.
      {"a typeless slot takes no space",
       {{k615x4x17, {{0, BootRecord({EntryBytes({0, 0x00, 0, 1, 1, 99, 3, 17, 17, 6783})})}}}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20      20      0%", "", "", "", "", "", "", "",
        kNote}},
      // Without the signature the table is not read at all.
      {"unsigned master boot record",
       {{k615x4x17,
         {{0,
           BootRecord({EntryBytes({0x80, 0x06, 0, 1, 1, 614, 3, 17, 17, 41803})}).substr(0, 510) +
               std::string(2, '\0')}}}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20      20      0%", "", "", "", "", "", "", "",
        kNote}},
      {"a foreign logical drive has no letter",
       {{k615x4x17, ForeignLogical()}, {k615x4x17, RoundedOver100()}},
       "/STATUS",
       0,
       {kTitle, kHeader, "    1             20       0    100%", "          C:       3",
        "                   3", "          E:       3", "    2             20       0    100%",
        "          F:       7", "          D:       7", "", kNote}},
  };
  for (const StatusCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string args;
    for (size_t i = 0; i < c.disks.size(); ++i) {
      // The order of the --disk options sets the disk numbers, so d0.img is disk 1 in the report.
      const auto image = dir / ("d" + std::to_string(i) + ".img");
      MakeImage(image, c.disks[i].geometry, c.disks[i].sectors);
      args += "--disk=" + ShellQuoted(image.string()) + ",chs=" + c.disks[i].geometry.Chs() + " ";
    }
    // Taken before the run, so that the comparison at the end detects any change status mode makes
    // to the first image.
    const auto before = NonZeroSectors(dir / "d0.img");
    const CommandResult r = Quelm(args + c.args);
    EXPECT_EQ(c.status, r.status);
    // Compares the complete output, so the column positions, the number of blank rows and the
    // absence of trailing blanks all count.
    EXPECT_EQ(Lines(c.out), r.out);
    // Just the case with sizes beyond the image expects 74. Its report is still checked in full
    // above, and the complaint goes to standard error.
    if (c.status == 74) {
      EXPECT_NE(std::string::npos,
                r.err.find("\": its partition table points past the end of the image, to sector "))
          << r.err;
    } else {
      EXPECT_EQ("", r.err);
    }
    EXPECT_TRUE(NonZeroSectors(dir / "d0.img") == before) << "status mode wrote to disk 1";
  }
}

// The table grows into the second, third and fourth group of rows; letters
// run out at Z, and rows past the 32nd are not shown.
TEST(AcceptanceLine, StatusReportWithMoreRowsThanOneGroup) {
  ScopedTempDir dir;
  const auto big = dir / "big.img";
  // MakeImage isn't used for this disk: "create" has the program make the image in the first run.
  // The option is repeated in every later run, and the partitions already made must survive that.
  const std::string bigDisk = "--disk=" + ShellQuoted(big.string()) + ",chs=1024/16/63,create ";
  // /PRI:10 takes 21 cylinders of 1008 sectors and /EXT:400 takes 813, so there is ample room for
  // 23 logical drives of 21 cylinders. They run out of records, not of space. ASSERT is used
  // because the reports below mean nothing without these partitions.
  ASSERT_EQ(0, Quelm(bigDisk + "1 /PRI:10 /EXT:400").status);
  // 24 runs: the 24th finds every logical record used and makes nothing.
  for (int i = 0; i < 24; ++i) ASSERT_EQ(0, Quelm(bigDisk + "1 /LOG:10").status) << i;
  std::vector<std::string> small;
  std::string disks = bigDisk;
  for (int i = 0; i < 7; ++i) {
    small.push_back((dir / ("s" + std::to_string(i) + ".img")).string());
    // One active partition fills each small disk, 41803 sectors or 20 Mbytes, so each adds two
    // rows to the report and claims one letter.
    MakeImage(small.back(), k615x4x17,
              {{0, BootRecord({EntryBytes({0x80, 0x04, 0, 1, 1, 614, 3, 17, 17, 41803})})}});
    disks += "--disk=" + ShellQuoted(small.back()) + ",chs=615/4/17 ";
  }
  // Two disks: C and D go to the two primaries, E-Z to 22 of the 23
  // logical drives of 21 cylinders (10 Mbytes).
  CommandResult r = Quelm(bigDisk + "--disk=" + ShellQuoted(small[0]) + ",chs=615/4/17 /STATUS");
  EXPECT_EQ(0, r.status);
  // The second set of headings belongs to the right-hand column, which is needed once the rows no
  // longer fit the 16 lines on the left.
  const std::string kRight = "       Disk   Drv   Mbytes   Free   Usage";
  // Disk 1 takes 1 + 1 + 23 = 25 rows and disk 2 takes 2, so 27 rows split into 16 on the left and
  // 11 on the right. The 23rd logical drive finds no letter left and shows its size alone. Usage
  // is 10 + 400 = 410 of 504 Mbytes, 81% with 94 free; free room inside the extended partition
  // counts as used.
  EXPECT_EQ(Lines({kTitle,
                   std::string(kHeader) + kRight,
                   "    1            504      94     81%               S:      10",
                   "          C:      10                               T:      10",
                   "          E:      10                               U:      10",
                   "          F:      10                               V:      10",
                   "          G:      10                               W:      10",
                   "          H:      10                               X:      10",
                   "          I:      10                               Y:      10",
                   "          J:      10                               Z:      10",
                   "          K:      10                                       10",
                   "          L:      10                         2             20       0    100%",
                   "          M:      10                               D:      20",
                   "          N:      10",
                   "          O:      10",
                   "          P:      10",
                   "          Q:      10",
                   "          R:      10",
                   kNote}),
            r.out);
  // Eight disks: C-J for the primaries, K-Z for 16 logical drives; the 39
  // rows are cut after the 32nd.
  r = Quelm(disks + "/STATUS");
  EXPECT_EQ(0, r.status);
  // Seven more disks with two rows each make 25 + 14 = 39 rows. The 32nd is the line of disk 5, so
  // its partition and disks 6 to 8 are missing. Their primaries still take letters: G to J appear
  // nowhere, and the logical drives start at K.
  EXPECT_EQ(Lines({kTitle,
                   std::string(kHeader) + kRight,
                   "    1            504      94     81%               Y:      10",
                   "          C:      10                               Z:      10",
                   "          K:      10                                       10",
                   "          L:      10                                       10",
                   "          M:      10                                       10",
                   "          N:      10                                       10",
                   "          O:      10                                       10",
                   "          P:      10                                       10",
                   "          Q:      10                                       10",
                   "          R:      10                         2             20       0    100%",
                   "          S:      10                               D:      20",
                   "          T:      10                         3             20       0    100%",
                   "          U:      10                               E:      20",
                   "          V:      10                         4             20       0    100%",
                   "          W:      10                               F:      20",
                   "          X:      10                         5             20       0    100%",
                   kNote}),
            r.out);
  // Rows that are cut off give no warning, and the exit code stays 0.
  EXPECT_EQ("", r.err);
}

}  // namespace
}  // namespace quelm
