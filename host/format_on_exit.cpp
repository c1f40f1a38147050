/*
 * Formats a program's new volumes before the process ends or restarts. FormatAtEnd has to come
 * first: without a stored program, both ends go straight to the base class. A failed format
 * replaces the requested ending with kExitIoError.
 */
#include "host/format_on_exit.h"

#include <cstdio>

namespace quelm {

void FormattingHostPlatform::FormatAtEnd(Program* program, FormatSettings settings) {
  program_ = program;
  settings_ = std::move(settings);
}

bool FormattingHostPlatform::FormatNow(const DiskModel& model, const FormatSettings& settings,
                                       HostEnding ending) {
  const std::vector<FormatTarget> targets = NewDosVolumes(model);
  if (targets.empty()) return true;
  // Has to run before the problems are printed below, and is skipped when there is nothing to
  // format.
  if (finish_) finish_(ending);
  std::vector<std::string> problems;
  const bool ok = FormatVolumes(targets, settings, *this, disks_, &problems);
  for (const std::string& p : problems) std::fprintf(stderr, "quelm: %s\n", p.c_str());
  std::fflush(stderr);
  return ok;
}

void FormattingHostPlatform::Exit(uint8_t code) {
  Program* program = program_;
  // Taken out of the member first, so the formatting is tried once at most, even if it fails.
  program_ = nullptr;
  if (program != nullptr && !FormatNow(program->model, settings_, HostEnding::kNormal))
    EndProcess(kExitIoError, HostEnding::kNormal);
  HostPlatform::Exit(code);
}

void FormattingHostPlatform::JumpToReset() {
  Program* program = program_;
  program_ = nullptr;
  if (program != nullptr && !FormatNow(program->model, settings_, HostEnding::kReset))
    EndProcess(kExitIoError, HostEnding::kReset);
  HostPlatform::JumpToReset();
}

}  // namespace quelm
