// The host platform of a run with --format: at the program's ordinary exit
// and at its restart (never when it stops on a broken invariant, a key
// script that ran out or a signal) it formats the DOS partitions and logical
// drives the run made and whose tables are on the disks, then ends the
// process as the host platform does.
#ifndef QUELM_HOST_FORMAT_FORMAT_ON_EXIT_H_
#define QUELM_HOST_FORMAT_FORMAT_ON_EXIT_H_

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/format/fat_format.h"
#include "host/machine/host_platform.h"
#include "state/program.h"

namespace quelm {

class FormattingHostPlatform : public HostPlatform {
 public:
  FormattingHostPlatform(HostDisks& disks, HostDosDrives& drives, VideoBios& video,
                         DosKeyboard& keyboard, HostConsoleHooks hooks, HostDosSettings settings)
      : HostPlatform(disks, drives, video, keyboard, hooks, std::move(settings)),
        tables_(&disks),
        finish_(hooks.finish) {}

  // From now on the ends named above format what `program` made.
  void FormatAtEnd(Program* program, FormatSettings settings);
  // The ends no longer format (the run formatted by itself).
  void StopFormatting() { program_ = nullptr; }
  // Where the tables are read back before formatting: the disks, or the
  // layer between them and the program (a dry run's tables are only there).
  void SetTableReader(LbaReader& reader) { tables_ = &reader; }

  // Formats what `model` made. With `ending`, the terminal is given back
  // first (the console finished that way), so that nothing the formatting
  // prints mixes with the screen. Problems go to standard error; false when
  // there were any.
  bool FormatNow(const DiskModel& model, const FormatSettings& settings,
                 const HostEnding* ending);

  [[noreturn]] void Exit(uint8_t code) override;
  [[noreturn]] void JumpToReset() override;
  // A disk whose change was refused is not formatted either; the refusal
  // already says it was not changed.
  void RefuseChange(uint8_t disk, const char* reason) override;

 private:
  LbaReader* tables_;
  std::function<void(HostEnding)> finish_;
  Program* program_ = nullptr;
  FormatSettings settings_;
  std::vector<uint8_t> refusedDisks_;
};

}  // namespace quelm

#endif  // QUELM_HOST_FORMAT_FORMAT_ON_EXIT_H_
