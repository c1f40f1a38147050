/*
 * Surveys the disks once, checks that survey when asked to, and sends either the JSON document or
 * the finding lines to standard output. The exit code is settled last. Output that cannot be
 * written, or a sector that could not be read, outranks what the check found.
 */
#include "host/report/report_mode.h"

#include <cstdio>
#include <string>

#include "host/report/disk_check.h"
#include "host/report/disk_survey.h"
#include "host/report/json_report.h"

namespace quelm {

namespace {

bool Print(const std::string& text) {
  // fwrite() may only fill the buffer, so a full disk can first show up in the flush; both results
  // count.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return false;
  return std::fflush(stdout) == 0;
}

std::string FindingLines(const DiskSurvey& survey, const std::vector<Finding>& findings) {
  if (findings.empty()) return "No problems found.\n";
  std::string text;
  for (const Finding& f : findings) {
    // f.disk counts from 1: disk 1 is element 0 of disks().
    text += FindingLine(f, survey.disks()[static_cast<size_t>(f.disk - 1)].path) + "\n";
  }
  return text;
}

}  // namespace

std::string FindingLine(const Finding& f, const std::string& path) {
  // With the entry "disk" a line starts "disk 1 (a.img): "; with "slot 2" it starts "disk 1
  // (a.img), slot 2: ".
  const std::string entry = f.entry == "disk" ? "" : ", " + f.entry;
  return "disk " + std::to_string(f.disk) + " (" + path + ")" + entry + ": " +
         SeverityName(f.severity) + ": " + f.message + (f.fix.empty() ? "" : " Fix: " + f.fix);
}

int RunReportMode(const HostOptions& options, HostDisks& disks) {
  const DiskSurvey survey(disks, options.disks);
  std::vector<Finding> findings;
  if (options.check) findings = CheckDisks(survey);
  // Null tells JsonReport() that no check ran, which an empty list would not.
  const std::string text = options.json ? JsonReport(survey, options.check ? &findings : nullptr)
                                        : FindingLines(survey, findings);
  if (!Print(text)) {
    std::fputs("quelm: the report could not be written to standard output.\n", stderr);
    return kExitIoError;
  }
  // Sectors that could not be read, and tables pointing past their image,
  // are named and end the run with 74, as at the end of every other run.
  std::vector<std::string> problems;
  const bool allRead = disks.FlushWritten(&problems);
  for (const std::string& p : problems) std::fprintf(stderr, "quelm: %s\n", p.c_str());
  if (!allRead) return kExitIoError;
  return options.check && HasErrorOrWarning(findings) ? 1 : 0;
}

}  // namespace quelm
