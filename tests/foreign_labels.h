// Disk labels of other systems written from their published layouts, for
// tests that need an Atari disk or a BSD slice as libblkid reads them:
// small enough to write into an image file directly, with a partition or
// two.
#ifndef QUELM_TESTS_FOREIGN_LABELS_H_
#define QUELM_TESTS_FOREIGN_LABELS_H_

#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace quelm {
namespace labels {

using Block = std::array<uint8_t, 512>;

inline void PutLe16(Block& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(Block& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutBe32(Block& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

inline bool WriteBlock(const std::filesystem::path& image, uint64_t lba, const Block& b) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(lba * 512));
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(f);
}

// The BSD disklabel as i386 BSDs keep it: sector 1, little-endian, the
// magic 82564557h at its start and again after the drive data, a 16-bit
// XOR checksum over the label and its partitions, in sector 1 of the slice
// that starts at `first` and holds `sectors`. Partition a holds a 4.2BSD
// file system over most of it; c, the whole slice, is unused. Offsets count
// from the start of the disk.
inline bool WriteBsdLabel(const std::filesystem::path& image, uint32_t first, uint32_t sectors) {
  constexpr uint32_t kMagic = 0x82564557;
  constexpr size_t kPartitions = 148;
  constexpr uint16_t kCount = 3;
  Block b{};
  PutLe32(b, 0, kMagic);
  PutLe16(b, 4, 4);  // d_type: SCSI
  std::memcpy(&b[8], "quelm-test", 10);
  PutLe32(b, 40, 512);                        // d_secsize
  PutLe32(b, 44, 63);                         // d_nsectors
  PutLe32(b, 48, 16);                         // d_ntracks
  PutLe32(b, 52, sectors / (16 * 63));        // d_ncylinders
  PutLe32(b, 56, 16 * 63);                    // d_secpercyl
  PutLe32(b, 60, sectors);                    // d_secperunit
  PutLe16(b, 72, 3600);                       // d_rpm
  PutLe16(b, 74, 1);                          // d_interleave
  PutLe32(b, 132, kMagic);                    // d_magic2
  PutLe16(b, 138, kCount);                    // d_npartitions
  PutLe32(b, 140, 8192);                      // d_bbsize
  PutLe32(b, 144, 8192);                      // d_sbsize
  PutLe32(b, kPartitions + 0, sectors - 63);  // a: p_size
  PutLe32(b, kPartitions + 4, first + 63);    //    p_offset
  PutLe32(b, kPartitions + 8, 2048);          //    p_fsize
  b[kPartitions + 12] = 7;                    //    p_fstype: 4.2BSD
  b[kPartitions + 13] = 8;                    //    p_frag
  PutLe32(b, kPartitions + 32, sectors);      // c: the whole slice, unused
  PutLe32(b, kPartitions + 36, first);
  uint16_t sum = 0;
  for (size_t at = 0; at < kPartitions + 16 * kCount; at += 2)
    sum ^= static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  PutLe16(b, 136, sum);  // d_checksum, counted as 0 above
  return WriteBlock(image, first + 1, b);
}

// The Atari (AHDI) root sector: the disk size at 1C2h and four partition
// entries from 1C6h, each a flag byte (bit 0: in use), a three-letter id,
// a big-endian start and size. One GEM partition after the root sector.
inline bool WriteAtariRootSector(const std::filesystem::path& image, uint32_t sectors) {
  Block b{};
  PutBe32(b, 0x1C2, sectors);
  b[0x1C6] = 0x01;
  std::memcpy(&b[0x1C7], "GEM", 3);
  PutBe32(b, 0x1CA, 2);
  PutBe32(b, 0x1CE, sectors / 2);
  b[0x1D2] = 0x01;
  std::memcpy(&b[0x1D3], "BGM", 3);
  PutBe32(b, 0x1D6, 2 + sectors / 2);
  PutBe32(b, 0x1DA, sectors / 4);
  return WriteBlock(image, 0, b);
}

}  // namespace labels
}  // namespace quelm

#endif  // QUELM_TESTS_FOREIGN_LABELS_H_
