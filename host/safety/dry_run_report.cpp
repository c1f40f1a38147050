/*
 * Sorts the sectors a run changed into kinds by comparing them with the tables, drive letters and
 * bytes now readable through the safety net, and prints the result. Control comes in at
 * FinishSafetyNetRun, which takes one list of changes, has SectorDescriber put each into words and
 * SectorCounts tally those words by their openings. The status report comes from a forked child
 * that runs the program itself over the same net. The wording of a description is therefore also
 * data: the tally depends on it.
 */
#include "host/safety/dry_run_report.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "control/program_control.h"
#include "host/machine/host_dos_drives.h"
#include "host/machine/host_platform.h"
#include "host/machine/table_chain.h"
#include "host/terminal/host_console.h"
#include "state/program.h"

namespace quelm {

namespace {

// A sector filled with this byte counts as a test sector, provided it is also the first of its
// track.
constexpr uint8_t kTestPattern = 0xF6;

// The returned source holds `net` by reference, so it must not outlive it.
SectorSource SourceOf(SafetyNet& net, int disk) {
  return [&net, disk](uint64_t lba, Sector* out) { return net.ReadLba(disk, lba, out->data()); };
}

// A record without a drive of its own (system id 0) merely links onward. Otherwise the letter is
// found by disk and first sector together, since two disks can have drives starting at the same
// sector number.
std::string DriveRecordName(const HostDosDrives& letters, int disk, const ChainRecord& r) {
  if (r.driveSystemId == 0) return "link-only record";
  for (const HostDosDrive& d : letters.drives()) {
    if (d.disk == disk && d.firstSector == r.driveStart)
      return std::string("extended boot record of drive ") + d.letter + ":";
  }
  return "extended boot record of a non-DOS logical drive";
}

// Runs in the forked child and must not return, or the child would carry on with the parent's
// report. The objects here refer to one another, so they stay on this frame while the program
// runs.
[[noreturn]] void RunStatusChild(SafetyNet& net, uint8_t bootDriveNumber) {
  // The run itself has already said what went wrong.
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // If /dev/null cannot be opened, standard error stays as it was and the report is still made.
  if (null >= 0) dup2(null, 2);
  HostConsole console;
  std::string ignored;
  console.Open({}, &ignored);
  HostDosDrives drives(net);
  HostConsoleHooks hooks{[&console](Presentation p) { console.SetPresentation(p); },
                         [&console](HostEnding e) { console.Finish(e); },
                         &HostConsole::PendingStopSignal};
  HostPlatform platform(net.disks(), drives, console, console, hooks,
                        {" /STATUS", bootDriveNumber, 1, 2});
  // The program's disk access has to go through the net, because a dry run's changes exist there
  // and not on the disks.
  platform.SetDiskLayer(net);
  console.SetQuitHandler(
      [&platform](uint8_t code, HostEnding ending) { platform.ConsoleQuit(code, ending); });
  auto program = std::make_unique<Program>(platform);
  RunProgram(*program);
}

// Adds a plain "s" for every count but 1: 1 gives "1 table changed", 8 gives "8 test sectors
// written".
std::string Counted(int n, const std::string& what, const std::string& verb) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s") + " " + verb;
}

void PrintChanges(SafetyNet& net, bool listSectors) {
  // Taken once and handed on to ChangeSummary, so that descriptions[i] below belongs to
  // changes[i].
  const std::vector<ChangedSector> changes = net.Changes();
  if (changes.empty()) {
    std::puts("dry run: nothing was written; a real run would change no sector.");
    return;
  }
  std::printf("dry run: nothing was written; a real run would change %zu sector%s:\n",
              changes.size(), changes.size() == 1 ? "" : "s");
  std::vector<std::string> descriptions;
  for (const std::string& line : ChangeSummary(net, changes, &descriptions))
    std::printf("%s\n", line.c_str());
  if (!listSectors) return;
  for (size_t i = 0; i < changes.size(); ++i) {
    std::printf("%s: %s\n", SectorName(net, changes[i].disk, changes[i].lba).c_str(),
                descriptions[i].c_str());
  }
}

}  // namespace

// `disk` counts from 0 and must be an open disk. With 4 heads and 17 sectors a track, sector 17408
// is track 1024 exactly, hence cylinder 256, head 0, sector 1.
std::string SectorPlace(SafetyNet& net, int disk, uint64_t lba) {
  const DiskGeometry& g = net.disks().disks()[static_cast<size_t>(disk)].geometry;
  const ChsAddress chs = ChsOfSector(lba, g.heads, g.sectorsPerTrack);
  return "sector " + std::to_string(lba) + " (C/H/S " + std::to_string(chs.cylinder) + "/" +
         std::to_string(chs.head) + "/" + std::to_string(chs.sector) + ")";
}

std::string SectorName(SafetyNet& net, int disk, uint64_t lba) {
  return "disk " + std::to_string(disk + 1) + " " + SectorPlace(net, disk, lba);
}

// What has been read so far: chains by disk number, and the drive letters, null until a
// description needs them. Neither is refreshed, so a describer made before a write may give
// outdated names after it.
struct SectorDescriber::Tables {
  std::map<int, std::vector<ChainRecord>> chains;
  std::unique_ptr<HostDosDrives> letters;
};

SectorDescriber::SectorDescriber(SafetyNet& net) : net_(net), tables_(std::make_unique<Tables>()) {}
// Defined here, where Tables is complete, as the unique_ptr needs that to delete it.
SectorDescriber::~SectorDescriber() = default;

// The first match wins, so the order matters: a table record is named before its bytes are looked
// at, and a test sector inside a drive's area is called a test sector, not a file system sector.
std::string SectorDescriber::Describe(int disk, uint64_t lba) {
  if (lba == 0) return "master boot record";
  auto chain = tables_->chains.find(disk);
  if (chain == tables_->chains.end())
    chain = tables_->chains.emplace(disk, WalkChain(SourceOf(net_, disk))).first;
  const auto letters = [this]() -> const HostDosDrives& {
    if (!tables_->letters) tables_->letters = std::make_unique<HostDosDrives>(net_);
    return *tables_->letters;
  };
  for (const ChainRecord& r : chain->second)
    if (r.lba == lba) return DriveRecordName(letters(), disk, r);
  Sector s{};
  const uint8_t spt = net_.disks().disks()[static_cast<size_t>(disk)].geometry.sectorsPerTrack;
  // With 17 sectors a track, sector 34 can be a test sector and 35 cannot, whatever it holds. The
  // check for 0 must come before the remainder, which would divide by it. A sector that cannot be
  // read falls through to the drives.
  if (net_.ReadLba(disk, lba, s.data()) && spt != 0 && lba % spt == 0 &&
      std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == kTestPattern; }))
    return "test sector";
  // What formatting wrote.
  for (const HostDosDrive& d : letters().drives()) {
    // The lower bound is tested first so that the unsigned subtraction cannot wrap. A drive at
    // sector 63 with 100 sectors covers 63 to 162.
    if (d.disk != disk || lba < d.firstSector || lba - d.firstSector >= d.sectorCount) continue;
    return std::string(lba == d.firstSector ? "boot sector" : "file system sector") + " of drive " +
           d.letter + ":";
  }
  return "sector outside the tables";
}

std::string DescribeSector(SafetyNet& net, int disk, uint64_t lba) {
  return SectorDescriber(net).Describe(disk, lba);
}

void PrintStatusThrough(SafetyNet& net, uint8_t bootDriveNumber) {
  // Text still buffered at the fork would be copied into the child and could be printed twice;
  // flushing also puts it ahead of the child's report.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    std::fprintf(stderr, "quelm: the status report cannot be made: %s.\n", std::strerror(errno));
    return;
  }
  if (child == 0) RunStatusChild(net, bootDriveNumber);
  int status = 0;
  // A signal can interrupt the wait, which is then taken up again. The child's exit status is not
  // looked at.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> ChangeSummary(SafetyNet& net, std::vector<std::string>* descriptions) {
  return ChangeSummary(net, net.Changes(), descriptions);
}

std::vector<std::string> ChangeSummary(SafetyNet& net, const std::vector<ChangedSector>& changes,
                                       std::vector<std::string>* descriptions) {
  std::vector<std::string> said;
  // One entry for each open disk, so a disk without changes still gets its line. Each change's
  // disk number must be an index into it.
  std::vector<SectorCounts> counts(net.disks().disks().size());
  SectorDescriber describer(net);
  for (const ChangedSector& c : changes) {
    said.push_back(describer.Describe(c.disk, c.lba));
    counts[static_cast<size_t>(c.disk)].Add(KindOfDescription(said.back()));
  }
  std::vector<std::string> lines;
  for (size_t disk = 0; disk < counts.size(); ++disk) {
    const std::string text =
        counts[disk].empty() ? "nothing changed" : counts[disk].Text("changed", "written");
    lines.push_back("disk " + std::to_string(disk + 1) + " (\"" + net.disks().disks()[disk].path +
                    "\"): " + text);
  }
  if (descriptions != nullptr) *descriptions = said;
  return lines;
}

// Matches the openings of the strings Describe returns; the two must be changed together, as
// unknown wording is counted as kOther without any error. A drive's boot sector counts as a file
// system sector.
SectorKind KindOfDescription(const std::string& description) {
  const auto starts = [&description](const char* prefix) {
    return description.rfind(prefix, 0) == 0;
  };
  if (starts("master boot record") || starts("extended boot record") || starts("link-only record"))
    return SectorKind::kTable;
  if (starts("test sector")) return SectorKind::kTest;
  if (starts("boot sector") || starts("file system sector")) return SectorKind::kFileSystem;
  return SectorKind::kOther;
}

void SectorCounts::Add(SectorKind kind) {
  switch (kind) {
    case SectorKind::kTable:
      ++tables;
      break;
    case SectorKind::kTest:
      ++tests;
      break;
    case SectorKind::kFileSystem:
      ++fileSystem;
      break;
    case SectorKind::kOther:
      ++other;
      break;
  }
}

// Kinds with a count of 0 are left out, so with nothing counted the text is empty; ChangeSummary
// checks for that first. One table and three file system sectors give "1 table changed, 3 file
// system sectors written" with those verbs.
std::string SectorCounts::Text(const std::string& tableVerb, const std::string& sectorVerb) const {
  std::vector<std::string> parts;
  if (tables) parts.push_back(Counted(tables, "table", tableVerb));
  if (tests) parts.push_back(Counted(tests, "test sector", sectorVerb));
  if (fileSystem) parts.push_back(Counted(fileSystem, "file system sector", sectorVerb));
  if (other) parts.push_back(Counted(other, "other sector", sectorVerb));
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
  return text;
}

// The stop message is printed for real runs too; everything after it is for dry runs.
void FinishSafetyNetRun(SafetyNet& net, uint8_t bootDriveNumber, bool listSectors) {
  if (!net.stopMessage().empty()) std::fprintf(stderr, "quelm: %s\n", net.stopMessage().c_str());
  if (!net.dryRun()) return;
  PrintChanges(net, listSectors);
  std::puts("dry run: the tables as /STATUS would then show them:");
  PrintStatusThrough(net, bootDriveNumber);
  // Done after both reports, which read the disks through the net. Images that existed before the
  // run do not have `created` set and are kept.
  for (const HostDisk& d : net.disks().disks())
    if (d.created) unlink(d.path.c_str());
  std::fflush(nullptr);
}

}  // namespace quelm
