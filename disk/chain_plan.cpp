#include "disk/chain_plan.h"

#include <algorithm>

#include "state/display_order.h"

namespace quelm {

namespace {

bool Present(const PartitionRecord& r) { return r.systemId != kSystemIdEmpty; }

// The drive a record of the chain as read still holds, kNone when the user
// deleted it (or never had one there).
uint8_t DriveStillIn(const DiskRecord& d, int read) {
  const ReadLayout& l = d.readLayout;
  const uint8_t i = l.recordDrive[read];
  if (i == kNone) return kNone;
  const PartitionRecord& r = d.logical[i];
  if (!Present(r) || !r.entryRead || BootRecordSectorOf(d, r) != l.bootRecords[read]) return kNone;
  return i;
}

// The chain as read belongs to the extended partition still there: one the
// user made in this session starts afresh.
bool ReadChainStillApplies(const DiskRecord& d, const PartitionRecord& e) {
  const ReadLayout& l = d.readLayout;
  return e.entryRead && l.bootRecordCount > 0 && l.bootRecords[0] == e.relativeSectors;
}

uint64_t DriveStart(const DiskRecord& d, const PartitionRecord& r) {
  return BootRecordSectorOf(d, r) + r.relativeSectors;
}

}  // namespace

bool HoldsWhatItHeld(const DiskRecord& d, const ChainNode& n) {
  if (n.read < 0) return false;
  const uint8_t held = d.readLayout.recordDrive[n.read];
  if (n.drive == kNone) return held == kNone;
  return n.drive == held && DriveStillIn(d, n.read) == n.drive;
}

// The chain the change leaves. Every record as read stays where it is, in
// its place in the chain; a deleted drive's record drops out of it (the
// first record stays, holding only its link); each new drive is spliced in
// after the drive that lies before it on the disk, or first when none does
// (behind a first record that holds a drive, which must stay first). On a
// chain in disk order, as the program writes it, this is disk order.
Chain PlanChain(const DiskRecord& d, const PartitionRecord& e) {
  Chain chain;
  const ReadLayout& l = d.readLayout;
  if (ReadChainStillApplies(d, e)) {
    for (int k = 0; k < l.bootRecordCount; ++k) {
      const uint8_t drive = DriveStillIn(d, k);
      if (drive == kNone && l.recordDrive[k] != kNone && k != 0) continue;
      chain.push_back({l.bootRecords[k], drive, k});
    }
  }
  if (chain.empty()) chain.push_back({e.relativeSectors, kNone, -1});
  std::vector<uint8_t> made;
  for (uint8_t i = 0; i < kMaxLogicalDrives; ++i) {
    if (!Present(d.logical[i])) continue;
    bool inChain = false;
    for (const ChainNode& n : chain) inChain = inChain || n.drive == i;
    if (!inChain) made.push_back(i);
  }
  std::stable_sort(made.begin(), made.end(), [&](uint8_t a, uint8_t b) {
    return DriveStart(d, d.logical[a]) < DriveStart(d, d.logical[b]);
  });
  for (uint8_t i : made) {
    const uint64_t start = DriveStart(d, d.logical[i]);
    int before = -1;
    for (size_t k = 0; k < chain.size(); ++k) {
      if (chain[k].drive == kNone) continue;
      const uint64_t s = DriveStart(d, d.logical[chain[k].drive]);
      if (s < start && (before < 0 || s > DriveStart(d, d.logical[chain[before].drive])))
        before = static_cast<int>(k);
    }
    const uint64_t record = BootRecordSectorOf(d, d.logical[i]);
    if (before < 0 && chain[0].drive == kNone && chain[0].sector == record) {
      chain[0].drive = i;
      continue;
    }
    // A record that only linked on, where the new drive's record goes, is
    // no longer one: the chain passes it by.
    for (size_t k = 1; k < chain.size(); ++k) {
      if (chain[k].drive != kNone || chain[k].sector != record) continue;
      chain.erase(chain.begin() + static_cast<long>(k));
      if (before > static_cast<int>(k)) --before;
      break;
    }
    const size_t at = before >= 0 ? static_cast<size_t>(before) + 1 : 1;
    chain.insert(chain.begin() + static_cast<long>(at), ChainNode{record, i, -1});
  }
  return chain;
}

Chain UnlinkedChain(const DiskRecord& d, const PartitionRecord& e, const Chain& chain) {
  const ReadLayout& l = d.readLayout;
  std::vector<uint64_t> reused;
  for (size_t k = 1; k < chain.size(); ++k)
    if (chain[k].read < 0 && HoldsBootRecord(l, chain[k].sector)) reused.push_back(chain[k].sector);
  if (reused.empty() || !ReadChainStillApplies(d, e)) return {};
  Chain kept;
  for (int k = 0; k < l.bootRecordCount; ++k) {
    const uint8_t drive = DriveStillIn(d, k);
    const bool dropped = drive == kNone && l.recordDrive[k] != kNone;
    const bool reusedHere =
        std::find(reused.begin(), reused.end(), l.bootRecords[k]) != reused.end();
    if (k != 0 && (dropped || reusedHere)) continue;
    kept.push_back({l.bootRecords[k], drive, k});
  }
  return kept;
}

void OrderLogicalDrivesAsChain(Program& p) {
  const DiskRecord& d = p.model.current();
  const PartitionRecord* e = FirstExtended(d);
  OrderLogicalDrives(p, kMaxLogicalDrives);
  if (e == nullptr) return;
  auto& order = p.model.displayOrder;
  int at = 0;
  for (const ChainNode& n : PlanChain(d, *e))
    if (n.drive != kNone && n.drive < kMaxLogicalDrives) order[at++] = n.drive;
  for (uint8_t i = 0; i < kMaxLogicalDrives && at < kMaxLogicalDrives; ++i) {
    bool placed = false;
    for (int k = 0; k < at && !placed; ++k) placed = order[k] == i;
    if (!placed) order[at++] = i;
  }
}

}  // namespace quelm
