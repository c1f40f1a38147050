// The host options of the safety net: --backup, --dry-run, --restore and
// --force, and what a restore, which runs no program, refuses beside it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/cli/host_options.h"

namespace quelm {
namespace {

// Feeds argument lists to ParseHostOptions and checks the fields it fills, or the exit code and
// message it gives on refusal. Options may stand before, between or after the program's own
// arguments, and the usage text must name the same options.
TEST(SafetyOptions, AreReadWhereverTheyStand) {
  HostOptions o;
  HostError error;
  ASSERT_TRUE(ParseHostOptions({"--disk=a.img", "--dry-run", "1", "--backup=a.bak", "/PRI:5"}, &o,
                               &error))
      << error.message;
  EXPECT_TRUE(o.dryRun);
  EXPECT_EQ("a.bak", o.backupPath);
  // The host options are taken out and the rest keep their order, each with a space before it, so
  // the tail begins with one.
  EXPECT_EQ(" 1 /PRI:5", o.commandTail);
  ASSERT_TRUE(ParseHostOptions({"--restore=a.bak", "--force", "--disk=b.img"}, &o, &error))
      << error.message;
  EXPECT_EQ("a.bak", o.restorePath);
  EXPECT_TRUE(o.force);
  // The same object was parsed into before with --dry-run, so this shows that a new parse does not
  // keep the earlier value.
  EXPECT_FALSE(o.dryRun);
}

TEST(SafetyOptions, RefusesWhatARestoreCannotTake) {
  struct Case {
    std::vector<std::string> args;
    const char* inMessage;
  } const kCases[] = {
      {{"--backup"}, "--backup needs a value: --backup=FILE."},
      {{"--backup="}, "--backup needs a value"},
      {{"--backup=a", "--backup=b"}, "--backup is given twice."},
      {{"--dry-run=yes"}, "--dry-run takes no value."},
      {{"--dry-run", "--dry-run"}, "--dry-run is given twice."},
      {{"--restore"}, "--restore needs a value"},
      {{"--force"}, "--force goes only with --restore=FILE."},
      {{"--restore=a.bak", "/STATUS"}, "--restore runs no program"},
      {{"--restore=a.bak", "--keys=k.txt"}, "--restore runs no program"},
      {{"--restore=a.bak", "--disk=a.img,chs=615/4/17"}, "the geometry is the backup's."},
      {{"--restore=a.bak", "--disk=a.img,chs=615/4/17,create"}, "--disk takes only a path"},
  };
  // The messages are matched by a part of their text, so the wording around it is free to change,
  // but each refusal must carry the usage exit code.
  for (const Case& c : kCases) {
    HostOptions o;
    HostError error;
    EXPECT_FALSE(ParseHostOptions(c.args, &o, &error)) << c.args[0];
    EXPECT_EQ(kExitUsage, error.exitCode) << c.args[0];
    EXPECT_NE(std::string::npos, error.message.find(c.inMessage))
        << c.args[0] << " gave: " << error.message;
  }
}

TEST(SafetyOptions, TheUsageNamesThem) {
  const std::string usage = HostUsageText();
  for (const char* word : {"--backup=FILE", "--dry-run", "--restore=FILE", "--force"})
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
}

}  // namespace
}  // namespace quelm
