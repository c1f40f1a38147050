#include "menus/disk_status.h"

#include <cstdio>
#include <cstring>

#include "disk/chain_plan.h"
#include "formats/boot_record.h"
#include "menus/listings.h"
#include "menus/menu_support.h"
#include "screen/input_fields.h"
#include "screen/renderer.h"
#include "screen/screen_ids.h"
#include "space/free_space.h"
#include "state/display_order.h"

namespace quelm {

namespace {

constexpr int kStatusRowWidth = 15;
constexpr int kStatusRowsPerMessage = 8;
constexpr int kStatusMessages = 4;
constexpr int kStatusRows = kStatusRowsPerMessage * kStatusMessages;  // 32
constexpr uint16_t kFullUsage = 100;
constexpr uint16_t kWidestMbytes = 9999;  // the most a four-character column holds
// The disk-number question and the rows under it.
constexpr RowBand kDiskNumberQuestion{21, 23};

// A size read from a foreign or damaged table can need five digits; its
// last digit would then stand in the next column and read as a second
// number. The column shows its largest value instead.
int FitMbytes(uint16_t mbytes) { return mbytes > kWidestMbytes ? kWidestMbytes : mbytes; }

// Rows of the table in the insertion text. Rows past the last one the four
// messages can show are dropped, so the table never runs past its 480 cells.
class StatusTable {
 public:
  explicit StatusTable(Program& p) : p_(p) {
    std::memset(p.screen.insertionText.data(), ' ', kStatusRows * kStatusRowWidth);
  }

  int rows() const { return rows_; }

  void AddDiskRow(int disk, uint16_t totalMbytes, uint16_t freeMbytes, uint16_t usage) {
    char text[64];
    std::snprintf(text, sizeof text, "%1.0d%c%c%4.1d%4.1d%3.1d%%", disk, ' ', ' ',
                  FitMbytes(totalMbytes), FitMbytes(freeMbytes),
                  static_cast<int>(usage));
    Add(text);
  }

  void AddDriveRow(char letter, uint16_t mbytes) {
    const bool hasLetter = HasDriveLetter(letter);
    char text[64];
    std::snprintf(text, sizeof text, "%c%c%c%4.1d%8c", ' ', hasLetter ? letter : ' ',
                  hasLetter ? ':' : ' ', FitMbytes(mbytes), ' ');
    Add(text);
  }

 private:
  // Exactly one row's width is taken, so an oversized number cannot shift
  // the rows after it.
  void Add(const char* text) {
    if (rows_ >= kStatusRows) return;
    std::memcpy(p_.screen.insertionText.data() + rows_ * kStatusRowWidth, text, kStatusRowWidth);
    ++rows_;
  }

  Program& p_;
  int rows_ = 0;
};

void AddDiskRow(Program& p, StatusTable& table) {
  const DiskRecord& d = p.model.current();
  uint16_t used = 0;
  uint16_t usage = 0;
  for (const PartitionRecord& r : d.primary) {
    // Every partition takes space, whatever its type; a slot with no type
    // is empty even when a stale size is left in it, as the free-space
    // analysis treats it.
    if (r.systemId == 0) continue;
    used = static_cast<uint16_t>(used + r.mbytes);
    usage = static_cast<uint16_t>(usage + r.percent);
  }
  const uint16_t freeMbytes =
      used < d.totalMbytes ? static_cast<uint16_t>(d.totalMbytes - used) : 0;
  if (usage > kFullUsage) usage = kFullUsage;
  table.AddDiskRow(p.model.currentDisk + 1, d.totalMbytes, freeMbytes, usage);
}

void AddPartitionRows(Program& p, StatusTable& table) {
  OrderPrimarySlots(p, kPrimarySlots);
  for (int i = 0; i < kPrimarySlots; ++i) {
    const PartitionRecord& r = p.model.current().primary[p.model.displayOrder[i]];
    if (IsDosSystemId(r.systemId)) table.AddDriveRow(r.driveLetter, r.mbytes);
  }
}

// Any logical drive with a size is listed, whatever its type.
void AddLogicalRows(Program& p, StatusTable& table) {
  OrderLogicalDrivesAsChain(p);
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = p.model.current().logical[p.model.displayOrder[i]];
    if (r.mbytes != 0 || r.percent != 0) table.AddDriveRow(r.driveLetter, r.mbytes);
  }
}

void DrawStatusTable(Program& p, int rows) {
  DrawTiledTable(p, TiledTable{rows, kStatusRowWidth, kStatusRowsPerMessage, kStatusMessages,
                               screen_id::kStatusTableFirst});
  DrawScreenMessage(p, screen_id::kMbyteNote);
}

void DrawDiskTable(Program& p) {
  AssignDriveLetters(p);
  ClearScreen(p);
  StatusTable table(p);
  const uint8_t saved = p.model.currentDisk;
  DrawScreenMessage(p,
                    p.options.statusOnly ? screen_id::kStatusTitle : screen_id::kChangeDiskTitle);
  // The ordering routines work on the current disk.
  for (uint8_t d = 0; d < p.model.diskCount; ++d) {
    p.model.currentDisk = d;
    AddDiskRow(p, table);
    AddPartitionRows(p, table);
    AddLogicalRows(p, table);
  }
  p.model.currentDisk = saved;
  DrawStatusTable(p, table.rows());
}

void AskForCurrentDisk(Program& p) {
  const uint8_t shown = static_cast<uint8_t>(p.model.currentDisk + 1);
  InsertChar(p, 0, static_cast<char>('0' + p.model.diskCount));
  InsertChar(p, 1, static_cast<char>('0' + shown));
  DrawScreenMessage(p, screen_id::kEnterDiskNumber);
  const uint16_t row = p.screen.inputRow, column = p.screen.inputColumn;
  DrawScreenMessage(p, screen_id::kEscToReturn);
  const uint8_t answer = ReadChoiceDigit(p, shown, p.model.diskCount, row, column);
  ClearBand(p, kDiskNumberQuestion);
  if (answer != kEsc) p.model.currentDisk = static_cast<uint8_t>(answer - '1');
  ClearScreen(p);
}

}  // namespace

void ShowDiskStatus(Program& p) {
  DrawDiskTable(p);
  if (p.options.statusOnly) return;
  AskForCurrentDisk(p);
}

}  // namespace quelm
