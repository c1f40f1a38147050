// What a run with the safety net prints at its end: why it stopped, if a
// backup could not be written; and after a dry run, the sectors a real run
// would have changed and the tables as the status report would then show
// them.
#ifndef QUELM_HOST_SAFETY_DRY_RUN_REPORT_H_
#define QUELM_HOST_SAFETY_DRY_RUN_REPORT_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/safety/safety_net.h"

namespace quelm {

// What the sector is now, by the tables the disk now holds: "master boot
// record", "extended boot record of drive E:", "link-only record", "test
// sector", "boot sector of drive C:", "file system sector of drive C:".
std::string DescribeSector(SafetyNet& net, int disk, uint64_t lba);

// The same for many sectors: each disk's chain and the drive letters are
// read once, for disks that do not change while it is asked.
class SectorDescriber {
 public:
  explicit SectorDescriber(SafetyNet& net);
  ~SectorDescriber();
  std::string Describe(int disk, uint64_t lba);

 private:
  struct Tables;
  SafetyNet& net_;
  std::unique_ptr<Tables> tables_;
};

// What a summary counts a sector as, by DescribeSector's words.
enum class SectorKind : uint8_t { kTable, kTest, kFileSystem, kOther };
SectorKind KindOfDescription(const std::string& description);

// The sectors of one disk by kind, for the summary line of a dry run or a
// restore: "2 tables changed, 8 test sectors written".
struct SectorCounts {
  int tables = 0;
  int tests = 0;
  int fileSystem = 0;
  int other = 0;
  void Add(SectorKind kind);
  bool empty() const { return tables + tests + fileSystem + other == 0; }
  // `tableVerb` follows the tables, `sectorVerb` every other kind.
  std::string Text(const std::string& tableVerb, const std::string& sectorVerb) const;
};

// "sector 17408 (C/H/S 256/0/1)", in the disk's geometry; SectorName puts
// "disk 1 " in front.
std::string SectorPlace(SafetyNet& net, int disk, uint64_t lba);
std::string SectorName(SafetyNet& net, int disk, uint64_t lba);

// The status report of the disks as `net` shows them, on standard output,
// made in a child process so that nothing of the run's own state changes.
void PrintStatusThrough(SafetyNet& net, uint8_t bootDriveNumber);

// Called once the console has given the terminal back, before the process
// ends: the stop message on standard error; for a dry run the report on
// standard output, and the images `create` made for it removed again.
// One line per disk: `disk 1 ("a.img"): 2 tables changed, 8 test sectors
// written`, or `nothing changed`; the sectors' descriptions, in the order of
// net.Changes(), in `descriptions` when it is not null.
std::vector<std::string> ChangeSummary(SafetyNet& net, std::vector<std::string>* descriptions);
// The same for changes already taken from the net.
std::vector<std::string> ChangeSummary(SafetyNet& net, const std::vector<ChangedSector>& changes,
                                       std::vector<std::string>* descriptions);

// A dry run's report is a summary, one line a disk; `listSectors`
// (--verbose) adds every sector after it.
void FinishSafetyNetRun(SafetyNet& net, uint8_t bootDriveNumber, bool listSectors);

}  // namespace quelm

#endif  // QUELM_HOST_SAFETY_DRY_RUN_REPORT_H_
