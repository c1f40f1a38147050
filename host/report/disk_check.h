// What keeps the surveyed disks from booting DOS, or from being changed
// with QUELM: one finding per problem, each a severity, the disk, the entry
// it concerns and one sentence. Only reads.
#ifndef QUELM_HOST_REPORT_DISK_CHECK_H_
#define QUELM_HOST_REPORT_DISK_CHECK_H_

#include <string>
#include <vector>

#include "host/report/disk_survey.h"

namespace quelm {

enum class Severity : uint8_t { kError, kWarning, kNote };

struct Finding {
  Severity severity = Severity::kNote;
  int disk = 0;       // 1 for the first disk
  std::string entry;  // "disk", "master boot record", "slot 2", "logical drive 1", "sector 1"
  std::string code;   // a stable name for scripts, such as "chs-mismatch"
  std::string message;
  // The one step that fixes it, where there is one: a quelm option or a
  // command line of another tool. Empty: none.
  std::string fix;
};

// Every finding, disk by disk in order.
std::vector<Finding> CheckDisks(const DiskSurvey& survey);

// "error", "warning" or "note".
const char* SeverityName(Severity severity);

// True when some finding is an error or a warning: the check then fails.
bool HasErrorOrWarning(const std::vector<Finding>& findings);

}  // namespace quelm

#endif  // QUELM_HOST_REPORT_DISK_CHECK_H_
