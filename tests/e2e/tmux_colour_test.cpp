// The colour choice on a real terminal: --color and NO_COLOR decide whether
// the main menu is drawn in colours or with the monochrome attributes, and
// --color=always brings colours to a terminal whose description has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

bool AnyColour(const std::vector<std::vector<StyledCell>>& rows) {
  for (const auto& row : rows) {
    for (const StyledCell& cell : row) {
      if (cell.foreground != -1 || cell.background != -1) return true;
    }
  }
  return false;
}

TEST(TmuxColour, ColourChoiceAndNoColour) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    std::string environment;
    std::string options;
    bool colours;
  } const kCases[] = {
      {"", "--color=never", false},
      {"NO_COLOR=1", "", false},
      {"NO_COLOR=1", "--color=auto", false},
      {"NO_COLOR=", "", true},  // empty: not set, as the convention says
      {"NO_COLOR=1", "--color=always", true},
      {"NO_COLOR=1", "--color", true},
      {"TERM=vt100", "", false},
      {"TERM=vt100", "--color=always", true},
  };
  for (const Case& c : kCases) {
    const std::string name = c.environment + " " + c.options;
    ScopedTempDir dir;
    TmuxSession tmux(dir.path());
    const std::string image = ShellQuoted((dir / "d.img").string());
    ASSERT_TRUE(tmux.Start("env TMPDIR=" + ShellQuoted(dir.path().string()) + " " +
                           c.environment + " " +
                           QuelmCommand(c.options + " --disk=" + image + ",chs=615/4/17,create")))
        << name;
    ASSERT_TRUE(tmux.WaitForText("Enter choice:")) << name << "\n" << tmux.Capture();
    const auto rows = ParseStyledCapture(tmux.Capture(true));
    ASSERT_GE(rows.size(), 25u) << name;
    EXPECT_EQ(AnyColour(rows), c.colours) << name;
    ASSERT_GE(rows[4].size(), 34u) << name;
    const StyledCell& title = rows[4][33];  // "QUELM Options", highlighted
    EXPECT_EQ(title.glyph, "Q") << name;
    if (c.colours) {
      EXPECT_EQ(title.background, 4) << name;
      ASSERT_GE(rows[24].size(), 80u) << name;
      EXPECT_EQ(rows[24][79].background, 4) << name;
    } else {
      EXPECT_TRUE(title.bold) << name;  // bright on the monochrome screen
    }
    tmux.SendKeys("Escape");
    ASSERT_TRUE(tmux.WaitForExit()) << name;
    EXPECT_EQ(tmux.ExitStatus(), "0") << name;
    // The entry made for a terminal without colours is gone again.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind("quelm-terminfo-", 0), std::string::npos)
          << name << ": " << entry.path();
    }
  }
}

}  // namespace
}  // namespace quelm
