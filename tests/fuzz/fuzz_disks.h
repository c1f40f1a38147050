// Fake disks built from fuzz input, and the checks every disk fuzz target
// makes on what the program asked of them.
#ifndef QUELM_TESTS_FUZZ_FUZZ_DISKS_H_
#define QUELM_TESTS_FUZZ_FUZZ_DISKS_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fake/fake_platform.h"
#include "state/program.h"

namespace quelm::fuzz {

// Reads the input front to back; past its end every byte is 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t Word() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
  bool Empty() const { return pos_ >= size_; }
  const uint8_t* Rest() const { return data_ + pos_; }
  size_t RestSize() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A boot record: 64 table bytes from the input, a signature most of the time.
inline Sector MakeRecord(Input& in) {
  Sector s{};
  for (size_t i = 446; i < 510; ++i) s[i] = in.Byte();
  if ((in.Byte() & 7) != 0) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// 1 to 8 disks of any geometry with a master boot record each, then
// `records` extended boot records at head 0, sector 1 of chosen cylinders
// (all the remaining input when `records` is negative).
inline void AddDisks(Input& in, FakePlatform& platform, int records) {
  const int disks = 1 + in.Byte() % 8;
  for (int d = 0; d < disks; ++d) {
    const uint16_t cylinders = 1 + in.Word() % 1024;
    const uint16_t heads = 1 + in.Byte() % 255;
    const uint8_t sectors = 1 + in.Byte() % 63;
    platform.AddDisk(cylinders, heads, sectors);
    platform.disks.back().sectors[0] = MakeRecord(in);
  }
  for (int r = 0; records < 0 ? !in.Empty() : r < records; ++r) {
    FakeDisk& disk = platform.disks[in.Byte() % disks];
    const Chs at{static_cast<uint16_t>(in.Word() % disk.cylinders), 0, 1};
    disk.Write(at, MakeRecord(in));
  }
}

// A boot record of the chain as the program read the disk: another tool
// may have put it anywhere, and it is rewritten where it is.
inline bool IsBootRecordAsRead(const Program* p, size_t disk, const FakeDisk& d, const Chs& at) {
  if (p == nullptr || disk >= kMaxDisks) return false;
  const uint64_t sector =
      (uint64_t{at.cylinder} * d.heads + at.head) * d.sectorsPerTrack + at.sector - 1;
  return HoldsBootRecord(p->model.disks[disk].readLayout, sector);
}

// Every transfer that succeeded lies inside its disk's geometry (a verify
// covers sectors `count` of one track; a table may point past the disk, and
// the BIOS refuses such a call), and every write goes to sector 1 of a
// track (the track test and the records the program lays out) or to a boot
// record of the chain as `p` read it.
inline void CheckDiskCalls(const FakePlatform& platform, const Program* p) {
  for (const DiskCall& call : platform.diskCalls) {
    // Drive parameters and write barriers name no sector.
    if (call.service == 'P' || call.service == 'F') continue;
    const size_t index = call.registers.dl - 0x80u;
    if (index >= platform.disks.size()) std::abort();
    // A write barrier names only its drive.
    if (call.service == 'F') continue;
    const FakeDisk& disk = platform.disks[index];
    const Chs at = ChsOf(call.registers);
    if (!disk.Contains(at)) {
      if (call.ok) std::abort();
      continue;
    }
    if (call.count == 0 || at.sector + call.count - 1 > disk.sectorsPerTrack) std::abort();
    if (call.service != 'V' && call.count != 1) std::abort();
    if (call.service == 'W' && at.sector != 1 && !IsBootRecordAsRead(p, index, disk, at)) std::abort();
  }
}

}  // namespace quelm::fuzz

#endif  // QUELM_TESTS_FUZZ_FUZZ_DISKS_H_
