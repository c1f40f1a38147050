// Feeds arbitrary master and extended boot records on up to 8 disks to the
// reader and the free-space analysis. Whatever the sectors hold, reading
// must end, must not touch a sector outside a disk's geometry, and must
// write nothing; the analysis must stay inside the disk as well.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "control/program.h"
#include "disk/disk_reader.h"
#include "platform/fake_platform.h"
#include "space/free_space.h"
#include "space/partition_maker.h"

namespace {

using quelm::Chs;
using quelm::FakeDisk;
using quelm::FakePlatform;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool Empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A boot record: 64 table bytes from the input, a signature most of the time.
quelm::Sector MakeRecord(Input& in) {
  quelm::Sector s{};
  for (size_t i = 446; i < 510; ++i) s[i] = in.Byte();
  if ((in.Byte() & 7) != 0) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

void CheckInsideGeometry(const FakePlatform& platform) {
  for (const quelm::DiskCall& call : platform.diskCalls) {
    if (call.service == 'P') continue;
    const size_t index = call.registers.dl - 0x80;
    if (index >= platform.disks.size()) std::abort();
    const Chs at = quelm::ChsOf(call.registers);
    if (!platform.disks[index].Contains(at)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  FakePlatform platform;
  const int disks = 1 + in.Byte() % 8;
  for (int d = 0; d < disks; ++d) {
    const uint16_t cylinders = 1 + in.Word() % 1024;
    const uint16_t heads = 1 + in.Byte() % 255;
    const uint8_t sectors = 1 + in.Byte() % 63;
    platform.AddDisk(cylinders, heads, sectors);
    platform.disks.back().sectors[0] = MakeRecord(in);
  }
  // The rest places extended boot records at head 0, sector 1 of cylinders.
  while (!in.Empty()) {
    FakeDisk& disk = platform.disks[in.Byte() % disks];
    const Chs at{static_cast<uint16_t>(in.Word() % disk.cylinders), 0, 1};
    disk.Write(at, MakeRecord(in));
  }

  quelm::Program p(platform);
  try {
    for (auto& d : p.model.disks) d.diskUsable = 1;
    if (!quelm::ReadDiskGeometry(p)) return 0;
    quelm::ReadAllDisks(p);
    CheckInsideGeometry(platform);
    if (platform.CountCalls('W') != 0) std::abort();

    for (uint8_t d = 0; d < p.model.diskCount; ++d) {
      if (!p.model.disks[d].diskUsable) continue;
      p.model.currentDisk = d;
      quelm::FindPartitionSpace(p, 0);
      quelm::FindPartitionSpace(p, 5);
      if (quelm::HasSystemId(p, 0x05)) quelm::FindLogicalDriveSpace(p);
    }
    CheckInsideGeometry(platform);
  } catch (const quelm::FakeExit&) {
    // An internal error on a disk that someone can really have is a fault.
    std::abort();
  }
  return 0;
}
