#include "menus/main_menu.h"

#include "menus/create_partition.h"
#include "menus/delete_partition.h"
#include "menus/disk_status.h"
#include "menus/display_partitions.h"
#include "menus/menu_support.h"
#include "menus/set_active.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/partition_maker.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

struct MenuChoice {
  char key;
  ScreenOutcome (*action)(Program&);
};

// A screen that always goes back to the menu.
template <void (*screen)(Program&)>
ScreenOutcome GoOn(Program& p) {
  return GoOnAfter(screen, p);
}

// Choice 5 is offered only when there is another disk to change to.
constexpr MenuChoice kMainChoices[] = {
    {'1', CreateMenu},           {'2', GoOn<SetActivePartition>},
    {'3', GoOn<DeleteMenu>},     {'4', GoOn<DisplayPartitionInformation>},
    {'5', GoOn<ShowDiskStatus>},
};
constexpr uint8_t kChoicesOneDisk = 4;
constexpr uint8_t kChoicesMoreDisks = 5;

bool AnyDiskUsable(const Program& p) {
  for (int d = 0; d < p.model.diskCount; ++d)
    if (p.model.disks[d].diskUsable) return true;
  return false;
}

// Only the first disk that could not be read is named.
void ReportUnusableDisk(Program& p) {
  for (int d = 0; d < p.model.diskCount; ++d) {
    if (p.model.disks[d].diskUsable) continue;
    InsertChar(p, 0, static_cast<char>('1' + d));
    DrawScreenMessage(p, screen_id::kUnableToAccess);
    return;
  }
}

bool NeedsActiveWarning(Program& p) {
  return p.model.currentDisk == 0 && CountUsedSlots(p) > 0 && !HasActivePartition(p);
}

uint8_t DrawMenu(Program& p) {
  DrawScreenMessage(p, screen_id::kMainOptions);
  DrawScreenMessage(p, screen_id::kChooseOne);
  DrawScreenMessage(p, screen_id::kEnterChoice);
  DrawCurrentDiskLine(p);
  if (NeedsActiveWarning(p)) DrawScreenMessage(p, screen_id::kNoActiveWarning);
  if (p.model.diskCount < 2) return kChoicesOneDisk;
  DrawScreenMessage(p, screen_id::kChangeDiskChoice);
  return kChoicesMoreDisks;
}

ScreenOutcome RunChoice(Program& p, uint8_t choice) {
  for (const MenuChoice& c : kMainChoices)
    if (c.key == choice) return c.action(p);
  InternalError(p);
}

}  // namespace

ScreenOutcome RunMainMenu(Program& p) {
  p.screen.percentEntry = 0;
  p.model.currentDisk = p.model.disks[0].diskUsable ? 0 : 1;
  if (!AnyDiskUsable(p)) {
    // The message must stay readable after the program has ended.
    p.flags.restoreVideoOnExit = 0;
    DrawScreenMessage(p, screen_id::kErrorReadingDisk);
    return ScreenOutcome::kEnd;
  }
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kBanner);
  ReportUnusableDisk(p);
  for (;;) {
    const uint8_t highest = DrawMenu(p);
    // The input mark of "Enter choice:" is the last one drawn.
    const uint8_t choice = ReadChoiceDigit(p, 1, highest, p.screen.inputRow, p.screen.inputColumn);
    if (choice == kEsc) return ScreenOutcome::kEnd;
    const ScreenOutcome outcome = RunChoice(p, choice);
    if (outcome != ScreenOutcome::kGoOn) return outcome;
  }
}

}  // namespace quelm
