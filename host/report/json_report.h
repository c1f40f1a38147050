// The report of --json: one JSON document with every surveyed disk as the
// program reads it, and the findings of --check when they are given. The
// field names are documented in the README and stay the same from version
// to version; numbers are JSON numbers, text read from a disk is decoded
// from code page 437.
#ifndef QUELM_HOST_REPORT_JSON_REPORT_H_
#define QUELM_HOST_REPORT_JSON_REPORT_H_

#include <string>
#include <vector>

#include "host/report/disk_check.h"
#include "host/report/disk_survey.h"

namespace quelm {

// The document as text, ending in a line break. `findings` may be null.
std::string JsonReport(const DiskSurvey& survey, const std::vector<Finding>* findings);

}  // namespace quelm

#endif  // QUELM_HOST_REPORT_JSON_REPORT_H_
