// The order in which DOS hands out the drive letters, one walk that the
// disk reader, the listings and the host's own DOS all follow. From C: on
// each disk in turn its first DOS partition, or its first active one when
// it has one; then each disk's DOS logical drives in the order of its
// chain; then each disk's other DOS partitions, active ones first, each in
// slot order. Past Z the drives get no letter.
#ifndef QUELM_DISK_DRIVE_LETTERS_H_
#define QUELM_DISK_DRIVE_LETTERS_H_

#include <array>
#include <cstdint>

#include "state/disk_model.h"

namespace quelm {

constexpr char kFirstDriveLetter = 'C';

// The letter at `*next`, which moves on; a blank once the letters past Z
// would be needed.
char HandOutDriveLetter(char* next);

// What the walk looks at in one primary slot.
struct LetterSlot {
  uint8_t systemId = 0;
  uint8_t bootIndicator = 0;
};
using LetterSlots = std::array<LetterSlot, kPrimarySlots>;

// The picture of the disks the walk goes over: the model, or the tables as
// the host's DOS reads them. Each step hands out its letters with
// HandOutDriveLetter on the counter the walk was given.
class DriveLetterSteps {
 public:
  // The primary slots of `disk`. False ends the walk: no letter is handed
  // out after it, on any disk.
  virtual bool PrimarySlots(int disk, LetterSlots* slots) = 0;
  // One letter to primary slot `slot` of `disk`.
  virtual void LetterPartition(int disk, int slot) = 0;
  // A letter to each DOS logical drive of `disk`, in chain order.
  virtual void LetterLogicalDrives(int disk) = 0;

 protected:
  ~DriveLetterSteps() = default;
};

// Starts `*next` at C and walks disks 0 to diskCount - 1. False when
// PrimarySlots ended the walk.
bool WalkDriveLetters(int diskCount, char* next, DriveLetterSteps& steps);

}  // namespace quelm

#endif  // QUELM_DISK_DRIVE_LETTERS_H_
