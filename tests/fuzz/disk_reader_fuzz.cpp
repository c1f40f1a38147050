// Feeds arbitrary master and extended boot records on up to 8 disks to the
// reader, the free-space analysis, the listings and the status table, then
// makes or removes an entry and writes the tables. Whatever the sectors
// hold, nothing may crash, stop on an internal error or touch a sector
// outside a disk's geometry; reading and drawing write nothing, and the
// tables written read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "disk/disk_reader.h"
#include "disk/table_writer.h"
#include "fake/fake_platform.h"
#include "menus/disk_status.h"
#include "menus/listings.h"
#include "screen/renderer.h"
#include "space/free_space.h"
#include "space/partition_maker.h"
#include "state/program.h"
#include "tests/fuzz/fuzz_disks.h"

namespace {

using quelm::Program;

constexpr uint8_t kNone = 255;

bool ReadEverything(Program& p) {
  for (auto& d : p.model.disks) d.diskUsable = 1;
  if (!quelm::ReadDiskGeometry(p)) return false;
  quelm::ReadAllDisks(p);
  return true;
}

void AnalyseAndDraw(Program& p) {
  for (uint8_t d = 0; d < p.model.diskCount; ++d) {
    if (!p.model.disks[d].diskUsable) continue;
    p.model.currentDisk = d;
    quelm::FindPartitionSpace(p, quelm::PartitionType::kPrimaryDos);
    quelm::FindPartitionSpace(p, quelm::PartitionType::kExtended);
    if (quelm::HasSystemId(p, 0x05)) quelm::FindLogicalDriveSpace(p);
    quelm::AssignDriveLetters(p);
    quelm::ShowPartitionTable(p);
    if (quelm::HasSystemId(p, 0x05)) quelm::ShowLogicalDriveTable(p);
  }
  // The report of /STATUS: the same table, without waiting for a key.
  p.model.currentDisk = 0;
  p.options.statusOnly = 1;
  quelm::ShowDiskStatus(p);
  p.options.statusOnly = 0;
}

// One change on one disk, chosen by `choice`, as the menus make them.
void Change(Program& p, uint8_t choice) {
  p.model.currentDisk = static_cast<uint8_t>(choice % p.model.diskCount);
  if (!p.model.current().diskUsable) return;
  switch ((choice >> 3) & 3) {
    case 0:
      if (quelm::FindEmptySlot(p) != kNone) {
        const uint8_t type = (choice & 0x80) ? 5 : 0;
        if (type == 5 && quelm::HasSystemId(p, 0x05)) return;
        const uint8_t i = quelm::FindPartitionSpace(p, static_cast<quelm::PartitionType>(type));
        const uint16_t size = p.model.freeSpace[i].sizeCylinders;
        if (size != 0) quelm::MakePartition(p, size, i, 0, type);
      }
      break;
    case 1:
      if (quelm::HasSystemId(p, 0x05) && quelm::FindFreeLogicalRecord(p) != kNone) {
        const uint8_t i = quelm::FindLogicalDriveSpace(p);
        const uint16_t size = p.model.freeSpace[i].sizeCylinders;
        if (size != 0) quelm::MakeLogicalDrive(p, (choice & 0x80) ? 1 : size, i);
      }
      break;
    case 2:
      if (quelm::CountDosLogicalDrives(p) != 0) {
        const uint8_t n = static_cast<uint8_t>((choice >> 5) % quelm::CountDosLogicalDrives(p));
        quelm::ClearLogicalDrive(p, p.model.currentDisk, quelm::FindDosLogicalDrive(p, n));
      }
      break;
    case 3:
      quelm::ClearPartition(p, p.model.currentDisk, (choice >> 5) & 3);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quelm::fuzz::Input in(data, size);
  quelm::FakePlatform platform;
  quelm::fuzz::AddDisks(in, platform, -1);
  const uint8_t choice = size > 0 ? data[size - 1] : 0;

  Program p(platform);
  try {
    quelm::SetUpScreen(p);
    if (!ReadEverything(p)) return 0;
    // Reading writes nothing (the track test of the analysis may).
    if (platform.CountCalls('W') != 0) std::abort();
    AnalyseAndDraw(p);
    quelm::fuzz::CheckDiskCalls(platform, &p);

    Change(p, choice);
    quelm::WriteChangedTables(p);
    quelm::fuzz::CheckDiskCalls(platform, &p);

    // What was written reads back without fault.
    Program again(platform);
    quelm::SetUpScreen(again);
    if (ReadEverything(again)) AnalyseAndDraw(again);
    quelm::fuzz::CheckDiskCalls(platform, &p);
  } catch (const quelm::FakeExit& e) {
    // An internal error on a disk that someone can really have is a fault;
    // QUELM_FUZZ_SHOW=1 shows how the run ended when replaying an input.
    if (getenv("QUELM_FUZZ_SHOW")) {
      fprintf(stderr, "exit %d code %d\n%s\n", static_cast<int>(e.kind), e.code,
              platform.ScreenText().c_str());
    }
    std::abort();
  }
  return 0;
}
