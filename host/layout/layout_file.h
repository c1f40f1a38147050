// The layout file: a small text format, one step a line, that says which
// partitions and logical drives to make on which disks. Comments start with
// "#"; blank lines are allowed; words are not case-sensitive.
//
//   disk N                      the steps below work on fixed disk N (1-8)
//   clear                       (right after disk N) start it from an empty table
//   primary SIZE [active] [at C] [slot N]
//   extended SIZE [at C] [slot N]
//   logical SIZE [at C]
//
// SIZE is Mbytes (200), a percent (30%: of the disk, or of the extended
// partition for a logical drive), whole cylinders (150cyl) or max.
#ifndef QUELM_HOST_LAYOUT_LAYOUT_FILE_H_
#define QUELM_HOST_LAYOUT_LAYOUT_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace quelm {

enum class LayoutStepKind : uint8_t { kPrimary, kExtended, kLogical };
enum class LayoutSizeUnit : uint8_t { kMbytes, kPercent, kCylinders, kMax };

struct LayoutSize {
  LayoutSizeUnit unit = LayoutSizeUnit::kMax;
  uint32_t value = 0;  // not used for kMax
};

constexpr uint8_t kAnySlot = 0xFF;

struct LayoutStep {
  int line = 0;       // 1-based line of the file
  uint8_t disk = 0;   // disk index: 0 for disk 1
  LayoutStepKind kind = LayoutStepKind::kPrimary;
  LayoutSize size;
  bool active = false;
  bool atGiven = false;
  uint16_t atCylinder = 0;  // the first cylinder, when atGiven
  uint8_t slot = kAnySlot;  // table slot 0-3, or the first empty one
};

struct LayoutDiskLine {
  int line = 0;
  uint8_t disk = 0;   // disk index
  int clearLine = 0;  // the line of its "clear", 0 when it has none
};

struct Layout {
  std::vector<LayoutDiskLine> disks;  // in file order
  std::vector<LayoutStep> steps;      // in file order
};

// A line of the file and why it cannot be used; line 0 is the file as a
// whole.
struct LayoutError {
  int line = 0;
  std::string reason;
};

// False with `error` at the first line that is not a step of the format.
bool ParseLayout(const std::string& text, Layout* layout, LayoutError* error);

// The text of `path` ("-" for standard input); false with one sentence in
// `error` when it cannot be read.
bool ReadLayoutText(const std::string& path, std::string* text, std::string* error);

// How the file is named in messages: its path, or "standard input".
std::string LayoutSourceName(const std::string& path);

// One step as a line of the format, without a line end.
std::string LayoutStepText(const LayoutStep& step);

}  // namespace quelm

#endif  // QUELM_HOST_LAYOUT_LAYOUT_FILE_H_
