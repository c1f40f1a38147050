/*
 * Checks the VHD code against bytes built by hand and against its own writers. The first footer
 * tests lay out 512-byte footers with local helpers, so a mistake shared by writer and reader
 * cannot hide; the round-trip tests then write a structure, read it back and compare fields. The
 * rest covers the sector bitmap, the parent paths held in locators with their UTF-16 conversions,
 * and the layout check of a block table.
 */
#include "host/images/vhd.h"

#include <gtest/gtest.h>

#include "host/images/vhd_dynamic.h"

#include <cstring>
#include <vector>

namespace quelm {
namespace {

// Writes the low `bytes` bytes of `value`, most significant first, as the footer's numbers are
// stored: 615 (0x0267) in 2 bytes gives 02 67.
void PutBig(uint8_t* p, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::vector<uint8_t> Footer(uint32_t type, uint16_t c, uint8_t h, uint8_t s, uint64_t size) {
  std::vector<uint8_t> f(kVhdFooterSize, 0);
  std::memcpy(f.data(), "conectix", 8);
  PutBig(&f[8], 2, 4);
  PutBig(&f[12], 0x00010000, 4);
  // A fixed disk has no dynamic header to point to and carries all ones here; otherwise the header
  // follows the 512-byte footer copy at the start of the file.
  PutBig(&f[16], type == 2 ? ~0ull : 512, 8);
  PutBig(&f[40], size, 8);
  PutBig(&f[48], size, 8);
  PutBig(&f[56], c, 2);
  f[58] = h;
  f[59] = s;
  PutBig(&f[60], type, 4);
  // Comes last because the sum covers the fields above; it is worked out while bytes 64-67 are
  // still zero.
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
  // Turns the cylinder count from 100 into 101 under an unchanged checksum. The cookie is intact,
  // so the read still succeeds and the damage shows in checksumValid: callers have to look at
  // both.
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
  // One byte more makes 513, so the last 512 bytes start at the 'o' of the cookie.
  shifted.push_back(0);
  EXPECT_FALSE(ReadVhdFooter(shifted.data(), shifted.size(), &footer));
}

TEST(VhdFooter, WrittenFooterReadsBackWithAValidChecksum) {
  VhdFooter f;
  f.diskType = static_cast<uint32_t>(VhdDiskType::kDynamic);
  f.dataOffset = 512;
  f.timeStamp = 123456;
  f.creatorApplication = {'q', 'e', 'l', 'm'};
  f.originalSizeBytes = f.currentSizeBytes = 615 * 4 * 17 * 512ull;
  f.cylinders = 615;
  f.heads = 4;
  f.sectorsPerTrack = 17;
  for (int i = 0; i < 16; ++i) f.uniqueId[i] = static_cast<uint8_t>(i * 3);
  uint8_t bytes[kVhdFooterSize];
  WriteVhdFooter(f, bytes);
  EXPECT_EQ(0, std::memcmp(bytes, "conectix", 8));
  EXPECT_EQ(2, bytes[11]);  // the reserved feature bit every footer sets
  VhdFooter back;
  ASSERT_TRUE(ReadVhdFooter(bytes, sizeof bytes, &back));
  EXPECT_TRUE(back.checksumValid);
  EXPECT_EQ(f.diskType, back.diskType);
  EXPECT_EQ(f.dataOffset, back.dataOffset);
  EXPECT_EQ(f.timeStamp, back.timeStamp);
  EXPECT_EQ(f.currentSizeBytes, back.currentSizeBytes);
  EXPECT_EQ(615, back.cylinders);
  EXPECT_EQ(4, back.heads);
  EXPECT_EQ(17, back.sectorsPerTrack);
  EXPECT_EQ(f.uniqueId, back.uniqueId);
  EXPECT_EQ(f.creatorApplication, back.creatorApplication);
}

TEST(VhdDynamicHeader, RoundTripsWithParentNameAndLocators) {
  VhdDynamicHeader h;
  h.tableOffset = 1536;
  h.maxTableEntries = 40;
  h.blockSizeBytes = kVhdDefaultBlockBytes;
  for (int i = 0; i < 16; ++i) h.parentUniqueId[i] = static_cast<uint8_t>(0xA0 + i);
  h.parentTimeStamp = 77;
  h.parentName = "p\xC3\xA4rent.vhd";  // a non-ASCII name survives UTF-16
  h.parentLocators[0] = {kVhdLocatorW2ru, 1, 22, 4096};
  h.parentLocators[7] = {kVhdLocatorW2ku, 2, 600, 4608};
  uint8_t bytes[kVhdDynamicHeaderSize];
  WriteVhdDynamicHeader(h, bytes);
  VhdDynamicHeader back;
  ASSERT_TRUE(ReadVhdDynamicHeader(bytes, sizeof bytes, &back));
  EXPECT_TRUE(back.checksumValid);
  EXPECT_EQ(0x00010000u, back.headerVersion);
  EXPECT_EQ(1536u, back.tableOffset);
  EXPECT_EQ(40u, back.maxTableEntries);
  EXPECT_EQ(kVhdDefaultBlockBytes, back.blockSizeBytes);
  EXPECT_EQ(h.parentUniqueId, back.parentUniqueId);
  EXPECT_EQ(77u, back.parentTimeStamp);
  EXPECT_EQ(h.parentName, back.parentName);
  EXPECT_EQ(kVhdLocatorW2ku, back.parentLocators[7].platformCode);
  EXPECT_EQ(600u, back.parentLocators[7].dataLengthBytes);
  EXPECT_EQ(4608u, back.parentLocators[7].dataOffset);
  // The name is stored big-endian: 'p' is the second byte.
  EXPECT_EQ(0, bytes[64]);
  EXPECT_EQ('p', bytes[65]);

  // Flips a bit in the table entry count, 40 becoming 296. A bad checksum is reported in the
  // field, while a broken cookie, as below, makes the read itself fail.
  bytes[30] ^= 1;
  ASSERT_TRUE(ReadVhdDynamicHeader(bytes, sizeof bytes, &back));
  EXPECT_FALSE(back.checksumValid);
  bytes[0] = 'X';
  EXPECT_FALSE(ReadVhdDynamicHeader(bytes, sizeof bytes, &back));
  EXPECT_FALSE(ReadVhdDynamicHeader(bytes, sizeof bytes - 1, &back));
}

TEST(VhdBitmap, FirstSectorIsTheHighBitAndBitmapsFillWholeSectors) {
  uint8_t bitmap[512] = {};
  VhdBitmapSet(bitmap, 0);
  // Sector 9 is bit 1 of byte 1 counted from the high end: 0x80 >> 1 = 0x40.
  VhdBitmapSet(bitmap, 9);
  EXPECT_EQ(0x80, bitmap[0]);
  EXPECT_EQ(0x40, bitmap[1]);
  EXPECT_TRUE(VhdBitmapHas(bitmap, 9));
  EXPECT_FALSE(VhdBitmapHas(bitmap, 8));
  EXPECT_EQ(512u, VhdBitmapBytes(4096));  // a 2 MiB block
  EXPECT_EQ(512u, VhdBitmapBytes(1));
  EXPECT_EQ(1024u, VhdBitmapBytes(4097));
  EXPECT_EQ(8192u, VhdBitmapBytes(65536));
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Adds a zero high byte to each character, which is right for ASCII alone. NULs inside the string
// pass through, as the padded case needs.
std::vector<uint8_t> Utf16Le(const std::string& ascii) {
  std::vector<uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Windows paths, in UTF-16LE or single bytes for Wi2r, come back with forward slashes; a MacX file
// URL loses its host and has %20 turned into a blank. Odd lengths, lone surrogates, empty data and
// codes without a path must return false.
TEST(VhdLocator, DecodesThePathsOfEachPlatformCode) {
  struct Case {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> data;
    bool ok;
    std::string path;
  } const kCases[] = {
      {"W2ru relative, Windows separators", kVhdLocatorW2ru, Utf16Le(".\\dir\\p.vhd"), true,
       "./dir/p.vhd"},
      {"W2ku absolute, NUL padded", kVhdLocatorW2ku, Utf16Le(std::string("/srv/p.vhd\0\0", 12)),
       true, "/srv/p.vhd"},
      {"W2ku with a drive letter", kVhdLocatorW2ku, Utf16Le("C:\\vm\\p.vhd"), true,
       "C:/vm/p.vhd"},
      {"Wi2r deprecated ANSI", kVhdLocatorWi2r, Bytes(".\\p.vhd"), true, "./p.vhd"},
      {"MacX file URL", kVhdLocatorMacX, Bytes("file://localhost/srv/my%20disk.vhd"), true,
       "/srv/my disk.vhd"},
      {"MacX without host", kVhdLocatorMacX, Bytes("file:///srv/p.vhd"), true, "/srv/p.vhd"},
      {"MacX not a file URL", kVhdLocatorMacX, Bytes("http://x/p.vhd"), false, ""},
      {"MacX bad escape", kVhdLocatorMacX, Bytes("file:///p%2"), false, ""},
      {"Mac alias has no path", kVhdLocatorMac, Bytes("alias"), false, ""},
      {"no locator", kVhdLocatorNone, Bytes("p.vhd"), false, ""},
      {"odd UTF-16 length", kVhdLocatorW2ru, {'p', 0, '.'}, false, ""},
      {"unpaired surrogate", kVhdLocatorW2ru, {0x00, 0xD8, 'x', 0}, false, ""},
      {"empty", kVhdLocatorW2ru, {}, false, ""},
  };
  for (const Case& c : kCases) {
    std::string path;
    EXPECT_EQ(c.ok, DecodeVhdLocatorPath(c.code, c.data.data(), c.data.size(), &path)) << c.name;
    // On failure both sides become empty, so what the decoder leaves in `path` then is not
    // checked.
    EXPECT_EQ(c.ok ? c.path : std::string(), c.ok ? path : std::string()) << c.name;
  }
}

TEST(VhdLocator, Utf16SurrogatePairsBecomeOneCharacter) {
  // 0x1F600 - 0x10000 = 0xF600; its upper ten bits give 0xD83D and its lower ten 0xDE00, each
  // stored low byte first to match the `false` argument.
  const uint8_t data[] = {0x3D, 0xD8, 0x00, 0xDE, 'a', 0};  // U+1F600, 'a'
  std::string text;
  ASSERT_TRUE(Utf16ToUtf8(data, sizeof data, false, &text));
  // The literal is split because \x80a would be read as one hex escape.
  EXPECT_EQ("\xF0\x9F\x98\x80" "a", text);
  std::vector<uint8_t> back;
  ASSERT_TRUE(Utf8ToUtf16(text, false, &back));
  EXPECT_EQ(std::vector<uint8_t>(data, data + sizeof data), back);
  EXPECT_FALSE(Utf8ToUtf16("\xC3", false, &back));       // cut short
  EXPECT_FALSE(Utf8ToUtf16("\xC0\x80", false, &back));   // overlong
  EXPECT_FALSE(Utf8ToUtf16("\xED\xA0\x80", false, &back));  // a surrogate
}

TEST(VhdBlockTable, BlocksMustLieInsideTheFileApartFromEachOther) {
  // 4608 bytes, or 9 sectors. Table entries are sector numbers, so a block at 4 takes sectors 4 to
  // 12 and the next one fits at 13.
  const uint64_t block = 512 + 4096;  // bitmap and data
  // Offset and length of the footer copy, the dynamic header and the table. They end at byte 2048,
  // so sector 4 is the first free one and entry 3 lands on the table.
  const std::vector<VhdFileRange> reserved = {{0, 512}, {512, 1024}, {1536, 512}};
  const uint32_t u = kVhdUnallocated;
  struct Case {
    const char* name;
    std::vector<uint32_t> table;
    uint32_t used;
    bool ok;
    const char* inProblem;
  } const kCases[] = {
      {"none allocated", {u, u, u}, 3, true, ""},
      {"two in a row", {4, 4 + 9, u}, 3, true, ""},
      {"out of order is fine", {4 + 9, u, 4}, 3, true, ""},
      {"past the footer", {4 + 18}, 1, false, "block 0 past the end"},
      {"over the table", {3}, 1, false, "block 0 over the image's own header"},
      {"over each other", {4, u, 8}, 3, false, "blocks 0 and 2 over each other"},
      {"unused entries are not looked at", {4, 4}, 1, true, ""},
  };
  // 2048 + 9216 = 11264, which is sector 22. The entry 4 + 18 is that very sector, so such a block
  // would begin on the footer.
  const uint64_t footerOffset = 4 * 512 + 2 * block;  // room for two blocks
  for (const Case& c : kCases) {
    std::string problem;
    EXPECT_EQ(c.ok, CheckVhdBlockTable(c.table, c.used, block, footerOffset, reserved, &problem))
        << c.name;
    // An empty inProblem is found in any string, so for the accepted tables this line demands
    // nothing.
    EXPECT_NE(std::string::npos, problem.find(c.inProblem)) << c.name << ": " << problem;
  }
}

}  // namespace
}  // namespace quelm
