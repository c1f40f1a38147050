// Crash safety of the table writes, enumerated: for each operation, the
// program is killed before each of its writes, made to fail from each write
// on, and the power is cut with every subset of the writes between two
// barriers on the disk. Every state must show the old layout or the new
// one, to an independent walk by relative sectors and to sfdisk, and every
// partition the operation did not target keeps its entry and its data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "control/program_control.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

constexpr uint16_t kCylinders = 615;
constexpr uint16_t kHeads = 4;
constexpr uint8_t kSectors = 17;
constexpr size_t kLargestGroupEnumerated = 12;

struct Outcome {
  FakeExit::Kind kind = FakeExit::Kind::kExit;
  FakeDisk disk;
  std::vector<JournalEntry> journal;
  int writes = 0;
  std::string screen;
};

struct Faults {
  int killAtWrite = 0;
  int failWritesFrom = 0;
};

// The keys of a script with {Enter} and {Esc} as the keyboard gives them.
std::string Keys(std::string script) {
  for (const auto& [token, key] :
       {std::pair<std::string, std::string>{"{Enter}", "\r"}, {"{Esc}", "\x1b"}}) {
    for (size_t at; (at = script.find(token)) != std::string::npos;)
      script.replace(at, token.size(), key);
  }
  return script;
}

Outcome RunOn(const FakeDisk& disk, const std::string& tail, const std::string& keys,
              Faults faults = {}) {
  FakeMachine m;
  m.platform.disks.push_back(disk);
  m.platform.commandTail = tail + "\r";
  m.platform.SetKeys(Keys(keys));
  m.platform.killAtWrite = faults.killAtWrite;
  m.platform.failWritesFrom = faults.failWritesFrom;
  Outcome out;
  try {
    RunProgram(m.p());
    ADD_FAILURE() << "RunProgram returned";
  } catch (const FakeExit& e) {
    out.kind = e.kind;
  }
  out.disk = m.platform.disks[0];
  out.journal = m.platform.journal;
  out.writes = m.platform.writesSeen;
  out.screen = m.platform.ScreenText();
  return out;
}

// A disk built the way a user would: by the program's own runs, each a
// command tail and the keys of a session.
FakeDisk MadeBy(const std::vector<std::pair<std::string, std::string>>& runs) {
  FakeDisk disk;
  disk.cylinders = kCylinders;
  disk.heads = kHeads;
  disk.sectorsPerTrack = kSectors;
  for (const auto& [tail, keys] : runs) disk = RunOn(disk, tail, keys).disk;
  return disk;
}

// Marks the first and the last sector of every partition with bytes of its
// own, so that a state can show whether a partition's data survived.
Sector Marker(uint64_t lba) {
  Sector s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>((lba * 131 + i) & 0xFF);
  return s;
}

struct Partition {
  std::string key;  // "first+count id"
  uint64_t first = 0;
  uint64_t last = 0;
};

std::vector<Partition> PartitionsOf(const std::string& layout) {
  std::vector<Partition> out;
  std::istringstream lines(layout);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("broken", 0) == 0) continue;
    std::istringstream words(line);
    std::string kind, span, id;
    words >> kind >> span >> id;
    if (id == "05") continue;
    const size_t plus = span.find('+');
    Partition p;
    p.key = span + " " + id;
    p.first = std::stoull(span.substr(0, plus));
    p.last = p.first + std::stoull(span.substr(plus + 1)) - 1;
    out.push_back(p);
  }
  return out;
}

void MarkPartitions(FakeDisk* disk) {
  for (const Partition& p : PartitionsOf(WalkLayout(*disk))) {
    disk->sectors[static_cast<uint32_t>(p.first)] = Marker(p.first);
    disk->sectors[static_cast<uint32_t>(p.last)] = Marker(p.last);
  }
}

struct Operation {
  const char* name;
  FakeDisk before;
  std::string tail;
  std::string keys;
};

class Checker {
 public:
  Checker(const Operation& op, const FakeDisk& after, const ScopedTempDir& dir) : dir_(dir) {
    oldLayout_ = WalkLayout(op.before, &relevant_);
    newLayout_ = WalkLayout(after, &relevant_);
    // A run that deletes drives and makes others in their place may first
    // write the chain without the deleted ones: the drives both layouts
    // hold, and no other, is a whole layout too.
    std::istringstream oldLines(oldLayout_);
    for (std::string line; std::getline(oldLines, line);)
      if (newLayout_.find(line + "\n") != std::string::npos) between_ += line + "\n";
    oldMbr_ = op.before.Read(Chs{0, 0, 1});
    newMbr_ = after.Read(Chs{0, 0, 1});
    for (const Partition& p : PartitionsOf(oldLayout_))
      for (const Partition& q : PartitionsOf(newLayout_))
        if (p.key == q.key) untargeted_.push_back(p);
    if (sfdisk_) {
      oldSfdisk_ = Sfdisk(op.before);
      newSfdisk_ = Sfdisk(after);
    }
  }

  const std::string& oldLayout() const { return oldLayout_; }
  const std::string& newLayout() const { return newLayout_; }
  const std::set<uint64_t>& relevant() const { return relevant_; }
  int states() const { return states_; }
  int sfdiskRuns() const { return static_cast<int>(sfdiskSeen_.size()); }

  void Check(const FakeDisk& state, const std::string& what) {
    ++states_;
    std::set<uint64_t> visited = relevant_;
    const std::string layout = WalkLayout(state, &visited);
    const bool isOld = layout == oldLayout_, isNew = layout == newLayout_;
    EXPECT_TRUE(isOld || isNew || layout == between_) << what << "\n" << layout;
    const Sector mbr = state.Read(Chs{0, 0, 1});
    EXPECT_TRUE(mbr == oldMbr_ || mbr == newMbr_) << what;
    for (const Partition& p : untargeted_) {
      EXPECT_EQ(Marker(p.first), state.sectors.at(static_cast<uint32_t>(p.first))) << what;
      EXPECT_EQ(Marker(p.last), state.sectors.at(static_cast<uint32_t>(p.last))) << what;
    }
    if (!sfdisk_ || !(isOld || isNew)) return;
    // sfdisk reads only the boot records: a state whose records match one
    // already shown to it gives the same answer.
    std::string key;
    for (uint64_t lba : visited) {
      const Sector s = state.Read(Chs{static_cast<uint16_t>(lba / (kHeads * kSectors)),
                                      static_cast<uint8_t>(lba / kSectors % kHeads),
                                      static_cast<uint8_t>(lba % kSectors + 1)});
      key.append(reinterpret_cast<const char*>(s.data()), s.size());
    }
    auto seen = sfdiskSeen_.find(key);
    if (seen == sfdiskSeen_.end()) seen = sfdiskSeen_.emplace(key, Sfdisk(state)).first;
    EXPECT_EQ(isOld ? oldSfdisk_ : newSfdisk_, seen->second) << what;
  }

 private:
  std::string Sfdisk(const FakeDisk& disk) const {
    const auto image = dir_ / "state.img";
    EXPECT_TRUE(SaveImageFile(disk, image));
    return SfdiskLayout(image);
  }

  const ScopedTempDir& dir_;
  const bool sfdisk_ = HasProgram("sfdisk");
  std::set<uint64_t> relevant_;
  std::string oldLayout_, newLayout_, oldSfdisk_, newSfdisk_;
  std::string between_;
  Sector oldMbr_{}, newMbr_{};
  std::vector<Partition> untargeted_;
  std::map<std::string, std::string> sfdiskSeen_;
  int states_ = 0;
};

// Every subset of the writes of one barrier group, on top of all the groups
// before it. A group too large to enumerate (the track test's writes before
// the first table write) is enumerated over the writes to sectors a reader
// of either layout looks at; its other writes land all together or not at
// all, which cannot change what such a reader finds.
void CheckPowerCuts(const FakeDisk& before, const std::vector<JournalEntry>& journal,
                    Checker& checker) {
  const std::vector<std::vector<size_t>> groups = WritesBetweenBarriers(journal, 0);
  std::vector<size_t> landed;
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<size_t> varied, rest;
    for (size_t i : groups[g]) {
      const bool small = groups[g].size() <= kLargestGroupEnumerated;
      (small || checker.relevant().count(journal[i].lba) ? varied : rest).push_back(i);
    }
    ASSERT_LE(varied.size(), kLargestGroupEnumerated) << "group " << g;
    for (int restLanded = 0; restLanded <= (rest.empty() ? 0 : 1); ++restLanded) {
      for (uint32_t mask = 0; mask < (1u << varied.size()); ++mask) {
        std::vector<size_t> state = landed;
        for (size_t b = 0; b < varied.size(); ++b)
          if (mask & (1u << b)) state.push_back(varied[b]);
        if (restLanded) state.insert(state.end(), rest.begin(), rest.end());
        checker.Check(ApplyWrites(before, journal, state),
                      "power cut in group " + std::to_string(g) + ", subset " +
                          std::to_string(mask) + (restLanded ? " with the rest" : ""));
      }
    }
    landed.insert(landed.end(), groups[g].begin(), groups[g].end());
  }
}

std::vector<Operation> Operations() {
  const std::pair<std::string, std::string> first{" 1 /PRI:2 /EXT:17 /LOG:2", ""};
  const std::pair<std::string, std::string> next{" 1 /LOG:2", ""};
  const FakeDisk sixDrives = MadeBy({first, next, next, next, next, next});
  // Three drives left of six: the records of the three deleted ones are
  // still on the disk, the first where the next drive will be made.
  const FakeDisk threeDrives =
      MadeBy({first,
              next,
              next,
              next,
              next,
              next,
              {"",
               "3{Enter}3{Enter}G{Enter}{Enter}Y{Enter}H{Enter}{Enter}Y{Enter}"
               "I{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x"}});
  // Three drives filling their extended partition, their chain out of disk
  // order as other tools leave it: first, third, second. Deleting the drive
  // second in the chain and making one in its place puts the new record on
  // a sector the chain on the disk still leads to.
  FakeDisk outOfOrder = MadeBy({{" 1 /PRI:2 /EXT:6 /LOG:2", ""}, next, next});
  {
    const PartitionEntry extended = ReadPartitionEntry(TableEntry(outOfOrder.sectors[0].data(), 1));
    std::vector<uint32_t> records;
    for (uint32_t at = extended.relativeSectors; records.size() < 4;) {
      records.push_back(at);
      const PartitionEntry link = ReadPartitionEntry(TableEntry(outOfOrder.sectors[at].data(), 1));
      if (link.systemId == 0) break;
      at = extended.relativeSectors + link.relativeSectors;
    }
    EXPECT_EQ(3u, records.size());
    if (records.size() == 3) {
      uint8_t links[3][kPartitionEntrySize];
      for (int i = 0; i < 3; ++i)
        std::copy_n(TableEntry(outOfOrder.sectors[records[i]].data(), 1), kPartitionEntrySize,
                    links[i]);
      // The first record leads to the third, the third to the second, which ends.
      const int holder[3] = {0, 2, 1};
      const int source[3] = {1, 0, 2};
      for (int i = 0; i < 3; ++i)
        std::copy_n(links[source[i]], kPartitionEntrySize,
                    TableEntry(outOfOrder.sectors[records[holder[i]]].data(), 1));
    }
  }
  const FakeDisk emptyExtended = MadeBy({{" 1 /PRI:2 /EXT:17", ""}});
  const FakeDisk twoDrives = MadeBy({{" 1 /PRI:2 /EXT:17 /LOG:4", ""}, {" 1 /LOG:4", ""}});
  const FakeDisk blank = MadeBy({});
  const FakeDisk primary = MadeBy({{" 1 /PRI:5", ""}});
  // An active non-DOS partition before an inactive DOS one.
  FakeDisk inactive = blank;
  inactive.Write(Chs{0, 0, 1},
                 MakeBootSector({WholeCylinders(0x06, 0, 99, kHeads, kSectors),
                                 WholeCylinders(0x63, 100, 199, kHeads, kSectors, 0x80)}));
  // Someone else's boot code in front of the program's table.
  FakeDisk foreignCode = MadeBy({{" 1 /PRI:5 /EXT:10 /LOG:4", ""}});
  Sector mbr = foreignCode.Read(Chs{0, 0, 1});
  for (size_t i = 0; i < kBootCodeSize; ++i) mbr[i] = static_cast<uint8_t>(i ^ 0x5C);
  foreignCode.Write(Chs{0, 0, 1}, mbr);
  return {
      {"delete a middle drive of six", sixDrives, "",
       "3{Enter}3{Enter}F{Enter}{Enter}Y{Enter}{Esc}{Esc}{Esc}x"},
      {"create a drive after three", threeDrives, "", "1{Enter}3{Enter}{Enter}{Esc}{Esc}{Esc}x"},
      {"out-of-order chain: delete a drive, make one in its place", outOfOrder, "",
       "3{Enter}3{Enter}E{Enter}{Enter}Y{Enter}{Esc}{Esc}1{Enter}3{Enter}1{Enter}{Esc}{Esc}{Esc}x"},
      {"create two", emptyExtended, "",
       "1{Enter}3{Enter}5{Enter}{Esc}1{Enter}3{Enter}{Enter}{Esc}{Esc}{Esc}x"},
      {"set active", inactive, "", "2{Enter}1{Enter}{Esc}{Esc}x"},
      {"unattended on an empty disk", blank, " 1 /PRI:5 /EXT:10 /LOG:4", ""},
      {"unattended on a disk with a primary", primary, " 1 /PRI:5 /EXT:10 /LOG:4", ""},
      {"/MBR", foreignCode, " /MBR", ""},
      {"delete the extended partition", twoDrives, "",
       "3{Enter}3{Enter}D{Enter}{Enter}Y{Enter}E{Enter}{Enter}Y{Enter}{Esc}{Esc}"
       "3{Enter}2{Enter}Y{Enter}{Esc}{Esc}{Esc}x"},
  };
}

// A layer that saves each sector before it is written (the host's backup)
// hears of each write before it comes, with its bytes: the test writes of a
// range and the records of a table, each batch said once.
TEST(WriteOrder, EveryTestWriteAndTableWriteIsSaidBeforeItIsMade) {
  FakeMachine m;
  FakeDisk disk;
  disk.cylinders = kCylinders;
  disk.heads = kHeads;
  disk.sectorsPerTrack = kSectors;
  m.platform.disks.push_back(disk);
  m.platform.commandTail = "1 /PRI:5 /EXT:10 /LOG:3 /LOG:3\r";
  try {
    RunProgram(m.p());
  } catch (const FakeExit&) {
  }
  const std::vector<FakePlatform::Expected>& expected = m.platform.expectedWrites;
  ASSERT_FALSE(expected.empty());
  const auto lbaOf = [](const DiskRegisters& r) {
    const Chs chs = ChsOf(r);
    return (uint64_t{chs.cylinder} * kHeads + chs.head) * kSectors + chs.sector - 1;
  };
  int writes = 0;
  for (size_t i = 0; i < m.platform.journal.size(); ++i) {
    const JournalEntry& j = m.platform.journal[i];
    if (j.barrier) continue;
    ++writes;
    const bool said = std::any_of(expected.begin(), expected.end(), [&](const auto& e) {
      return lbaOf(e.at) == j.lba && e.bytes == j.data && e.journalSize <= i;
    });
    EXPECT_TRUE(said) << "the write of sector " << j.lba;
  }
  EXPECT_GT(writes, 20);
  // Each write said once: no batch repeats another.
  EXPECT_LE(expected.size(), static_cast<size_t>(writes));
}

TEST(WriteOrder, EveryKillFailureAndPowerCutLeavesTheOldOrTheNewLayout) {
  ScopedTempDir dir;
  for (Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    MarkPartitions(&op.before);
    const Outcome done = RunOn(op.before, op.tail, op.keys);
    ASSERT_NE(FakeExit::Kind::kKilled, done.kind);
    Checker checker(op, done.disk, dir);
    // The operation did something: a changed layout, or /MBR's boot code.
    EXPECT_TRUE(checker.oldLayout() != checker.newLayout() ||
                op.before.Read(Chs{0, 0, 1}) != done.disk.Read(Chs{0, 0, 1}));
    checker.Check(done.disk, "the run as it was meant to go");
    for (int k = 1; k <= done.writes; ++k) {
      const Outcome killed = RunOn(op.before, op.tail, op.keys, {k, 0});
      EXPECT_EQ(FakeExit::Kind::kKilled, killed.kind) << "killed before write " << k;
      checker.Check(killed.disk, "killed before write " + std::to_string(k));
      const Outcome failed = RunOn(op.before, op.tail, op.keys, {0, k});
      EXPECT_NE(FakeExit::Kind::kKilled, failed.kind);
      checker.Check(failed.disk, "writes failing from write " + std::to_string(k) + " on");
    }
    CheckPowerCuts(op.before, done.journal, checker);
    std::printf("[ %-38s ] %2d writes, %4d states, %2d shown to sfdisk\n", op.name, done.writes,
                checker.states(), checker.sfdiskRuns());
  }
}

}  // namespace
}  // namespace quelm
