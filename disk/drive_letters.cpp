/*
 * Goes over the disks three times and has the steps object give out the letters. The first pass
 * keeps each disk's slots and chosen slot, so the last can skip that slot without asking again.
 */
#include "disk/drive_letters.h"

#include <vector>

#include "formats/boot_record.h"

namespace quelm {

namespace {

bool IsActiveSlot(const LetterSlot& s) { return s.bootIndicator == kBootIndicatorActive; }

// The first DOS slot, unless a later one is active; -1 for none.
int FirstLetterSlot(const LetterSlots& slots) {
  int chosen = -1;
  for (int slot = 0; slot < kPrimarySlots; ++slot) {
    if (!IsDosSystemId(slots[slot].systemId)) continue;
    // An active slot replaces only an inactive choice: with DOS slots 0 inactive, 2 and 3 active,
    // the result is 2.
    if (chosen < 0 || (IsActiveSlot(slots[slot]) && !IsActiveSlot(slots[chosen]))) chosen = slot;
  }
  return chosen;
}

}  // namespace

char HandOutDriveLetter(char* next) {
  // Once Z is given the counter stays one past it, so later calls return a blank too.
  if (*next > 'Z') return ' ';
  return (*next)++;
}

bool WalkDriveLetters(int diskCount, char* next, DriveLetterSteps& steps) {
  *next = kFirstDriveLetter;
  std::vector<LetterSlots> slots(static_cast<size_t>(diskCount));
  std::vector<int> first(static_cast<size_t>(diskCount), -1);
  for (int disk = 0; disk < diskCount; ++disk) {
    // Partitions of earlier disks already have their letters when this ends the walk.
    if (!steps.PrimarySlots(disk, &slots[disk])) return false;
    first[disk] = FirstLetterSlot(slots[disk]);
    if (first[disk] >= 0) steps.LetterPartition(disk, first[disk]);
  }
  for (int disk = 0; disk < diskCount; ++disk) steps.LetterLogicalDrives(disk);
  for (int disk = 0; disk < diskCount; ++disk) {
    for (bool active : {true, false}) {
      for (int slot = 0; slot < kPrimarySlots; ++slot) {
        const LetterSlot& s = slots[disk][slot];
        if (slot == first[disk] || !IsDosSystemId(s.systemId) || IsActiveSlot(s) != active)
          continue;
        steps.LetterPartition(disk, slot);
      }
    }
  }
  return true;
}

}  // namespace quelm
