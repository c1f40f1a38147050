// The layout format and the volume-label rules, as tables of inputs.
#include "host/layout/layout_file.h"

#include <gtest/gtest.h>

#include "host/format/fat_format.h"

namespace quelm {
namespace {

// Parses a text that mixes comments, a blank line, CRLF, indentation and upper case, then compares
// each step with the text LayoutStepText gives for it.
TEST(LayoutFile, ParsesStepsAndPrintsThemBack) {
  const std::string text =
      "# comment\n\n  DISK 2\t# disk two\r\n"
      "primary 100 active\nextended 50%\nlogical 150cyl at 400\nlogical MAX\n"
      "disk 1\nprimary max slot 3 at 7 active\n";
  Layout layout;
  LayoutError error;
  // Fatal, since the checks below index into the parsed disks.
  ASSERT_TRUE(ParseLayout(text, &layout, &error)) << error.line << ": " << error.reason;
  ASSERT_EQ(2u, layout.disks.size());
  // Disks are stored from 0 while the text counts from 1, so "DISK 2" becomes 1. They keep the
  // order of the text, which is why disk 2 comes first here.
  EXPECT_EQ(1, layout.disks[0].disk);
  EXPECT_EQ(3, layout.disks[0].line);
  // The expected text is the printed form, not the input: keywords come out in lower case and the
  // options in the order active, at, slot. The last step was written "max slot 3 at 7 active" and
  // comes back as "max active at 7 slot 3".
  const struct {
    int line;
    uint8_t disk;
    std::string text;
  } want[] = {{4, 1, "primary 100 active"},
              {5, 1, "extended 50%"},
              {6, 1, "logical 150cyl at 400"},
              {7, 1, "logical max"},
              {9, 0, "primary max active at 7 slot 3"}};
  // Lines count from 1, so 0 is free to mean that the disk has no "clear" line.
  EXPECT_EQ(0, layout.disks[0].clearLine);
  // The loop runs over the parsed steps and indexes want with the same i, so a differing count has
  // to stop the test first.
  ASSERT_EQ(std::size(want), layout.steps.size());
  for (size_t i = 0; i < layout.steps.size(); ++i) {
    EXPECT_EQ(want[i].line, layout.steps[i].line) << want[i].text;
    EXPECT_EQ(want[i].disk, layout.steps[i].disk) << want[i].text;
    EXPECT_EQ(want[i].text, LayoutStepText(layout.steps[i]));
  }
}

// "clear" belongs to the disk line before it, comments and blank lines
// between them allowed; a disk may be cleared and given no steps.
TEST(LayoutFile, ClearStandsRightAfterItsDiskLine) {
  Layout layout;
  LayoutError error;
  ASSERT_TRUE(
      ParseLayout("disk 2\n# start afresh\n\nCLEAR\nprimary max\ndisk 1\nclear\n", &layout, &error))
      << error.reason;
  ASSERT_EQ(2u, layout.disks.size());
  EXPECT_EQ(4, layout.disks[0].clearLine);
  EXPECT_EQ(7, layout.disks[1].clearLine);
  // "clear" is recorded on its disk and adds no step: the one step is "primary max", and disk 1
  // has none.
  EXPECT_EQ(1u, layout.steps.size());
}

TEST(LayoutFile, NamesTheLineAndTheReasonOfEveryMistake) {
  const struct {
    const char* text;
    int line;
    const char* reason;
  } cases[] = {
      {"primary 5\n", 1, "\"primary\" comes before any \"disk N\" line."},
      {"disk\n", 1, "\"disk\" needs one disk number, 1 to 8."},
      {"disk 9\n", 1, "\"disk\" needs one disk number, 1 to 8."},
      {"disk 1 2\n", 1, "\"disk\" needs one disk number, 1 to 8."},
      {"disk 1\ndisk 1\n", 2, "disk 1 is already given on line 1."},
      {"disk 1\nlogical\n", 2,
       "\"logical\" needs a size: Mbytes (200), a percent (30%), cylinders (150cyl) or max."},
      {"disk 1\nlogical -5\n", 2,
       "\"-5\" is not a size: give Mbytes (200), a percent (30%), cylinders (150cyl) or max."},
      {"disk 1\nlogical 1234567890\n", 2,
       "\"1234567890\" is not a size: give Mbytes (200), a percent (30%), cylinders (150cyl) or "
       "max."},
      {"disk 1\nlogical 5 active\n", 2, "only a primary partition can be made active."},
      {"disk 1\nprimary 5 active active\n", 2, "\"active\" is given twice."},
      {"disk 1\nlogical 5 slot 1\n", 2,
       "a logical drive has no table slot: \"slot\" is for partitions."},
      {"disk 1\nprimary 5 slot 5\n", 2, "\"slot\" needs a table slot, 1 to 4."},
      {"disk 1\nprimary 5 at\n", 2, "\"at\" needs the number of the first cylinder, 0 to 1023."},
      {"disk 1\nprimary 5 at 1024\n", 2,
       "\"at\" needs the number of the first cylinder, 0 to 1023."},
      {"disk 1\npartition 5\n", 2,
       "\"partition\" is not a step: a line is disk N, clear, primary SIZE, extended SIZE or "
       "logical SIZE."},
      {"clear\n", 1, "\"clear\" goes right after its \"disk N\" line, before the steps."},
      {"disk 1\nprimary 5\nclear\n", 3,
       "\"clear\" goes right after its \"disk N\" line, before the steps."},
      {"disk 1\nclear\n# again\nclear\n", 4, "\"clear\" is already given on line 2."},
      {"disk 1\nclear all\n", 2, "\"clear\" takes nothing after it."},
      {"disk 1\nlogical 5 x\n", 2,
       "\"x\" is not understood here; after the size a line may say at CYLINDER."},
      {"", 0, "the layout names no disk: it needs a \"disk N\" line and the steps for it."},
  };
  for (const auto& c : cases) {
    Layout layout;
    // Made anew for each row, so that a line or reason left by the row before cannot satisfy the
    // checks.
    LayoutError error;
    EXPECT_FALSE(ParseLayout(c.text, &layout, &error)) << c.text;
    EXPECT_EQ(c.line, error.line) << c.text;
    EXPECT_EQ(c.reason, error.reason) << c.text;
  }
  Layout layout;
  LayoutError error;
  // The explicit length keeps the NUL: 7 bytes for "disk 1\n", 9 for "primary 5", then the NUL and
  // the line break make 18. Built from a plain C string, the text would end before the NUL, so
  // this case cannot be a row of the table above.
  EXPECT_FALSE(ParseLayout(std::string("disk 1\nprimary 5\0\n", 18), &layout, &error));
  EXPECT_EQ(2, error.line);
  EXPECT_EQ("the line holds a NUL byte.", error.reason);
}

// Accepted labels come back in upper case with trailing spaces dropped and inner spaces kept.
// Eleven characters is the longest that passes: "abcdefghijk" does, and one letter more is
// refused. A label of spaces alone gets the same refusal as an empty one.
TEST(FatFormat, VolumeLabelsFollowTheRulesOfDos) {
  const struct {
    const char* text;
    const char* label;  // null: refused with `error`
    const char* error;
  } cases[] = {
      {"work", "WORK", ""},
      {"My Disk 1", "MY DISK 1", ""},
      {"abcdefghijk", "ABCDEFGHIJK", ""},
      {"trailing   ", "TRAILING", ""},
      {"a_b-c!#$%&'(){}~^@`", nullptr,
       "--label=a_b-c!#$%&'(){}~^@`: a volume label has at most 11 characters."},
      {"a_b-c!#$%&'", "A_B-C!#$%&'", ""},
      {"abcdefghijkl", nullptr, "--label=abcdefghijkl: a volume label has at most 11 characters."},
      {"a.b", nullptr,
       "--label=a.b: a volume label cannot hold \".\" (nor any of * ? / \\ | . , ; : + = < > [ ] "
       "\")."},
      {"a*", nullptr,
       "--label=a*: a volume label cannot hold \"*\" (nor any of * ? / \\ | . , ; : + = < > [ ] "
       "\")."},
      {"caf\xc3\xa9", nullptr,
       "--label=caf\xc3\xa9: a volume label takes only printable ASCII characters here (mkfs.fat "
       "cannot write others)."},
      {"tab\there", nullptr,
       "--label=tab\there: a volume label takes only printable ASCII characters here (mkfs.fat "
       "cannot write others)."},
      {"   ", nullptr, "--label needs a label of 1 to 11 characters."},
      {"", nullptr, "--label needs a label of 1 to 11 characters."},
  };
  for (const auto& c : cases) {
    std::string label, error;
    // One check covers both outcomes: DosVolumeLabel must return true exactly for the rows that
    // have a label.
    EXPECT_EQ(c.label != nullptr, DosVolumeLabel(c.text, &label, &error)) << c.text;
    // Just the output that belongs to the outcome is compared, so the error column of an accepted
    // row is not checked.
    if (c.label != nullptr)
      EXPECT_EQ(c.label, label) << c.text;
    else
      EXPECT_EQ(c.error, error) << c.text;
  }
}

}  // namespace
}  // namespace quelm
