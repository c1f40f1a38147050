// The layout of the disks as read, in the layout file's format with sizes in
// whole cylinders: applied to blank disks of the same geometry it makes the
// same tables. Each line is checked by working it out on a blank copy of its
// disk; what the format cannot make (another tool's entries, say) is left
// out as a comment and named as a problem.
#ifndef QUELM_HOST_LAYOUT_LAYOUT_DUMP_H_
#define QUELM_HOST_LAYOUT_LAYOUT_DUMP_H_

#include <string>
#include <vector>

#include "state/program.h"

namespace quelm {

struct LayoutDump {
  std::string text;                   // the layout, lines ending in "\n"
  std::vector<std::string> problems;  // one sentence per entry left out
};

// `p` holds the disks as read; `scratch` is a program over a platform whose
// writes go nowhere (the track test of the check writes through it) and
// whose verifies may answer from the model: a blank copy has every track
// the test may write.
LayoutDump DumpLayout(Program& p, Program& scratch);

}  // namespace quelm

#endif  // QUELM_HOST_LAYOUT_LAYOUT_DUMP_H_
