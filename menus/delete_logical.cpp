#include "menus/delete_logical.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "disk/chain_plan.h"
#include "formats/boot_record.h"
#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "screen/screen_messages.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "state/display_order.h"
#include "state/internal_error.h"

namespace quelm {

namespace {

constexpr int kRowsPerHalf = 12;

// The rows of the questions about one drive: the label (row 21), the
// confirmation (22) and the refusal row under them.
constexpr RowBand kLabelRow{21, 21};
constexpr RowBand kLabelAndConfirmation{21, 22};
constexpr RowBand kConfirmationAndRefusal{22, 23};
constexpr RowBand kDriveQuestions{21, 23};

// One row of the logical-drive table as shown when the screen opened.
struct DeletionEntry {
  char letter = 0;  // 0: the row shows no letter
  bool deleted = false;
  uint8_t nonDos = kNone;  // the record of a drive of another system
};

struct DeletionList {
  DeletionEntry entries[kMaxLogicalDrives];
  int rows = 0;
  char first = 0;  // lowest and highest letter shown in the table
  char last = 0;
};

enum class Step { kAskAgain, kLeave };

bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The rows in the table's order with their letters. The letters of one disk's
// drives are consecutive but follow record order, not the table's order, so
// the range is taken from the letters themselves.
DeletionList BuildDeletionList(Program& p) {
  DeletionList list;
  OrderLogicalDrivesAsChain(p);
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const uint8_t record = p.model.displayOrder[i];
    const PartitionRecord& r = p.model.current().logical[record];
    if (r.systemId == kSystemIdEmpty) continue;
    if (!IsDosSystemId(r.systemId)) {
      list.entries[list.rows++].nonDos = record;
      continue;
    }
    const char letter = IsLetter(r.driveLetter) ? r.driveLetter : 0;
    list.entries[list.rows++].letter = letter;
    if (letter == 0) continue;
    if (list.first == 0 || letter < list.first) list.first = letter;
    if (letter > list.last) list.last = letter;
  }
  return list;
}

DeletionEntry* EntryOfLetter(DeletionList& list, char letter) {
  for (int i = 0; i < list.rows; ++i)
    if (list.entries[i].letter == letter) return &list.entries[i];
  return nullptr;
}

bool AllDeleted(const DeletionList& list) {
  for (int i = 0; i < list.rows; ++i)
    if (!list.entries[i].deleted) return false;
  return true;
}

bool AnyDeleted(const DeletionList& list) {
  for (int i = 0; i < list.rows; ++i)
    if (list.entries[i].deleted) return true;
  return false;
}

// The lowest and highest letter still present; false when none is left.
bool PresentRange(const DeletionList& list, char* lowest, char* highest) {
  *lowest = *highest = 0;
  for (int i = 0; i < list.rows; ++i) {
    const DeletionEntry& e = list.entries[i];
    if (e.letter == 0 || e.deleted) continue;
    if (*lowest == 0) *lowest = e.letter;
    if (e.letter < *lowest) *lowest = e.letter;
    if (e.letter > *highest) *highest = e.letter;
  }
  return *lowest != 0;
}

uint8_t RecordOfLetter(Program& p, char letter) {
  for (uint8_t i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = p.model.current().logical[i];
    if (IsDosSystemId(r.systemId) && r.driveLetter == letter) return i;
  }
  return kNone;
}

// "Drive deleted" over the row of table row `row`, in whichever half of the
// table it stands.
void DrawDriveDeleted(Program& p, int row) {
  const bool left = row < kRowsPerHalf;
  const int screenRow = left ? row + 4 : row - 8;
  const int column = left ? 4 : 45;
  ClearWindow(p, screenRow, column, screenRow, left ? 39 : 79);
  char text[64];
  std::strncpy(text, ScreenMessageText(screen_id::kDriveDeleted), sizeof text - 1);
  text[sizeof text - 1] = 0;
  // The message's own line control puts it on that row and column.
  text[1] = static_cast<char>('0' + screenRow / 10);
  text[2] = static_cast<char>('0' + screenRow % 10);
  text[3] = static_cast<char>('0' + column / 10);
  text[4] = static_cast<char>('0' + column % 10);
  DrawMessage(p, text);
}

void MarkDeleted(Program& p, DeletionList& list, DeletionEntry& entry) {
  entry.deleted = true;
  p.flags.restartNeeded = 1;
  for (int i = 0; i < list.rows; ++i)
    if (list.entries[i].deleted) DrawDriveDeleted(p, i);
  ClearBand(p, kDriveQuestions);
}

void RefuseAlreadyDeleted(Program& p, char letter) {
  InsertChar(p, 0, letter);
  InsertChar(p, 1, ':');
  ClearBand(p, kLabelAndConfirmation);
  DrawScreenMessage(p, screen_id::kAlreadyDeleted);
}

// Label and confirmation for the drive of `letter`.
Step ConfirmDrive(Program& p, DeletionList& list, DeletionEntry& entry) {
  const uint8_t record = RecordOfLetter(p, entry.letter);
  if (record == kNone) InternalError(p);
  ClearBand(p, kConfirmationAndRefusal);
  bool escaped = false;
  if (!AskVolumeLabel(p, p.model.current().logical[record].volumeLabel, &escaped))
    return escaped ? Step::kLeave : Step::kAskAgain;
  // Only a check: the letters of the disk's DOS drives are consecutive, so
  // no DOS drive at the letter's position means the model is broken, and
  // FindDosLogicalDrive ends the run with InternalError.
  FindDosLogicalDrive(p, static_cast<uint8_t>(entry.letter - list.first));
  DrawScreenMessage(p, screen_id::kAreYouSure);
  const YesNoAnswer answer = ReadYesNo(p, p.flags.noChar, p.screen.inputRow, p.screen.inputColumn);
  ClearBand(p, screen_band::kRefusalRow);
  if (answer == YesNoAnswer::kEscaped) return Step::kLeave;
  if (answer == YesNoAnswer::kYes) MarkDeleted(p, list, entry);
  return Step::kAskAgain;
}

Step AskOneDrive(Program& p, DeletionList& list) {
  char lowest, highest;
  if (!PresentRange(list, &lowest, &highest)) {
    // Drives of other systems the user kept are still there.
    if (!AllDeleted(list)) return Step::kLeave;
    ClearBand(p, screen_band::kQuestions);
    EndWithMessage(p, screen_id::kAllDrivesDeleted);
    return Step::kLeave;
  }
  DrawScreenMessage(p, screen_id::kWhichDrive);
  const uint16_t row = p.screen.inputRow, column = p.screen.inputColumn;
  ClearBand(p, kLabelRow);
  const uint8_t letter = ReadDriveLetter(p, list.first, list.last, row, column, lowest, highest);
  if (letter == kEsc) return Step::kLeave;
  DeletionEntry* entry = EntryOfLetter(list, static_cast<char>(letter));
  if (entry == nullptr) return Step::kAskAgain;
  if (entry->deleted) {
    RefuseAlreadyDeleted(p, static_cast<char>(letter));
    return Step::kAskAgain;
  }
  return ConfirmDrive(p, list, *entry);
}

// The question about a drive of another system, whose Mbytes go between
// its two parts; an arrow in the drive column of its row says which it is.
constexpr char kNonDosWarning[] =
    "\x06"
    "19"
    "04"
    "\x06"
    "<HBC>WARNING! <OR>Data in a deleted Non-DOS logical drive will be lost. ";
constexpr char kNonDosQuestion[] =
    "\x06"
    "01"
    "04"
    "\x06"
    "<RC>Delete the Non-DOS logical drive of ";
constexpr char kNonDosAnswer[] = " Mbytes (<Y>/<N>)..........? <H>[<S> ]";

void PointAtRow(Program& p, int row, bool on) {
  const bool left = row < kRowsPerHalf;
  const int screenRow = left ? row + 4 : row - 8;
  const int column = left ? 0 : 41;
  ClearWindow(p, screenRow, column, screenRow, column + 1);
  if (!on) return;
  char text[16];
  std::snprintf(text, sizeof text, "\x06%02d%02d\x06<H>->", screenRow, column);
  DrawMessage(p, text);
}

// A drive of another system has no letter and no label: like a non-DOS
// partition, it is deleted after one question, whose default is no.
Step AskNonDosDrives(Program& p, DeletionList& list) {
  for (int i = 0; i < list.rows; ++i) {
    DeletionEntry& e = list.entries[i];
    if (e.nonDos == kNone || e.deleted) continue;
    const PartitionRecord& r = p.model.current().logical[e.nonDos];
    char size[8];
    std::snprintf(size, sizeof size, "%4u", static_cast<unsigned>(r.mbytes));
    const std::string text = std::string(kNonDosWarning) + kNonDosQuestion + size + kNonDosAnswer;
    PointAtRow(p, i, true);
    ClearBand(p, kDriveQuestions);
    DrawMessage(p, text.c_str());
    const YesNoAnswer answer =
        ReadYesNo(p, p.flags.noChar, p.screen.inputRow, p.screen.inputColumn);
    PointAtRow(p, i, false);
    if (answer == YesNoAnswer::kEscaped) return Step::kLeave;
    if (answer == YesNoAnswer::kYes) MarkDeleted(p, list, e);
  }
  return Step::kAskAgain;
}

// The marked drives are emptied only now, when the user leaves the screen.
void ApplyDeletions(Program& p, const DeletionList& list) {
  for (int i = 0; i < list.rows; ++i) {
    const DeletionEntry& e = list.entries[i];
    if (!e.deleted) continue;
    if (e.nonDos != kNone) {
      ClearLogicalDrive(p, p.model.currentDisk, e.nonDos);
      continue;
    }
    for (uint8_t r = 0; r < kMaxLogicalDrives; ++r) {
      const PartitionRecord& record = p.model.current().logical[r];
      if (IsDosSystemId(record.systemId) && record.driveLetter == e.letter)
        ClearLogicalDrive(p, p.model.currentDisk, r);
    }
  }
  ShowLogicalDriveTable(p);
  ClearBand(p, screen_band::kBelowTable);
  EndWithMessage(p, screen_id::kLettersChanged);
}

}  // namespace

void DeleteLogicalDrives(Program& p) {
  ClearScreen(p);
  DrawScreenMessage(p, screen_id::kDeleteLogicalTitle);
  DrawScreenMessage(p, screen_id::kEscToReturn);
  ShowLogicalDriveTable(p);
  DeletionList list = BuildDeletionList(p);
  bool nonDos = false;
  for (int i = 0; i < list.rows; ++i) nonDos = nonDos || list.entries[i].nonDos != kNone;
  if (!nonDos && (CountDosLogicalDrives(p) == 0 || list.first == 0)) {
    ClearBand(p, screen_band::kQuestions);
    EndWithMessage(p, screen_id::kNoLogicalToDelete);
    return ClearScreen(p);
  }
  InsertNumber(p, MbytesOfSystemId(p, kSystemIdExtended), 0);
  DrawScreenMessage(p, screen_id::kExtendedSize);
  if (AskNonDosDrives(p, list) == Step::kAskAgain && list.first != 0) {
    while (AskOneDrive(p, list) == Step::kAskAgain) {
    }
  }
  if (AnyDeleted(list)) ApplyDeletions(p, list);
  ClearScreen(p);
}

}  // namespace quelm
