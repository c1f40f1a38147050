#include "host/safety/restore.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "disk/disk_access.h"
#include "host/machine/host_disks.h"
#include "host/machine/table_chain.h"
#include "host/safety/backup_file.h"
#include "host/safety/dry_run_report.h"
#include "host/safety/safety_net.h"

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;
constexpr uint8_t kDefaultBootDrive = 3;

using Key = std::pair<int, uint64_t>;

// One sector the run wrote: the bytes it had before the run's first write
// there, and every content the run may have left (a run cut short may have
// stopped before any of its writes to it).
struct SavedSector {
  Sector target{};
  std::vector<Sector> leftByRun;
  size_t firstRecord = 0;
};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

int Refuse(const HostError& error) {
  std::fprintf(stderr, "quelm: %s\n", error.message.c_str());
  return error.exitCode;
}

std::string DiskName(const HostDisks& disks, int disk) {
  return "disk " + std::to_string(disk + 1) + " (" +
         Quoted(disks.disks()[static_cast<size_t>(disk)].path) + ")";
}

std::map<Key, SavedSector> GroupByPlace(const Backup& backup) {
  std::map<Key, SavedSector> saved;
  for (size_t k = 0; k < backup.records.size(); ++k) {
    const BackupRecord& r = backup.records[k];
    const Key key{static_cast<int>(r.disk), r.lba};
    auto [it, fresh] = saved.try_emplace(key);
    if (fresh) {
      it->second.target = r.before;
      it->second.firstRecord = k;
    }
    it->second.leftByRun.push_back(r.after);
  }
  return saved;
}

bool Holds(const std::vector<Sector>& allowed, const Sector& now) {
  return std::find(allowed.begin(), allowed.end(), now) != allowed.end();
}

struct Check {
  int exitCode = 0;
  std::vector<std::string> problems;  // one sentence each, the first for each disk
};

// Whether disk `disk` is the one backed up and still as the run left it.
// Sector 0 is its identity: it must hold what it held at the start of the
// run or what the run wrote there.
void CheckDisk(SafetyNet& net, const Backup& backup, int disk,
               const std::map<Key, SavedSector>& saved, Check* check) {
  const BackupDisk& b = backup.disks[static_cast<size_t>(disk)];
  const std::string name = DiskName(net.disks(), disk);
  std::vector<std::pair<uint64_t, std::vector<Sector>>> places{{0, {b.firstSector}}};
  for (const auto& [key, s] : saved) {
    if (key.first != disk) continue;
    std::vector<Sector> allowed = s.leftByRun;
    allowed.push_back(key.second == 0 ? b.firstSector : s.target);
    if (key.second == 0)
      places[0].second = allowed;
    else
      places.emplace_back(key.second, allowed);
  }
  for (const auto& [lba, allowed] : places) {
    Sector now{};
    if (!net.ReadLba(disk, lba, now.data())) {
      check->problems.push_back(name + ": " + SectorPlace(net, disk, lba) + " cannot be read.");
      check->exitCode = kExitIoError;
      return;
    }
    if (Holds(allowed, now)) continue;
    const bool written = saved.count({disk, lba}) != 0;
    check->problems.push_back(
        name + " has changed since the backup: " + SectorPlace(net, disk, lba) +
        (written ? " holds neither what the run wrote there nor what it held before."
                 : " is not what it was when the backup was made."));
    check->exitCode = std::max(check->exitCode, kExitDataError);
    return;
  }
}

// The table writer's order, for the tables being put back, so that a kill
// or a power cut in the middle leaves tables that hold together: first the
// sectors no table of either layout points at (track-test sectors, data
// that was under them), while the tables on the disk stay as they are; then
// the chain being restored, from its end towards its start (each record
// before the one that links to it), then the master boot record; last the
// records only the run made, which nothing reaches any more by then.
std::vector<uint64_t> RestoreOrder(SafetyNet& net, int disk,
                                   const std::map<Key, SavedSector>& saved) {
  const SectorSource now = [&](uint64_t lba, Sector* out) {
    return net.ReadLba(disk, lba, out->data());
  };
  const SectorSource restored = [&](uint64_t lba, Sector* out) {
    const auto it = saved.find({disk, lba});
    if (it == saved.end()) return now(lba, out);
    *out = it->second.target;
    return true;
  };
  std::set<uint64_t> current;
  for (const ChainRecord& r : WalkChain(now)) current.insert(r.lba);
  const std::vector<ChainRecord> chain = WalkChain(restored);
  std::set<uint64_t> kept;
  for (const ChainRecord& r : chain) kept.insert(r.lba);

  std::vector<uint64_t> order;
  std::set<uint64_t> placed;
  const auto place = [&](uint64_t lba) {
    if (saved.count({disk, lba}) != 0 && placed.insert(lba).second) order.push_back(lba);
  };
  for (const auto& entry : saved) {
    const uint64_t lba = entry.first.second;
    if (entry.first.first == disk && lba != 0 && !current.count(lba) && !kept.count(lba))
      place(lba);
  }
  for (auto r = chain.rbegin(); r != chain.rend(); ++r) place(r->lba);
  place(0);
  for (const auto& entry : saved)
    if (entry.first.first == disk) place(entry.first.second);
  return order;
}

DiskRegisters AddressOf(const HostDisk& d, int disk, uint64_t lba) {
  const ChsAddress chs = ChsOfSector(lba, d.geometry.heads, d.geometry.sectorsPerTrack);
  return PackDiskRegisters(static_cast<uint16_t>(chs.cylinder), chs.head, chs.sector,
                           static_cast<uint8_t>(kFirstFixedDisk + disk));
}

// What a restore prints: a summary line for each disk, then (with
// --verbose) one line for each sector put back.
struct RestoreReport {
  std::vector<std::string> summary;
  std::vector<std::string> sectors;
};

// Writes one disk's saved sectors back; false (with the message printed)
// when a write or a barrier failed.
bool RestoreDisk(SafetyNet& net, const Backup& backup, int disk,
                 const std::map<Key, SavedSector>& saved, RestoreReport* report) {
  const HostDisk& d = net.disks().disks()[static_cast<size_t>(disk)];
  const std::string verb = net.dryRun() ? "would be restored" : "restored";
  int restored = 0;
  SectorCounts counts;
  const std::vector<uint64_t> order = RestoreOrder(net, disk, saved);
  // Each sector is counted by what the run left there, which is what is
  // undone; named before the first write, while the run's tables still
  // reach their records.
  std::map<uint64_t, SectorKind> kinds;
  SectorDescriber describer(net);
  for (const uint64_t lba : order) kinds[lba] = KindOfDescription(describer.Describe(disk, lba));
  // A backup of the restore saves all it overwrites in one go.
  std::vector<ExpectedWrite> expected;
  const uint64_t reach =
      static_cast<uint64_t>(d.geometry.cylinders) * d.geometry.heads * d.geometry.sectorsPerTrack;
  for (const uint64_t lba : order)
    if (lba < reach)
      expected.push_back({AddressOf(d, disk, lba), saved.at({disk, lba}).target.data()});
  net.ExpectWrites(expected);
  for (const uint64_t lba : order) {
    const SavedSector& s = saved.at({disk, lba});
    Sector now{};
    if (net.ReadLba(disk, lba, now.data()) && now == s.target) continue;
    Sector bytes = s.target;
    const DiskRegisters at = AddressOf(d, disk, lba);
    counts.Add(kinds[lba]);
    // By its number: a sector saved may lie past the BIOS geometry (the
    // backup GPT header a --wipe cleared, at the disk's very end).
    if (!net.WriteLba(disk, lba, bytes.data()) || !net.FlushDrive(at.dl)) {
      const std::string why = net.stopMessage().empty()
                                  ? SectorName(net, disk, lba) + " (" + Quoted(d.path) +
                                        ") could not be written; run the restore again."
                                  : net.stopMessage();
      std::fprintf(stderr, "quelm: %s\n", why.c_str());
      return false;
    }
    ++restored;
    report->sectors.push_back(SectorName(net, disk, lba) + ": " + verb + " from block " +
                              std::to_string(BeforeBlockOf(backup, s.firstRecord)) +
                              " of the backup");
  }
  const bool anySaved = std::any_of(
      saved.begin(), saved.end(), [disk](const auto& entry) { return entry.first.first == disk; });
  const std::string name = "disk " + std::to_string(disk + 1) + " (" + Quoted(d.path) + "): ";
  if (!anySaved && backup.mayBeMissingTo > backup.mayBeMissingFrom) {
    report->summary.push_back(name + "no whole record of the backup names this disk");
  } else if (!anySaved) {
    report->summary.push_back(name + "the run wrote nothing here");
  } else if (restored == 0) {
    report->summary.push_back(name +
                              "every saved sector already holds its bytes from before the run");
  } else {
    report->summary.push_back(name + counts.Text(verb, verb));
  }
  return true;
}

// The disks to restore; with `geometry`, each in the geometry the run saw
// them in, so that every sector it wrote can be addressed again; without,
// opened only to be looked at.
std::vector<DiskSpec> SpecsFor(const HostOptions& options, const Backup& backup, bool geometry) {
  std::vector<DiskSpec> specs;
  for (size_t i = 0; i < backup.disks.size(); ++i) {
    DiskSpec spec;
    spec.path = options.disks.empty() ? backup.disks[i].path : options.disks[i].path;
    spec.geometryGiven = geometry;
    spec.geometry = backup.disks[i].geometry;
    spec.readOnly = !geometry;  // only looked at
    specs.push_back(spec);
  }
  return specs;
}

// A disk of another size is another disk. Looked at before the disks are
// opened in the run's geometry, which a smaller one could not take.
bool CheckSizes(const HostOptions& options, const Backup& backup, Check* check, HostError* error) {
  HostDisks disks;
  if (!disks.Open(SpecsFor(options, backup, false), error)) return false;
  for (int i = 0; i < disks.DiskCount(); ++i) {
    const uint64_t saved = backup.disks[static_cast<size_t>(i)].sectors;
    if (disks.SectorCount(i) == saved) continue;
    check->problems.push_back(DiskName(disks, i) + " is not the disk backed up: it has " +
                              std::to_string(disks.SectorCount(i)) +
                              " sectors, the one backed up had " + std::to_string(saved) + ".");
    check->exitCode = kExitDataError;
  }
  return true;
}

// Records that may be missing: a damaged copy of the commit block with
// bytes after the last whole record, a record the commit names that is not
// whole. A damaged copy alone loses nothing and is only said.
void CheckRecords(const Backup& backup, const std::string& path, Check* check) {
  if (backup.mayBeMissingTo > backup.mayBeMissingFrom) {
    check->problems.push_back(backup.mayBeMissingWhy);
    check->exitCode = kExitDataError;
  } else if (backup.commitDamaged) {
    std::fprintf(stderr,
                 "quelm: the backup %s has a damaged copy of its commit block; all %zu records "
                 "it holds are whole and are used.\n",
                 Quoted(path).c_str(), backup.records.size());
  }
}

void PrintProblems(const Check& check) {
  for (const std::string& p : check.problems) std::fprintf(stderr, "quelm: %s\n", p.c_str());
}

}  // namespace

int RunRestore(const HostOptions& options) {
  Backup backup;
  HostError error;
  if (!ReadBackup(options.restorePath, &backup, &error)) return Refuse(error);
  if (!options.disks.empty() && options.disks.size() != backup.disks.size()) {
    return Refuse({kExitUsage, "the backup " + Quoted(options.restorePath) + " holds " +
                                   std::to_string(backup.disks.size()) +
                                   " disks: give a --disk for each, in order, or none."});
  }
  Check sizes;
  CheckRecords(backup, options.restorePath, &sizes);
  if (!CheckSizes(options, backup, &sizes, &error)) return Refuse(error);
  PrintProblems(sizes);
  if (!sizes.problems.empty() && !options.force) {
    std::fputs("quelm: nothing was restored; --force puts the saved sectors back anyway.\n",
               stderr);
    return sizes.exitCode;
  }
  HostDisks disks;
  if (!disks.Open(SpecsFor(options, backup, true), &error)) return Refuse(error);
  SafetyNet net(disks, options.dryRun);
  const std::map<Key, SavedSector> saved = GroupByPlace(backup);
  Check check;
  for (int i = 0; i < disks.DiskCount(); ++i) CheckDisk(net, backup, i, saved, &check);
  PrintProblems(check);
  if (!check.problems.empty() && !options.force) {
    std::fputs("quelm: nothing was restored; --force puts the saved sectors back anyway.\n",
               stderr);
    return check.exitCode;
  }
  if (!sizes.problems.empty() || !check.problems.empty())
    std::fputs("quelm: --force: the saved sectors are put back all the same.\n", stderr);
  if (!options.backupPath.empty() && !net.StartBackup(options.backupPath, &error))
    return Refuse(error);
  bool ok = true;
  RestoreReport report;
  for (int i = 0; i < disks.DiskCount() && ok; ++i)
    ok = RestoreDisk(net, backup, i, saved, &report);
  for (const std::string& line : report.summary) std::printf("%s\n", line.c_str());
  if (options.verbose)
    for (const std::string& line : report.sectors) std::printf("%s\n", line.c_str());
  std::vector<std::string> problems;
  if (!disks.FlushWritten(&problems)) ok = false;
  for (const std::string& p : problems) std::fprintf(stderr, "quelm: %s\n", p.c_str());
  if (ok && options.dryRun) {
    std::puts("dry run: nothing was written; the tables as /STATUS would then show them:");
    PrintStatusThrough(net, kDefaultBootDrive);
  }
  std::fflush(nullptr);
  return ok ? 0 : kExitIoError;
}

}  // namespace quelm
