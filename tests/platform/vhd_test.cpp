/*
 * Builds VHD footers in memory and checks how ReadVhdFooter finds, decodes and validates them.
 * Footer writes the fields, then the checksum, and the tests hand the result over alone, behind
 * other data, damaged, cut short or shifted. Finding a footer and trusting it are separate
 * results: a bad checksum still reads successfully and shows only in checksumValid.
 */
#include "platform/vhd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quelm {
namespace {

// Writes the most significant byte first, as VHD fields are stored: PutBig(p, 615, 2) gives 02h
// 67h.
void PutBig(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> Footer(uint32_t type, uint16_t c, uint8_t h, uint8_t s, uint64_t size) {
  std::vector<uint8_t> f(kVhdFooterSize, 0);
  std::memcpy(f.data(), "conectix", 8);
  PutBig(&f[8], 2, 4);
  PutBig(&f[12], 0x00010000, 4);
  // A fixed disk has no further header, so this offset is all ones; the other types point behind a
  // 512-byte footer.
  PutBig(&f[16], type == 2 ? ~0ull : 512, 8);
  PutBig(&f[40], size, 8);
  PutBig(&f[48], size, 8);
  PutBig(&f[56], c, 2);
  f[58] = h;
  f[59] = s;
  PutBig(&f[60], type, 4);
  // Must stay the last write, because the sum covers the fields above. Its own four bytes are
  // still zero here.
  PutBig(&f[64], VhdFooterChecksum(f.data()), 4);
  return f;
}

TEST(VhdFooter, DecodesFixedFooterAtTheEndOfTheBytes) {
  std::vector<uint8_t> bytes(1024, 0xAB);
  const std::vector<uint8_t> f = Footer(2, 615, 4, 17, 615 * 4 * 17 * 512ull);
  bytes.insert(bytes.end(), f.begin(), f.end());
  VhdFooter footer;
  ASSERT_TRUE(ReadVhdFooter(bytes.data(), bytes.size(), &footer));
  EXPECT_TRUE(footer.checksumValid);
  EXPECT_EQ(2u, footer.diskType);
  EXPECT_EQ(615, footer.cylinders);
  EXPECT_EQ(4, footer.heads);
  EXPECT_EQ(17, footer.sectorsPerTrack);
  EXPECT_EQ(615 * 4 * 17 * 512ull, footer.currentSizeBytes);
}

TEST(VhdFooter, TellsDynamicAndDamagedFootersApart) {
  VhdFooter footer;
  const std::vector<uint8_t> dynamic = Footer(3, 100, 16, 63, 1 << 20);
  ASSERT_TRUE(ReadVhdFooter(dynamic.data(), dynamic.size(), &footer));
  EXPECT_EQ(3u, footer.diskType);
  EXPECT_TRUE(footer.checksumValid);

  std::vector<uint8_t> damaged = Footer(2, 100, 16, 63, 1 << 20);
  // Turns the stored cylinder count from 100 into 101 after the checksum was taken. The cookie is
  // intact, so the read succeeds.
  damaged[57] ^= 1;
  ASSERT_TRUE(ReadVhdFooter(damaged.data(), damaged.size(), &footer));
  EXPECT_FALSE(footer.checksumValid);
}

TEST(VhdFooter, NoCookieOrTooShortIsNoFooter) {
  VhdFooter footer;
  std::vector<uint8_t> raw(4096, 0);
  EXPECT_FALSE(ReadVhdFooter(raw.data(), raw.size(), &footer));
  const std::vector<uint8_t> f = Footer(2, 1, 1, 1, 512);
  EXPECT_FALSE(ReadVhdFooter(f.data(), f.size() - 1, &footer));
  EXPECT_FALSE(ReadVhdFooter(nullptr, 0, &footer));
  // The cookie must start the last 512 bytes, not just appear somewhere.
  std::vector<uint8_t> shifted = f;
  shifted.push_back(0);
  EXPECT_FALSE(ReadVhdFooter(shifted.data(), shifted.size(), &footer));
}

}  // namespace
}  // namespace quelm
