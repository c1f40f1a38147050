// The read-only runs of --json and --check: the disks, opened for reading
// only, are surveyed and the report or the findings go to standard output
// in place of the program's own run.
#ifndef QUELM_HOST_REPORT_REPORT_MODE_H_
#define QUELM_HOST_REPORT_REPORT_MODE_H_

#include <string>

#include "host/cli/host_options.h"
#include "host/machine/host_disks.h"
#include "host/report/disk_check.h"

namespace quelm {

// The exit code: 0; with --check 1 when an error or a warning was found;
// 74 when standard output cannot take the text.
int RunReportMode(const HostOptions& options, HostDisks& disks);

// One finding as the text line --check prints (without the line break).
std::string FindingLine(const Finding& finding, const std::string& path);

}  // namespace quelm

#endif  // QUELM_HOST_REPORT_REPORT_MODE_H_
