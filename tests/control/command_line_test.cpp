/*
 * Runs command tails through ParseCommandLine on a fake machine and compares the options, the
 * return value, the exit and both output streams. Parse gives each tail a fresh machine, so table
 * cases cannot influence each other, and CheckOptions compares the resulting options with a
 * compact Expect. The test of cleared flags drives its own machine instead, because it needs two
 * parses on the same Program.
 */
#include "control/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "screen/console_messages.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// ok stays false both after a parse error and after an exit; exited tells the two apart.
struct Parsed {
  bool ok = false;
  bool exited = false;
  uint8_t exitCode = 0;
  RunOptions options;
  std::string out;
  std::string err;
};

Parsed Parse(const std::string& tail) {
  FakeMachine m;
  // The carriage return ends the tail, so a case that contains its own return ends there and this
  // one is left over.
  m.platform.commandTail = tail + "\r";
  ConsoleMessageCall failure;
  EXPECT_TRUE(LoadConsoleMessages(m.p(), &failure));
  Parsed r;
  try {
    r.ok = ParseCommandLine(m.p());
  } catch (const FakeExit& e) {
    // The fake exit arrives as an exception out of ParseCommandLine, so r.ok was not assigned and
    // the output written before the exit can still be collected below.
    r.exited = true;
    r.exitCode = e.code;
    EXPECT_EQ(FakeExit::Kind::kExit, e.kind);
  }
  // Copied out because the machine that owns the options and the texts is destroyed on return.
  r.options = m.p().options;
  r.out = m.platform.stdoutText;
  r.err = m.platform.stderrText;
  return r;
}

// The options a case expects, written compactly: sizes 0 mean "not given".
struct Expect {
  // 0 is free to mean "not given" because the parser refuses /PRI:0 as out of range.
  uint16_t primary = 0;
  uint16_t extended = 0;
  uint16_t logical = 0;
  int disk = 0;  // 1-8, 0 none
  bool quiet = false;
  bool status = false;
  bool bootCode = false;
};

// Flag and size are checked separately, so a size stored without its flag, or a flag set without
// its size, fails. Absent items expect 0, which holds only for options that start from their
// defaults.
void CheckOptions(const std::string& tail, const Expect& e, const RunOptions& o) {
  SCOPED_TRACE("tail '" + tail + "'");
  EXPECT_EQ(e.primary != 0, o.createPrimary != 0);
  EXPECT_EQ(e.primary, o.primaryMbytes);
  EXPECT_EQ(e.extended != 0, o.createExtended != 0);
  EXPECT_EQ(e.extended, o.extendedMbytes);
  EXPECT_EQ(e.logical != 0, o.createLogical != 0);
  EXPECT_EQ(e.logical, o.logicalMbytes);
  EXPECT_EQ(e.disk != 0, o.diskNumberGiven != 0);
  // Disk 2 expects index 1. No disk and disk 1 both expect 0, so only the check of diskNumberGiven
  // above separates them.
  EXPECT_EQ(e.disk == 0 ? 0 : e.disk - 1, o.diskIndex);
  EXPECT_EQ(e.quiet, o.quietExit != 0);
  EXPECT_EQ(e.status, o.statusOnly != 0);
  EXPECT_EQ(e.bootCode, o.rewriteBootCode != 0);
}

struct GoodCase {
  const char* tail;
  Expect expect;
};

TEST(CommandLine, AcceptedLinesGiveTheirOptions) {
  // The accepted limits are 8064 for /PRI and 8 for the disk. A repeated switch keeps its last
  // value, so 100 then 200 gives 200, and a slash starts a new item even without a blank, as in
  // /PRI:100/EXT:50.
  const GoodCase kCases[] = {
      {"", {}},
      {"   ", {}},
      {" /pri:100 2", {.primary = 100, .disk = 2}},
      {" /PRI:100 2", {.primary = 100, .disk = 2}},
      {" 2 /PRI:100", {.primary = 100, .disk = 2}},
      {" /PRI:0100 1", {.primary = 100, .disk = 1}},
      {" /PRI:8064 1", {.primary = 8064, .disk = 1}},
      {" /PRI:1 8", {.primary = 1, .disk = 8}},
      {" /PRI:100 /PRI:200 1", {.primary = 200, .disk = 1}},
      {" /PRI:100/EXT:50 1", {.primary = 100, .extended = 50, .disk = 1}},
      {" 1 /Pri:5 /eXt:6 /LOG:7", {.primary = 5, .extended = 6, .logical = 7, .disk = 1}},
      {" 1,/PRI:100", {.primary = 100, .disk = 1}},
      {" 1;/PRI:100", {.primary = 100, .disk = 1}},
      {" 1 /PRI:100", {.primary = 100, .disk = 1}},
      {"\t/Q\t/STATUS", {.quiet = true, .status = true}},
      {" /q /status /mbr", {.quiet = true, .status = true, .bootCode = true}},
      {" /MBR 2", {.disk = 2, .bootCode = true}},
      // A value given to a switch that takes none: no error and no effect.
      {" /Q:5", {}},
      {" /STATUS:1", {}},
      {" /MBR:x", {}},
      // An empty positional (hard delimiter with nothing before it) is
      // passed over: it is no disk number.
      {" /PRI:100;", {.primary = 100}},
      {" ,", {}},
      {" /PRI:100, /Q", {.primary = 100, .quiet = true}},
  };
  for (const GoodCase& c : kCases) {
    const Parsed r = Parse(c.tail);
    EXPECT_TRUE(r.ok) << "'" << c.tail << "': " << r.err;
    EXPECT_EQ("", r.err) << c.tail;
    CheckOptions(c.tail, c.expect, r.options);
  }
}

struct BadCase {
  const char* tail;
  // The failing item is echoed with the blanks around it. " /PRI:0 1" therefore shows two blanks
  // after the dash and one after the 0, while in " 1 /EXT:99999" the item before has already
  // consumed the blank, leaving one after the dash.
  const char* err;  // exactly as written to standard error
};

TEST(CommandLine, ParseErrorsShowDosTextAndTheFailingItem) {
  // 4294967295 still fits 32 bits and fails the range check; 4294967296 does not fit and is a
  // format error. In " ,1" and " /PRI:100,1" the comma yields an empty positional that uses up the
  // one place, so the 1 is too many.
  const BadCase kCases[] = {
      {" /PRI:0 1", "Parameter value not in allowed range -  /PRI:0 \r\n"},
      {" /PRI:8065", "Parameter value not in allowed range -  /PRI:8065\r\n"},
      {" 1 /EXT:99999", "Parameter value not in allowed range - /EXT:99999\r\n"},
      {" /PRI:4294967295", "Parameter value not in allowed range -  /PRI:4294967295\r\n"},
      {" /PRI:4294967296", "Parameter format not correct -  /PRI:4294967296\r\n"},
      {" /PRI", "Required parameter missing -  /PRI\r\n"},
      {" /PRI 1", "Required parameter missing -  /PRI \r\n"},
      {" /PRI:", "Parameter format not correct -  /PRI:\r\n"},
      {" /PRI: 100", "Parameter format not correct -  /PRI: \r\n"},
      {" /PRI:-5", "Parameter format not correct -  /PRI:-5\r\n"},
      {" /PRI:+5", "Parameter format not correct -  /PRI:+5\r\n"},
      {" /PRI:1O0", "Parameter format not correct -  /PRI:1O0\r\n"},
      {" /PRIMARY:100", "Invalid switch -  /PRIMARY:100\r\n"},
      {" /PRI=100", "Invalid switch -  /PRI=100\r\n"},
      {" /X", "Invalid switch -  /X\r\n"},
      {" /X /?", "Invalid switch -  /X \r\n"},
      {" /", "Invalid switch -  /\r\n"},
      {" 1=2", "Invalid keyword -  1=2\r\n"},
      {" 9", "Parameter value not in allowed range -  9\r\n"},
      {" 0", "Parameter value not in allowed range -  0\r\n"},
      {" A", "Parameter format not correct -  A\r\n"},
      {" \"1\"", "Parameter format not correct -  \"1\"\r\n"},
      {" -1", "Parameter format not correct -  -1\r\n"},
      {" 1 2", "Too many parameters - 2\r\n"},
      {" 1 /PRI:5 2 ", "Too many parameters - 2 \r\n"},
      {" /PRI:100,1", "Too many parameters - 1\r\n"},
      {" /PRI:100;1", "Too many parameters - 1\r\n"},
      {" ,1", "Too many parameters - 1\r\n"},
      {" /?:5", "Parameter format not correct -  /?:5\r\n"},
  };
  for (const BadCase& c : kCases) {
    const Parsed r = Parse(c.tail);
    EXPECT_FALSE(r.ok) << c.tail;
    // A parse error returns false to the caller and leaves standard output empty; it does not end
    // the program itself.
    EXPECT_FALSE(r.exited) << c.tail;
    EXPECT_EQ(c.err, r.err) << c.tail;
    EXPECT_EQ("", r.out) << c.tail;
  }
}

// Options are stored as each item is parsed and are not rolled back, so after a false return they
// can be partly filled.
TEST(CommandLine, ItemsBeforeAnErrorAreRecorded) {
  const Parsed r = Parse(" /Q /PRI:5 1 /X");
  EXPECT_FALSE(r.ok);
  CheckOptions("/Q /PRI:5 1 /X", {.primary = 5, .disk = 1, .quiet = true}, r.options);
}

TEST(CommandLine, FailingTextIsCutToEightyCharacters) {
  const std::string longSwitch = "/" + std::string(100, 'Z');
  const Parsed r = Parse(" " + longSwitch);
  // The limit of 80 includes the leading blank: blank, slash and 78 of the 100 letters remain.
  EXPECT_EQ("Invalid switch - " + (" " + longSwitch).substr(0, 80) + "\r\n", r.err);
}

const char kUsage[] =
    "Configures a hard disk for use with VELOR.\r\n\r\n"
    "QUELM [/STATUS]\r\n\r\n"
    "    /STATUS     Displays the status of the fixed disk drive\r\n";

TEST(CommandLine, HelpShowsTheUsageOnStandardOutputAndExits) {
  // Help also wins after accepted items, but not after a bad one: " /X /?" in the table above
  // stops at /X.
  for (const char* tail : {" /?", " /Q /?", " /PRI:5 /?"}) {
    const Parsed r = Parse(tail);
    EXPECT_TRUE(r.exited) << tail;
    EXPECT_EQ(0, r.exitCode) << tail;
    EXPECT_EQ(kUsage, r.out) << tail;
    EXPECT_EQ("", r.err) << tail;
  }
}

TEST(CommandLine, EachParseStartsWithTheFlagsCleared) {
  FakeMachine m;
  ConsoleMessageCall failure;
  ASSERT_TRUE(LoadConsoleMessages(m.p(), &failure));
  m.platform.commandTail = " /Q /STATUS /MBR 3 /PRI:9\r";
  ASSERT_TRUE(ParseCommandLine(m.p()));
  m.platform.commandTail = "\r";
  ASSERT_TRUE(ParseCommandLine(m.p()));
  const RunOptions& o = m.p().options;
  // The flags are unsigned, so the sum is 0 only if each of them is 0.
  EXPECT_EQ(0, o.quietExit + o.statusOnly + o.rewriteBootCode + o.diskNumberGiven +
                   o.createPrimary);
  // Sizes and the disk index are only written when their item is parsed.
  EXPECT_EQ(9, o.primaryMbytes);
  // Left from the 3 in the first tail, stored as 3 - 1.
  EXPECT_EQ(2, o.diskIndex);
}

TEST(CommandLine, TextAfterTheCarriageReturnIsIgnored) {
  // /X would be an invalid switch if it were read, so a successful parse shows that reading
  // stopped at the first return.
  const Parsed r = Parse(" /Q\r /X");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.options.quietExit);
}

}  // namespace
}  // namespace quelm
