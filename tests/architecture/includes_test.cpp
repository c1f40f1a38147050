// The rooms only look down: every source and header outside the tests
// includes files of its own room or of lower rooms, and the host and the
// fake never include each other. The room order is the README's map.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quelm {
namespace {

namespace fs = std::filesystem;

// Bottom to top; the fake and the host side stay apart.
struct Room {
  const char* folder;
  int floor;
};
constexpr Room kRooms[] = {
    {"platform", 1},     {"formats", 2},       {"state", 3},        {"screen", 4},
    {"disk", 5},         {"space", 6},         {"menus", 7},        {"control", 8},
    {"fake", 9},         {"host/base", 9},     {"host/images", 10}, {"host/terminal", 10},
    {"host/cli", 10},    {"host/machine", 11}, {"host/report", 12}, {"host/format", 12},
    {"host/safety", 12}, {"host/retarget", 12}, {"host/layout", 13}, {"host", 14},
};

using Include = std::pair<std::string, std::string>;  // file, the file it includes

// Includes that still run upwards, each with the reason it is there. Keep
// this list short: an entry that no longer occurs fails the test below, so
// that it is removed with the include.
// Pairs that may break the rule for a reason written beside them; none do.
const std::set<Include> kAllowed = {};

// A room is a top folder, or a folder of host/: the host side is a house
// of its own above the core, with main.cpp in host/ itself on its top floor.
std::string RoomOf(const std::string& path) {
  const size_t slash = path.find('/');
  if (slash == std::string::npos) return "";
  const std::string top = path.substr(0, slash);
  if (top != "host") return top;
  const size_t inner = path.find('/', slash + 1);
  return inner == std::string::npos ? top : path.substr(0, inner);
}

int FloorOf(const std::string& path) {
  const std::string room = RoomOf(path);
  for (const Room& r : kRooms)
    if (room == r.folder) return r.floor;
  return 0;
}

// What is wrong with one include, or "" when it keeps the rule.
std::string Violation(const Include& include) {
  const auto& [from, to] = include;
  const int fromFloor = FloorOf(from);
  const int toFloor = FloorOf(to);
  if (fromFloor == 0) return from + " lies in no room (a folder of the README's map)";
  if (toFloor == 0) return from + " includes " + to + ", which lies in no room";
  if (toFloor > fromFloor) {
    return from + " (" + RoomOf(from) + "/) includes " + to + " of the higher room " + RoomOf(to) +
           "/";
  }
  if (toFloor == fromFloor && RoomOf(from) != RoomOf(to))
    return from + " includes " + to + ": rooms of one floor never include each other";
  const bool fromHost = from.rfind("host/", 0) == 0;
  const bool toHost = to.rfind("host/", 0) == 0;
  if ((fromHost && RoomOf(to) == "fake") || (toHost && RoomOf(from) == "fake"))
    return from + " includes " + to + ": the host and the fake never include each other";
  return "";
}

bool IsBuildTree(const fs::path& dir) {
  return dir.filename().string().rfind("build", 0) == 0 || fs::exists(dir / "CMakeCache.txt");
}

// Every `#include "..."` of every .h and .cpp under `root`, paths relative
// to it; the tests, build trees and hidden folders are left out.
std::vector<Include> IncludesUnder(const fs::path& root) {
  static const std::regex kInclude(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (it->is_directory()) {
      if (name[0] == '.' || IsBuildTree(path) || (it.depth() == 0 && name == "tests"))
        it.disable_recursion_pending();
      continue;
    }
    if (path.extension() != ".h" && path.extension() != ".cpp") continue;
    const std::string file = fs::relative(path, root).generic_string();
    std::ifstream in(path);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
      if (std::regex_search(line, m, kInclude)) found.emplace_back(file, m[1].str());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(Includes, TheRuleItself) {
  struct Case {
    const char* from;
    const char* to;
    bool keeps;
  } const kCases[] = {
      {"menus/a.cpp", "disk/b.h", true},
      {"screen/a.cpp", "screen/b.h", true},
      {"host/a.cpp", "platform/b.h", true},
      {"fake/a.cpp", "formats/b.h", true},
      {"disk/a.cpp", "space/b.h", false},
      {"state/a.h", "control/b.h", false},
      {"control/a.cpp", "host/b.h", false},
      {"host/a.cpp", "fake/b.h", false},
      {"fake/a.cpp", "host/b.h", false},
      {"misc/a.cpp", "state/b.h", false},
      {"state/a.h", "tests/b.h", false},
      {"a.cpp", "state/b.h", false},
      // The host side: its rooms look down too, and main.cpp sits on top.
      {"host/layout/a.cpp", "host/format/b.h", true},
      {"host/main.cpp", "host/safety/b.h", true},
      {"host/images/a.cpp", "host/base/b.h", true},
      {"host/images/a.cpp", "host/cli/b.h", false},
      {"host/base/a.h", "host/images/b.h", false},
      {"host/report/a.cpp", "host/layout/b.h", false},
      {"fake/a.cpp", "host/base/b.h", false},
      {"host/machine/a.cpp", "fake/b.h", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(c.keeps, Violation({c.from, c.to}).empty()) << c.from << " -> " << c.to;
}

TEST(Includes, EveryFileIncludesOnlyItsOwnRoomOrLowerOnes) {
  const std::vector<Include> includes = IncludesUnder(QUELM_SOURCE_DIR);
  // The walk sees the sources: the record on the ground floor includes the
  // platform interface.
  ASSERT_NE(includes.end(), std::find(includes.begin(), includes.end(),
                                      Include{"state/program.h", "platform/platform.h"}));
  for (const Include& include : includes) {
    if (kAllowed.count(include) != 0) continue;
    const std::string violation = Violation(include);
    EXPECT_TRUE(violation.empty()) << violation;
  }
}

TEST(Includes, EveryAllowedExceptionStillOccurs) {
  const std::vector<Include> includes = IncludesUnder(QUELM_SOURCE_DIR);
  for (const Include& allowed : kAllowed) {
    EXPECT_NE(includes.end(), std::find(includes.begin(), includes.end(), allowed))
        << allowed.first << " no longer includes " << allowed.second
        << ": remove the pair from kAllowed";
    EXPECT_FALSE(Violation(allowed).empty())
        << allowed.first << " -> " << allowed.second << " keeps the rule: remove it from kAllowed";
  }
}

// The README's map lists the rooms bottom to top, a table row each with
// its floor: the same floors as kRooms.
TEST(Includes, TheReadmeMapHasTheSameOrder) {
  std::ifstream in(fs::path(QUELM_SOURCE_DIR) / "README.md");
  ASSERT_TRUE(in);
  static const std::regex kRow(R"(^\|\s*(\d+)\s*\|\s*`([a-z/]+)/`\s*\|)");
  std::vector<std::pair<std::string, int>> listed;
  bool inMap = false;
  std::string line;
  std::smatch row;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) inMap = line == "## Map";
    if (inMap && std::regex_search(line, row, kRow))
      listed.emplace_back(row[2].str(), std::stoi(row[1].str()));
  }
  std::vector<std::pair<std::string, int>> expected;
  for (const Room& r : kRooms) expected.emplace_back(r.folder, r.floor);
  EXPECT_EQ(expected, listed);
}

}  // namespace
}  // namespace quelm
