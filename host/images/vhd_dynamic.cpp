/*
 * Encodes and decodes the structures behind a VHD's footer and checks where a block table puts its
 * blocks. The header codec relies on the UTF-16 converters for the parent's name, and
 * DecodeVhdLocatorPath uses them, or the file URL parser, to turn a locator's data into a path.
 * Decoders build their result in a local and store it only on success, so a failed call leaves the
 * caller's output alone. CheckVhdBlockTable works on table entries already converted to native
 * integers.
 */
#include "host/images/vhd_dynamic.h"

#include <algorithm>
#include <cstring>

#include "host/images/vhd.h"

namespace quelm {

namespace {

constexpr size_t kHeaderChecksumOffset = 36;
constexpr size_t kParentNameOffset = 64;
constexpr size_t kParentNameBytes = 512;
// The locators start right behind the name field (64 + 512), and eight of them at 24 bytes end at
// 768, inside the 1024-byte header.
constexpr size_t kLocatorsOffset = 576;
constexpr size_t kLocatorBytes = 24;
constexpr uint32_t kHeaderVersion = 0x00010000;

uint16_t Unit(const uint8_t* p, bool bigEndian) {
  return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1])
                   : static_cast<uint16_t>((p[1] << 8) | p[0]);
}

void AppendUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The next code point of UTF-8 `text` at `*at`; false for malformed bytes.
bool NextCodePoint(const std::string& text, size_t* at, uint32_t* code) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(*at);
  int extra = 0;
  uint32_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    return false;
  }
  // The last continuation byte must lie inside the text; a sequence cut off by the end is
  // malformed.
  if (*at + static_cast<size_t>(extra) >= text.size()) return false;
  for (int i = 1; i <= extra; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return false;
    value = (value << 6) | (byte(*at + i) & 0x3F);
  }
  // The smallest value that needs each length, indexed by the number of continuation bytes. It
  // rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  // Surrogates and values past 0x10FFFF are refused too.
  static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  *at += static_cast<size_t>(extra) + 1;
  *code = value;
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file URL ("file://localhost/dir/parent.vhd", "file:///dir/parent.vhd" or
// "file://./parent.vhd") as a path, its %XX escapes decoded.
bool FileUrlPath(const std::string& url, std::string* path) {
  static const std::string kScheme = "file://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string rest = url.substr(kScheme.size());
  // Compares ten characters but erases nine, so the slash stays and the path remains absolute:
  // "localhost/dir/a.vhd" becomes "/dir/a.vhd".
  if (rest.compare(0, 10, "localhost/") == 0) rest.erase(0, 9);
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      decoded += rest[i];
      continue;
    }
    // Both digits must be present, so a text ending in "%4" is refused.
    if (i + 2 >= rest.size()) return false;
    const int high = HexValue(rest[i + 1]);
    const int low = HexValue(rest[i + 2]);
    // %00 is refused as well, because a NUL would end the path early.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return false;
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  *path = decoded;
  return true;
}

}  // namespace

bool Utf16ToUtf8(const uint8_t* data, size_t size, bool bigEndian, std::string* out) {
  // With an even size, each index below the size has a whole unit behind it, which the reads below
  // depend on.
  if (size % 2 != 0) return false;
  std::string text;
  for (size_t i = 0; i < size; i += 2) {
    const uint16_t unit = Unit(data + i, bigEndian);
    if (unit == 0) break;
    uint32_t code = unit;
    // A low surrogate is valid only as the second half of a pair, and that half is consumed below,
    // so meeting one here means it is unpaired.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 2 >= size) return false;
      const uint16_t low = Unit(data + i + 2, bigEndian);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + (0x3D << 10 |
      // 0x200) = 0x1F600.
      code = 0x10000 + ((static_cast<uint32_t>(unit - 0xD800) << 10) | (low - 0xDC00));
      i += 2;
    }
    AppendUtf8(code, &text);
  }
  *out = text;
  return true;
}

bool Utf8ToUtf16(const std::string& text, bool bigEndian, std::vector<uint8_t>* out) {
  std::vector<uint8_t> bytes;
  const auto put = [&](uint16_t unit) {
    const uint8_t high = static_cast<uint8_t>(unit >> 8);
    const uint8_t low = static_cast<uint8_t>(unit);
    bytes.push_back(bigEndian ? high : low);
    bytes.push_back(bigEndian ? low : high);
  };
  for (size_t at = 0; at < text.size();) {
    uint32_t code = 0;
    // NextCodePoint moves `at` on by at least one byte when it succeeds, so the loop ends.
    if (!NextCodePoint(text, &at, &code)) return false;
    if (code >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: 0x1F600 less 0x10000 is 0xF600, which splits
      // into D83D and DE00.
      put(static_cast<uint16_t>(0xD800 + ((code - 0x10000) >> 10)));
      put(static_cast<uint16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(code));
    }
  }
  *out = bytes;
  return true;
}

bool ReadVhdDynamicHeader(const uint8_t* bytes, size_t size, VhdDynamicHeader* out) {
  if (bytes == nullptr || size < kVhdDynamicHeaderSize) return false;
  if (std::memcmp(bytes, "cxsparse", 8) != 0) return false;
  VhdDynamicHeader h;
  h.tableOffset = ReadBig64(bytes + 16);
  h.headerVersion = ReadBig32(bytes + 24);
  h.maxTableEntries = ReadBig32(bytes + 28);
  h.blockSizeBytes = ReadBig32(bytes + 32);
  // The checksum is recorded, not enforced; callers have to look at the flag before trusting the
  // fields.
  h.checksumValid = ReadBig32(bytes + kHeaderChecksumOffset) ==
                    VhdChecksum(bytes, kVhdDynamicHeaderSize, kHeaderChecksumOffset);
  std::memcpy(h.parentUniqueId.data(), bytes + 40, 16);
  h.parentTimeStamp = ReadBig32(bytes + 56);
  // A name that does not decode is only a name: the locators find the parent.
  if (!Utf16ToUtf8(bytes + kParentNameOffset, kParentNameBytes, true, &h.parentName))
    h.parentName.clear();
  for (int i = 0; i < kVhdParentLocatorCount; ++i) {
    const uint8_t* e = bytes + kLocatorsOffset + i * kLocatorBytes;
    VhdParentLocator& l = h.parentLocators[static_cast<size_t>(i)];
    l.platformCode = ReadBig32(e);
    l.dataSpace = ReadBig32(e + 4);
    l.dataLengthBytes = ReadBig32(e + 8);
    // The four bytes at offset 12 of an entry are passed over here and stay zero when written.
    l.dataOffset = ReadBig64(e + 16);
  }
  *out = h;
  return true;
}

void WriteVhdDynamicHeader(const VhdDynamicHeader& header, uint8_t* out) {
  std::memset(out, 0, kVhdDynamicHeaderSize);
  std::memcpy(out, "cxsparse", 8);
  WriteBig64(out + 8, ~uint64_t{0});
  WriteBig64(out + 16, header.tableOffset);
  // The version written is the constant; `header.headerVersion` is not consulted.
  WriteBig32(out + 24, kHeaderVersion);
  WriteBig32(out + 28, header.maxTableEntries);
  WriteBig32(out + 32, header.blockSizeBytes);
  std::memcpy(out + 40, header.parentUniqueId.data(), 16);
  WriteBig32(out + 56, header.parentTimeStamp);
  std::vector<uint8_t> name;
  // A name that is not valid UTF-8 leaves the field zero, and a long one is cut at 512 bytes, or
  // 256 code units, so that it cannot run into the locators.
  if (Utf8ToUtf16(header.parentName, true, &name) && !name.empty())
    std::memcpy(out + kParentNameOffset, name.data(), std::min(name.size(), kParentNameBytes));
  for (int i = 0; i < kVhdParentLocatorCount; ++i) {
    uint8_t* e = out + kLocatorsOffset + i * kLocatorBytes;
    const VhdParentLocator& l = header.parentLocators[static_cast<size_t>(i)];
    WriteBig32(e, l.platformCode);
    WriteBig32(e + 4, l.dataSpace);
    WriteBig32(e + 8, l.dataLengthBytes);
    WriteBig64(e + 16, l.dataOffset);
  }
  // Comes last because the sum covers the name and locators as well.
  WriteBig32(out + kHeaderChecksumOffset,
             VhdChecksum(out, kVhdDynamicHeaderSize, kHeaderChecksumOffset));
}

uint32_t VhdBitmapBytes(uint32_t sectorsPerBlock) {
  // Rounds up twice, first to bytes and then to sectors: 4096 sectors need 512 bytes and fit one
  // sector, while 4097 need 513 and take 1024.
  const uint32_t bytes = (sectorsPerBlock + 7) / 8;
  return (bytes + 511) / 512 * 512;
}

bool VhdBitmapHas(const uint8_t* bitmap, uint32_t sector) {
  // Bits run from the highest down: sector 10 is byte 1, mask 0x80 >> 2 = 0x20.
  return (bitmap[sector / 8] & (0x80 >> (sector % 8))) != 0;
}

void VhdBitmapSet(uint8_t* bitmap, uint32_t sector) {
  bitmap[sector / 8] = static_cast<uint8_t>(bitmap[sector / 8] | (0x80 >> (sector % 8)));
}

bool DecodeVhdLocatorPath(uint32_t platformCode, const uint8_t* data, size_t size,
                          std::string* path) {
  std::string text;
  switch (platformCode) {
    case kVhdLocatorW2ru:
    case kVhdLocatorW2ku:
      // Locator data is little-endian, unlike the parent name in the header, hence the false.
      if (!Utf16ToUtf8(data, size, false, &text)) return false;
      break;
    case kVhdLocatorWi2r:
    case kVhdLocatorWi2k:
      text.assign(reinterpret_cast<const char*>(data), size);
      // Cuts the text at its first NUL, dropping any padding; c_str() supplies a terminator when
      // the data has none.
      text.resize(std::strlen(text.c_str()));
      break;
    case kVhdLocatorMacX: {
      std::string url(reinterpret_cast<const char*>(data), size);
      url.resize(std::strlen(url.c_str()));
      if (!FileUrlPath(url, &text)) return false;
      break;
    }
    default:
      return false;
  }
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  // Turns "..\base\parent.vhd" into "../base/parent.vhd".
  std::replace(text.begin(), text.end(), '\\', '/');
  *path = text;
  return true;
}

bool CheckVhdBlockTable(const std::vector<uint32_t>& table, uint32_t usedEntries,
                        uint64_t blockFileBytes, uint64_t footerOffset,
                        const std::vector<VhdFileRange>& reserved, std::string* problem) {
  struct Placed {
    uint64_t offset;
    uint32_t block;
  };
  std::vector<Placed> placed;
  // Bounded by the vector too, so a count larger than the table cannot read past its end.
  const uint32_t entries = std::min<uint32_t>(usedEntries, static_cast<uint32_t>(table.size()));
  for (uint32_t block = 0; block < entries; ++block) {
    if (table[block] == kVhdUnallocated) continue;
    // Widened before multiplying: in 32 bits the product would wrap from sector 8388608 on.
    const uint64_t offset = uint64_t{table[block]} * 512;
    if (offset + blockFileBytes > footerOffset) {
      *problem =
          "its block table places block " + std::to_string(block) + " past the end of the image.";
      return false;
    }
    for (const VhdFileRange& r : reserved) {
      // Ranges are half-open, so touching is allowed. With 512 to 1536 reserved, a block at sector
      // 3 (byte 1536) passes and one at sector 2 (byte 1024) fails.
      if (offset < r.offset + r.bytes && r.offset < offset + blockFileBytes) {
        *problem = "its block table places block " + std::to_string(block) +
                   " over the image's own header, table or parent locators.";
        return false;
      }
    }
    placed.push_back({offset, block});
  }
  // All blocks have the same length, so once sorted by offset an overlap must show between
  // neighbours, and comparing every pair is unnecessary.
  std::sort(placed.begin(), placed.end(),
            [](const Placed& a, const Placed& b) { return a.offset < b.offset; });
  for (size_t i = 1; i < placed.size(); ++i) {
    // Two blocks given the same sector are caught here too. With 4097 sectors per block, blocks at
    // sectors 4 and 4101 just touch and pass, while 4 and 4100 overlap.
    if (placed[i].offset < placed[i - 1].offset + blockFileBytes) {
      *problem = "its block table places blocks " + std::to_string(placed[i - 1].block) + " and " +
                 std::to_string(placed[i].block) + " over each other.";
      return false;
    }
  }
  return true;
}

}  // namespace quelm
