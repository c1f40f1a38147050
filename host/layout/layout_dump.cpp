/*
 * Writes the partition tables of the disks as layout text and tries out each step before keeping
 * its line. DumpLayout copies the model into the scratch program; DiskDump then blanks one disk
 * there and rebuilds it entry by entry. A step that reproduces the stored entry stays on the copy,
 * so the next one is worked out against the table built so far. A step that does not is rolled
 * back and reported through LeaveOut. The order of entries therefore matters: it decides which
 * start cylinders and slots the rules would pick unasked.
 */
#include "host/layout/layout_dump.h"

#include <cstdio>
#include <cstring>

#include "host/layout/layout_file.h"
#include "host/layout/layout_steps.h"
#include "screen/protection_notices.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "state/display_order.h"

namespace quelm {

namespace {

std::string Hex(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

std::string Cylinders(const PartitionRecord& r) {
  return "cylinders " + std::to_string(r.startCylinder) + "-" + std::to_string(r.endCylinder);
}

// A negative slot stands for a logical drive, which has no place in the primary table; slot 0 is
// shown as slot 1.
std::string Describe(const PartitionRecord& r, int slot) {
  if (slot < 0) return "the logical drive on " + Cylinders(r);
  return "slot " + std::to_string(slot + 1) + " (system id " + Hex(r.systemId) + " on " +
         Cylinders(r) + ")";
}

// The entry as the disk holds it.
std::array<uint8_t, kPartitionEntrySize> StoredEntry(const PartitionRecord& r) {
  std::array<uint8_t, kPartitionEntrySize> bytes{};
  // The bytes as read win over a fresh encoding, so a difference that the record's fields do not
  // show still counts in Emit's comparison.
  if (r.entryRead) return r.entryAsRead;
  EncodePartitionEntry(r, bytes.data());
  return bytes;
}

std::array<uint8_t, kPartitionEntrySize> MadeEntry(const PartitionRecord& r) {
  std::array<uint8_t, kPartitionEntrySize> bytes{};
  EncodePartitionEntry(r, bytes.data());
  return bytes;
}

// Empties the tables but leaves cylinders, heads and sectors per track alone, because the steps
// tried on the copy need the real disk's geometry.
void BlankDisk(DiskRecord* d) {
  d->primary.fill(PartitionRecord{});
  d->logical.fill(PartitionRecord{});
  d->protection = Protection::kNotProtected;
  d->readLayout = ReadLayout{};
  d->diskUsable = 1;
}

// The work on one disk. `p` is not left untouched: LogicalDrives changes its current disk and
// display order.
struct DiskDump {
  Program& p;
  Program& scratch;
  uint8_t disk;
  LayoutDump* out;

  DiskRecord& Real() { return p.model.disks[disk]; }
  DiskRecord& Copy() { return scratch.model.disks[disk]; }

  // Set by LeaveOut and read at the end of Run, where it decides whether the disk gets a "clear"
  // line.
  bool leftOut = false;

  void LeaveOut(const std::string& what, const std::string& why) {
    leftOut = true;
    out->text += "# left out: " + what + ": " + why + "\n";
    out->problems.push_back("the layout of disk " + std::to_string(disk + 1) + " leaves out " +
                            what + ": " + why);
  }

  // The step that should make `r`, placed and slotted as it lies.
  LayoutStep StepFor(const PartitionRecord& r, LayoutStepKind kind, int slot) {
    LayoutStep step;
    step.disk = disk;
    step.kind = kind;
    step.size = LayoutSize{LayoutSizeUnit::kCylinders, CylinderSpan(r)};
    step.active = kind == LayoutStepKind::kPrimary && IsActive(r);
    uint16_t start = 0;
    std::string ignored;
    // Asks where the rules would put the step without an "at". The word is added only when they
    // give no start or another one: a record at cylinder 100 where the rules say 0 gets "at 100".
    if (!RulesStartCylinder(scratch, step, &start, &ignored) || start != r.startCylinder) {
      step.atGiven = true;
      step.atCylinder = r.startCylinder;
    }
    scratch.model.currentDisk = disk;
    // "slot" is written only when the first empty slot on the copy is not the wanted one, so the
    // text stays short and still lands in the same place.
    if (slot >= 0 && FindEmptySlot(scratch) != slot) step.slot = static_cast<uint8_t>(slot);
    return step;
  }

  // The record the step made on the copy, or null.
  const PartitionRecord* Made(LayoutStepKind kind, int slot, uint16_t start) {
    if (kind != LayoutStepKind::kLogical) return &Copy().primary[slot];
    // The step does not tell which logical record it filled, so the drive is looked up by its
    // start cylinder.
    for (int i = 0; i < kMaxLogicalDrives; ++i) {
      const PartitionRecord& r = Copy().logical[i];
      if (r.systemId != kSystemIdEmpty && r.startCylinder == start) return &r;
    }
    return nullptr;
  }

  // Works the step out on the copy; keeps it only when it makes the entry
  // the disk holds, byte for byte, in the same place.
  void Emit(const PartitionRecord& r, LayoutStepKind kind, int slot) {
    const LayoutStep step = StepFor(r, kind, slot);
    // Taken before the step is applied, since the comparison needs the finished result and a
    // mismatch must be undone before the next entry is tried.
    const DiskRecord before = Copy();
    std::string reason;
    if (!ApplyLayoutStep(scratch, step, &reason)) {
      Copy() = before;
      return LeaveOut(Describe(r, slot), LayoutStepText(step) + " is refused: " + reason);
    }
    const PartitionRecord* made = Made(kind, slot, r.startCylinder);
    const bool sameEntry = made != nullptr && MadeEntry(*made) == StoredEntry(r);
    // The entry's bytes do not tell where the boot record that holds them lies, so for a logical
    // drive that sector is compared as well.
    const bool samePlace =
        made != nullptr && (kind != LayoutStepKind::kLogical ||
                            BootRecordSectorOf(Copy(), *made) == BootRecordSectorOf(Real(), r));
    if (!sameEntry || !samePlace) {
      std::string why = "the layout would not make the same entry";
      if (made != nullptr && made->systemId != r.systemId)
        why += " (the rules give system id " + Hex(made->systemId) + ")";
      else if (!samePlace)
        why += " (its extended boot record lies elsewhere)";
      Copy() = before;
      return LeaveOut(Describe(r, slot), why + ".");
    }
    out->text += LayoutStepText(step) + "\n";
  }

  void LogicalDrives() {
    p.model.currentDisk = disk;
    // Puts the order in p.model.displayOrder for the current disk, which is why currentDisk is set
    // first.
    OrderLogicalDrives(p, kMaxLogicalDrives);
    const auto order = p.model.displayOrder;
    for (int k = 0; k < kMaxLogicalDrives; ++k) {
      const PartitionRecord& r = Real().logical[order[k]];
      if (r.systemId == kSystemIdEmpty) continue;
      if (!IsDosSystemId(r.systemId)) {
        LeaveOut(Describe(r, -1) + " (system id " + Hex(r.systemId) + ")",
                 "a layout makes only DOS logical drives.");
        continue;
      }
      Emit(r, LayoutStepKind::kLogical, -1);
    }
  }

  // Slot order, except that on disk 1 the DOS partition comes before the
  // extended one, which cannot be made without it.
  std::vector<int> SlotOrder() {
    std::vector<int> order;
    for (int s = 0; s < kPrimarySlots; ++s)
      if (Real().primary[s].systemId != kSystemIdEmpty) order.push_back(s);
    if (disk != 0) return order;
    // Moves the first DOS partition to the front. With an extended partition in slot 1 and a DOS
    // one in slot 2, the DOS line comes first and needs "slot 2"; the extended line then finds
    // slot 1 empty and needs no slot word. The loop must stop after the move, as the erase shifts
    // the indexes.
    for (size_t i = 0; i < order.size(); ++i) {
      if (!IsDosSystemId(Real().primary[order[i]].systemId)) continue;
      const int dos = order[i];
      order.erase(order.begin() + static_cast<long>(i));
      order.insert(order.begin(), dos);
      break;
    }
    return order;
  }

  void Run() {
    const DiskRecord& d = Real();
    out->text += "disk " + std::to_string(disk + 1) + "    # " + std::to_string(d.cylinders) +
                 " cylinders, " + std::to_string(d.heads) + " heads, " +
                 std::to_string(d.sectorsPerTrack) + " sectors per track\n";
    if (!d.diskUsable) return LeaveOut("its tables", "the disk could not be read.");
    if (d.protection != Protection::kNotProtected)
      return LeaveOut("its tables", ProtectionSentence(d));
    // The copy still holds the real tables from DumpLayout; left there, they would occupy the
    // slots and cylinders the steps are to fill.
    BlankDisk(&Copy());
    // "clear" makes the dump apply again to the disk it was made from; a
    // dump that leaves something out adds instead, so that applying it never
    // throws away what it does not name.
    const size_t clearAt = out->text.size();
    for (int slot : SlotOrder()) {
      const PartitionRecord& r = d.primary[slot];
      if (r.systemId == kSystemIdExtended) {
        Emit(r, LayoutStepKind::kExtended, slot);
        // Follows the extended entry directly, so that its drives are tried on a copy where that
        // partition has just been made, if it could be.
        LogicalDrives();
      } else if (IsDosSystemId(r.systemId)) {
        Emit(r, LayoutStepKind::kPrimary, slot);
      } else {
        LeaveOut(Describe(r, slot), "a layout makes only DOS and extended partitions.");
      }
    }
    // Whether something was left out is known only now, yet the parser wants "clear" right after
    // the "disk" line, hence the insert at the remembered place.
    if (!leftOut) out->text.insert(clearAt, "clear\n");
  }
};

}  // namespace

LayoutDump DumpLayout(Program& p, Program& scratch) {
  LayoutDump dump;
  // Gives the scratch program the disks' geometry; the tables that come along are blanked disk by
  // disk in Run.
  scratch.model = p.model;
  for (uint8_t disk = 0; disk < p.model.diskCount && disk < kMaxDisks; ++disk) {
    if (disk > 0) dump.text += "\n";
    DiskDump{p, scratch, disk, &dump}.Run();
  }
  return dump;
}

}  // namespace quelm
