// Works the steps of a layout out on a program's disk model with the rules
// of the create screens: the same free area (the largest one, its start
// moved past tracks that fail the track test, a DOS partition or drive cut
// to 2048 Mbytes), the same cylinders for a size typed in Mbytes or percent,
// the same placement and system ids, and the same refusals. Nothing is
// written here; the track test writes through the program's platform.
#ifndef QUELM_HOST_LAYOUT_LAYOUT_STEPS_H_
#define QUELM_HOST_LAYOUT_LAYOUT_STEPS_H_

#include <string>

#include "host/layout/layout_file.h"
#include "state/program.h"

namespace quelm {

// Makes `step` on disk step.disk (which becomes currentDisk). False with
// one sentence in `reason` when the screens would refuse it; the model is
// then unchanged.
bool ApplyLayoutStep(Program& p, const LayoutStep& step, std::string* reason);

// Empties the table of disk index `disk` in the model, as deleting every
// logical drive, then every partition in the screens would: each entry is
// marked changed. False with a reason, the model unchanged, on a disk that
// takes no steps (missing, unreadable, protected).
bool ClearLayoutDisk(Program& p, uint8_t disk, std::string* reason);

// The first cylinder the rules would give `step` on its disk as it stands
// (without `at`), running the track test as the step would; false with a
// reason when the step has no free area.
bool RulesStartCylinder(Program& p, const LayoutStep& step, uint16_t* cylinder,
                        std::string* reason);

}  // namespace quelm

#endif  // QUELM_HOST_LAYOUT_LAYOUT_STEPS_H_
