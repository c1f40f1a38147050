// What an installation ships beside the binary: the manual page (it renders
// without a warning and covers every host option of --help), the install
// rules (binary, manual page, bash completion in their usual places) and the
// completion itself, tried in a real bash with readline in tmux.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace quelm {
namespace {

const std::string kManPage = std::string(QUELM_SOURCE_DIR) + "/man/quelm.1";

// The first word of each option line of --help ("  --disk=PATH...").
std::vector<std::string> HelpOptions() {
  std::vector<std::string> options;
  std::istringstream in(RunCommand(QuelmCommand("--help")).out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  --", 0) != 0) continue;
    options.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return options;
}

TEST(ManPage, RendersWithoutWarnings) {
  const CommandResult groff =
      RunCommand("groff -ww -z -t -man " + ShellQuoted(kManPage));
  EXPECT_EQ(0, groff.status);
  EXPECT_EQ("", groff.err);
  if (HasProgram("man")) {
    const CommandResult man =
        RunCommand("LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l " + ShellQuoted(kManPage));
    EXPECT_EQ(0, man.status);
    EXPECT_EQ("", man.err);
    EXPECT_NE(std::string::npos, man.out.find("EXIT STATUS"));
  }
  if (HasProgram("mandoc")) {
    const CommandResult lint = RunCommand("mandoc -T lint " + ShellQuoted(kManPage));
    EXPECT_EQ("", lint.out + lint.err);
  }
}

TEST(ManPage, NamesEveryHostOptionOfHelpAndTheVersion) {
  // Plain text without hyphenation, so no option is broken across lines.
  const CommandResult page =
      RunCommand("groff -t -man -Tutf8 -rHY=0 -P-cbou " + ShellQuoted(kManPage));
  ASSERT_EQ(0, page.status);
  const std::vector<std::string> options = HelpOptions();
  ASSERT_GE(options.size(), 7u);
  for (const std::string& option : options) {
    // A tag of its own: alone on its line, or before its text when short.
    const bool tagged = page.out.find("\n       " + option + "\n") != std::string::npos ||
                        page.out.find("\n       " + option + " ") != std::string::npos;
    EXPECT_TRUE(tagged) << option << " has no entry of its own";
  }
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEY SCRIPTS",
                              "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"}) {
    EXPECT_NE(std::string::npos, page.out.find(std::string("\n") + section + "\n")) << section;
  }
  const std::string version = RunCommand(QuelmCommand("--version")).out;
  const std::string first = version.substr(0, version.find('\n'));  // "quelm 1.0.0"
  EXPECT_NE(std::string::npos, page.out.find(first)) << first;
}

// The page tells what the program does today, each in its section.
TEST(ManPage, SaysWhatTheProgramDoesToday) {
  // Long lines, so that no phrase is broken.
  const CommandResult page =
      RunCommand("groff -t -man -Tutf8 -rHY=0 -rLL=400n -P-cbou " + ShellQuoted(kManPage));
  ASSERT_EQ(0, page.status);
  auto between = [&](const std::string& first, const std::string& next) {
    const size_t from = page.out.find("\n" + first + "\n");
    const size_t to = page.out.find("\n" + next + "\n", from);
    return from == std::string::npos ? std::string() : page.out.substr(from, to - from);
  };
  EXPECT_NE(between("DESCRIPTION", "OPTIONS").find("a fixed, dynamic or differencing VHD"),
            std::string::npos);
  EXPECT_NE(between("DESCRIPTION", "OPTIONS").find("Leave without saving the changes? (Y/N)"),
            std::string::npos);
  const std::string status = between("EXIT STATUS", "ENVIRONMENT");
  EXPECT_EQ(status.find("a dynamic or differencing VHD,"), std::string::npos) << status;
  EXPECT_NE(status.find("130"), std::string::npos) << status;
  EXPECT_NE(between("FILES", "EXAMPLES").find("--format"), std::string::npos);
  const std::string examples = between("EXAMPLES", "SEE ALSO");
  EXPECT_NE(examples.find("quelm --disk=/dev/sdX --format 1 /PRI:100"), std::string::npos);
  EXPECT_EQ(examples.find("mkfs.fat -F"), std::string::npos) << examples;
  EXPECT_NE(page.out.find("/usr/share/doc/quelm/README.md.gz"), std::string::npos);
}

TEST(Install, PutsBinaryManPageAndCompletionInTheirPlaces) {
  ScopedTempDir dir;
  const std::string prefix = (dir / "prefix").string();
  const CommandResult install = RunCommand("cmake --install " + ShellQuoted(QUELM_BUILD_DIR) +
                                           " --prefix " + ShellQuoted(prefix));
  ASSERT_EQ(0, install.status) << install.out << install.err;
  for (const char* file :
       {"bin/quelm", "share/man/man1/quelm.1", "share/bash-completion/completions/quelm",
        "share/doc/quelm/README.md"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "prefix" / file)) << file;
  }
  EXPECT_EQ(0, RunCommand(ShellQuoted(prefix + "/bin/quelm") + " --version").status);
  // DESTDIR puts the same tree under a staging root.
  const CommandResult staged =
      RunCommand("DESTDIR=" + ShellQuoted((dir / "stage").string()) + " cmake --install " +
                 ShellQuoted(QUELM_BUILD_DIR) + " --prefix /usr");
  ASSERT_EQ(0, staged.status) << staged.out << staged.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "stage/usr/bin/quelm"));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "stage/usr/share/man/man1/quelm.1"));
}

constexpr const char* kBashCompletion = "/usr/share/bash-completion/bash_completion";

// Every host option of --help is a word the completion offers: "--disk=" for
// "--disk=PATH[...]", "--color" for "--color[=WHEN]".
TEST(Completion, OffersEveryHostOptionOfHelp) {
  const std::string script = FileBytes(std::string(QUELM_SOURCE_DIR) + "/completion/quelm");
  const std::vector<std::string> options = HelpOptions();
  ASSERT_GE(options.size(), 7u);
  for (const std::string& option : options) {
    const size_t end = option.find_first_of("=[");
    const std::string word = option.substr(0, end) + (end != std::string::npos &&
                                                       option[end] == '=' ? "=" : "");
    const bool offered = script.find(" " + word + " ") != std::string::npos ||
                         script.find(" " + word + "\n") != std::string::npos ||
                         script.find("'" + word + " ") != std::string::npos ||
                         script.find(" " + word + "'") != std::string::npos;
    EXPECT_TRUE(offered) << word;
  }
}



TEST(Completion, CompletesHostOptionsDiskFilesAndSwitches) {
  if (!TmuxSession::IsAvailable()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(kBashCompletion)) GTEST_SKIP() << "bash-completion is missing";
  ScopedTempDir dir;
  std::ofstream(dir / "disk-a.img") << "";
  std::ofstream(dir / "disk-b.vhd") << "";
  std::ofstream(dir / "rc") << "PS1='$>'\nsource " << kBashCompletion << "\nsource '"
                            << QUELM_SOURCE_DIR << "/completion/quelm'\ncd '"
                            << dir.path().string() << "'\n";
  TmuxSession tmux(dir.path());
  ASSERT_TRUE(tmux.Start("bash --noprofile --rcfile '" + (dir / "rc").string() + "' -i"));
  ASSERT_TRUE(tmux.WaitForText("$>")) << tmux.Capture();
  struct Case {
    const char* typed;
    const char* completed;
  } const kCases[] = {
      {"quelm --scr", "quelm --screen-log="},
      {"quelm --disk=dis", "quelm --disk=disk-"},
      {"quelm --disk=disk-a", "quelm --disk=disk-a.img "},
      // Suboptions end without a blank: another may follow. Readline
      // replaces only what follows the last "=", and the completion with it.
      {"quelm --disk=disk-b.vhd,cr", "quelm --disk=disk-b.vhd,create"},
      {"quelm --disk=disk-b.vhd,chs=1024/16/63,cr",
       "quelm --disk=disk-b.vhd,chs=1024/16/63,create"},
      {"quelm --disk=disk-b.vhd,create,c", "quelm --disk=disk-b.vhd,create,c"},
      {"quelm --disk=disk-b.vhd,ch", "quelm --disk=disk-b.vhd,chs="},
      {"quelm --disk=disk-b.vhd,create=", "quelm --disk=disk-b.vhd,create=vhd"},
      {"quelm --disk=disk-b.vhd,chs=1024/16/63,create=vhd-",
       "quelm --disk=disk-b.vhd,chs=1024/16/63,create=vhd-dynamic"},
      {"quelm --disk=/dev/sdb,chs=a", "quelm --disk=/dev/sdb,chs=ata"},
      {"quelm --disk=/dev/sdb,create,chs=a", "quelm --disk=/dev/sdb,create,chs=ata"},
      {"quelm --ret", "quelm --retarget="},
      {"quelm --verb", "quelm --verbose "},
      {"quelm --wi", "quelm --wipe "},
      {"quelm --disk=new.img,s", "quelm --disk=new.img,size="},
      {"quelm --disk=new.img,size=504M,cr", "quelm --disk=new.img,size=504M,create"},
      {"quelm --color=al", "quelm --color=always "},
      {"quelm --boot-drive=d", "quelm --boot-drive=D "},
      {"quelm --disk=x.img /ST", "quelm --disk=x.img /STATUS "},
      {"quelm 1 /pr", "quelm 1 /PRI:"},
  };
  // An X typed after the Tab shows whether the completion ended the word
  // (a blank before it) or left it open (a value still to come).
  for (const Case& c : kCases) {
    tmux.SendKeys("-l " + ShellQuoted(c.typed));
    tmux.SendKeys("Tab");
    tmux.SendKeys("X");
    const std::string line = std::string("$>") + c.completed + "X";
    EXPECT_TRUE(tmux.WaitForText(line)) << c.typed << "\n" << tmux.Capture();
    // The line is emptied and the screen cleared by readline itself: a
    // Ctrl-C's signal could throw the clearing key away on a busy machine.
    tmux.SendKeys("C-e C-u C-l");
    ASSERT_TRUE(tmux.WaitForText("$>\n")) << tmux.Capture();
  }
}

}  // namespace
}  // namespace quelm
