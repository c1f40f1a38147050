// Shared rig of the report tests: fixtures built by shell scripts that run
// the real tools (and the real binary as $Q) in a temporary directory, and
// the real binary's JSON parsed back.
#ifndef QUELM_TESTS_HOST_REPORT_SUPPORT_H_
#define QUELM_TESTS_HOST_REPORT_SUPPORT_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/test_support.h"

namespace quelm {

// Runs `script` with `set -e` in `dir`, $Q naming the program under test.
inline CommandResult InDirectory(const std::filesystem::path& dir, const std::string& script) {
  return RunCommand("cd " + ShellQuoted(dir.string()) + " && Q=" + ShellQuoted(QUELM_BINARY) +
                    " && set -e && " + script);
}

// The JSON document a command printed; a parse failure fails the test.
inline nlohmann::ordered_json ParsedJson(const CommandResult& r) {
  const size_t start = r.out.find('{');  // sfdisk may print a note before it
  EXPECT_NE(std::string::npos, start) << r.out << r.err;
  if (start == std::string::npos) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(r.out.substr(start), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out;
  return j;
}

}  // namespace quelm

#endif  // QUELM_TESTS_HOST_REPORT_SUPPORT_H_
