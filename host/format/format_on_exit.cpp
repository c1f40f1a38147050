/*
 * Puts a formatting step in front of both ends of a run. FormatAtEnd stores a program and its
 * settings; Exit and JumpToReset then format the volumes that program's model lists as made, and
 * go on to the base class only when FormatNow reports no problem. Disks refused during the run are
 * collected on the way and left out.
 */
#include "host/format/format_on_exit.h"

#include <cstdio>

namespace quelm {

void FormattingHostPlatform::FormatAtEnd(Program* program, FormatSettings settings) {
  program_ = program;
  settings_ = std::move(settings);
}

bool FormattingHostPlatform::FormatNow(const DiskModel& model, const FormatSettings& settings,
                                       const HostEnding* ending) {
  std::vector<FormatTarget> targets = NewDosVolumes(model);
  std::erase_if(targets, [this](const FormatTarget& t) {
    return std::find(refusedDisks_.begin(), refusedDisks_.end(), t.disk) != refusedDisks_.end();
  });
  if (targets.empty()) return true;
  // Comes after the empty check, so a run with nothing to format leaves the terminal to the ending
  // that follows.
  if (finish_ && ending != nullptr) finish_(*ending);
  std::vector<std::string> problems;
  const bool ok = FormatVolumes(targets, settings, *this, *tables_, &problems);
  for (const std::string& p : problems) std::fprintf(stderr, "quelm: %s\n", p.c_str());
  std::fflush(stderr);
  return ok;
}

void FormattingHostPlatform::RefuseChange(uint8_t disk, const char* reason) {
  refusedDisks_.push_back(disk);
  HostPlatform::RefuseChange(disk, reason);
}

void FormattingHostPlatform::Exit(uint8_t code) {
  Program* program = program_;
  // Cleared before formatting, so that an end reached again from inside it does not format twice.
  program_ = nullptr;
  const HostEnding ending = HostEnding::kNormal;
  if (program != nullptr && !FormatNow(program->model, settings_, &ending))
    EndProcess(kExitIoError, ending);
  HostPlatform::Exit(code);
}

void FormattingHostPlatform::JumpToReset() {
  Program* program = program_;
  program_ = nullptr;
  const HostEnding ending = HostEnding::kReset;
  if (program != nullptr && !FormatNow(program->model, settings_, &ending))
    EndProcess(kExitIoError, ending);
  HostPlatform::JumpToReset();
}

}  // namespace quelm
