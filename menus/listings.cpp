/*
 * Lays out the partition table and the logical-drive table of the current disk and renews the
 * drive letters they show. Each listing assigns letters over all disks, puts its entries in
 * display order, writes fixed-width rows into the insertion text and then draws the messages that
 * show those cells. The insertion text, displayOrder and nextDriveLetter are shared program state,
 * so a listing overwrites what an earlier step left there, and a caller has to insert its own
 * values afterwards.
 */
#include "menus/listings.h"

#include <cstring>

#include "disk/chain_plan.h"
#include "disk/drive_letters.h"
#include "formats/boot_record.h"
#include "menus/menu_support.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "screen/screen_messages.h"
#include "space/free_space.h"
#include "state/display_order.h"

namespace quelm {

namespace {

// Sum of the fields MakePartitionRow writes: letter 2, number 1, active mark 1, type 7, label 11,
// size 4, file system 8, percent 4. A changed field width has to be changed here too, or the rows
// overlap or drift apart.
constexpr int kPartitionRowWidth = 38;
constexpr int kPartitionRows = 4;
constexpr int kDriveRowWidth = 29;
constexpr int kDriveRows = 24;
constexpr int kDriveRowsPerMessage = 6;
constexpr int kDriveMessages = 4;

// Labels of the system-name table, by meaning.
constexpr int kLabelDos = 1;
constexpr int kLabelXenix = 2;
constexpr int kLabelExtended = 3;
constexpr int kLabelTable = 4;
constexpr int kLabelOrtus = 5;
constexpr int kLabelHpfs = 6;
constexpr int kLabelNovell = 7;
constexpr int kLabelCpm = 8;
constexpr int kLabelNonDos = 9;

}  // namespace

// DOS types are settled before the switch, so its cases need only name the others; an id without a
// case gets the non-DOS label.
int TypeLabelIndex(uint8_t systemId) {
  if (IsDosSystemId(systemId)) return kLabelDos;
  switch (systemId) {
    case kSystemIdExtended:
      return kLabelExtended;
    case 0x02:
    case 0x03:
      return kLabelXenix;
    case 0x07:
      return kLabelHpfs;
    case 0x64:
      return kLabelNovell;
    case 0x75:
      return kLabelOrtus;
    case 0xDB:
      return kLabelCpm;
    case 0xFF:
      return kLabelTable;
    default:
      return kLabelNonDos;
  }
}

namespace {

// Writes fixed-width fields one after another into the insertion text.
class RowWriter {
 public:
  RowWriter(Program& p, int start) : p_(p), at_(start) {}

  void Char(char c) { p_.screen.insertionText[at_++] = c; }
  // Left-aligned text, blank-padded or cut to `width`.
  void Text(const char* text, int width) {
    // strnlen stops at `width`, so a text that fills its field without a closing zero is not read
    // beyond it.
    const int length = static_cast<int>(strnlen(text, width));
    for (int i = 0; i < width; ++i) Char(i < length ? text[i] : ' ');
  }
  void Number(uint16_t value) {
    InsertNumber(p_, value, static_cast<uint16_t>(at_));
    at_ += 4;
  }
  void Percent(uint16_t value) {
    InsertPercent(p_, value, static_cast<uint16_t>(at_));
    at_ += 4;
  }
  void Letter(char letter) {
    // A missing letter still takes both cells, which keeps the later columns in place.
    Char(HasDriveLetter(letter) ? letter : ' ');
    Char(HasDriveLetter(letter) ? ':' : ' ');
  }

 private:
  Program& p_;
  int at_;
};

void FillBlanks(Program& p, int count) { std::memset(p.screen.insertionText.data(), ' ', count); }

// The letters of the model as it stands, its logical records taken in
// record order, which is the order of the chain they came from.
class ModelLetters : public DriveLetterSteps {
 public:
  explicit ModelLetters(DiskModel& m) : m_(m) {}

  bool PrimarySlots(int disk, LetterSlots* slots) override {
    for (int slot = 0; slot < kPrimarySlots; ++slot) {
      PartitionRecord& r = m_.disks[disk].primary[slot];
      // The old letter is blanked here, so a DOS partition that the walk leaves out does not keep
      // a stale one.
      if (IsDosSystemId(r.systemId)) r.driveLetter = ' ';
      (*slots)[slot] = {r.systemId, r.bootIndicator};
    }
    return true;
  }

  void LetterPartition(int disk, int slot) override {
    m_.disks[disk].primary[slot].driveLetter = HandOutDriveLetter(&m_.nextDriveLetter);
  }

  void LetterLogicalDrives(int disk) override {
    for (int i = 0; i < kMaxLogicalDrives; ++i) {
      PartitionRecord& r = m_.disks[disk].logical[i];
      // A drive of another system is passed over and takes no letter from the sequence.
      if (IsDosSystemId(r.systemId)) r.driveLetter = HandOutDriveLetter(&m_.nextDriveLetter);
    }
  }

 private:
  DiskModel& m_;
};

void MakePartitionRow(Program& p, const PartitionRecord& r, int row) {
  RowWriter w(p, row * kPartitionRowWidth);
  if (IsDosSystemId(r.systemId)) {
    w.Letter(r.driveLetter);
  } else {
    w.Char(' ');
    w.Char(' ');
  }
  // The number is the place in the listing, not the slot: row 2 starts at cell 76 and shows 3.
  // SlotOfPartitionNumber counts the same way to find the slot again.
  w.Char(static_cast<char>('1' + row));
  w.Char(IsActive(r) ? 'A' : ' ');
  w.Text(SystemNameLabel(TypeLabelIndex(r.systemId)), 7);
  w.Text(r.volumeLabel, 11);
  w.Number(r.mbytes);
  w.Text(r.fileSystemLabel, 8);
  w.Percent(r.percent);
}

// A drive of another system shows no letter and, under System, the name
// of its system as the partition table shows it.
void MakeDriveRow(Program& p, const PartitionRecord& r, int row) {
  RowWriter w(p, row * kDriveRowWidth);
  const bool dos = IsDosSystemId(r.systemId);
  w.Letter(dos ? r.driveLetter : ' ');
  w.Text(dos ? r.volumeLabel : "", 11);
  w.Number(r.mbytes);
  w.Text(dos ? r.fileSystemLabel : SystemNameLabel(TypeLabelIndex(r.systemId)), 8);
  w.Percent(r.percent);
}

// The drive messages tile the table: each shows six rows from its own
// share of the insertion text.
void DrawDriveRows(Program& p, int rows) {
  DrawTiledTable(p, TiledTable{rows, kDriveRowWidth, kDriveRowsPerMessage, kDriveMessages,
                               screen_id::kDriveTableFirst});
}

}  // namespace

void AssignDriveLetters(Program& p) {
  ModelLetters steps(p.model);
  WalkDriveLetters(p.model.diskCount, &p.model.nextDriveLetter, steps);
}

bool ShowPartitionTable(Program& p) {
  FillBlanks(p, kPartitionRows * kPartitionRowWidth);
  AssignDriveLetters(p);
  OrderPrimarySlots(p, kPrimarySlots);
  int rows = 0;
  for (int i = 0; i < kPrimarySlots; ++i) {
    const PartitionRecord& r = p.model.current().primary[p.model.displayOrder[i]];
    // Empty slots take no row, so the numbers stay consecutive: with used, empty, used in display
    // order the rows are numbered 1 and 2.
    if (r.systemId == kSystemIdEmpty) continue;
    MakePartitionRow(p, r, rows++);
  }
  ClearBand(p, screen_band::kPartitionTable);
  DrawScreenMessage(p, rows > 0 ? screen_id::kPartitionTable : screen_id::kNoPartitions);
  return rows > 0;
}

char ShowLogicalDriveTable(Program& p) {
  AssignDriveLetters(p);
  OrderLogicalDrivesAsChain(p);
  FillBlanks(p, kDriveRows * kDriveRowWidth);
  int rows = 0;
  // Stays blank when no DOS drive is listed; a drive of another system leaves it unchanged.
  char last = ' ';
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = p.model.current().logical[p.model.displayOrder[i]];
    if (r.systemId == kSystemIdEmpty) continue;
    MakeDriveRow(p, r, rows++);
    if (IsDosSystemId(r.systemId)) last = r.driveLetter;
  }
  ClearBand(p, screen_band::kDriveTable);
  if (rows == 0) {
    DrawScreenMessage(p, screen_id::kNoLogicalDrives);
  } else {
    DrawDriveRows(p, rows);
  }
  return last;
}

}  // namespace quelm
