/*
 * Fetches a drive's 512-byte IDENTIFY answer through SG_IO and turns it into geometry, sector
 * count and model name. AskAtaIdentify sends the block built by AtaIdentifyCommandBlock and fills
 * the raw data; DecodeAtaIdentify then checks that data without touching a device. Both write
 * their result only on success and otherwise put a reason in the why string.
 */
#include "host/images/ata_identify.h"

#include <scsi/sg.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace quelm {

namespace {

constexpr uint8_t kAtaPassThrough16 = 0x85;
constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr unsigned kTimeoutMs = 5000;

// Words are stored low byte first: bytes 34h 12h read as 1234h. n must stay within 0-255.
uint16_t Word(const AtaIdentifyData& d, int n) {
  return static_cast<uint16_t>(d[static_cast<size_t>(2 * n)] |
                               (d[static_cast<size_t>(2 * n + 1)] << 8));
}

// ATA strings hold two characters a word, the first in the high byte.
std::string AtaString(const AtaIdentifyData& d, int first, int last) {
  std::string text;
  for (int w = first; w <= last; ++w) {
    // Bytes outside 20h-7Eh become blanks, so the trimming below removes NUL padding too, while
    // blanks inside the text stay.
    for (char c : {static_cast<char>(Word(d, w) >> 8), static_cast<char>(Word(d, w) & 0xFF)})
      text += (c >= 0x20 && c < 0x7F) ? c : ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

}  // namespace

bool DecodeAtaIdentify(const AtaIdentifyData& d, AtaIdentity* out, std::string* why) {
  if (Word(d, 0) & 0x8000) {
    *why = "it answers as a packet device, not a disk";
    return false;
  }
  // Word 255: A5h in its low byte says the high byte makes all 512 bytes
  // add up to zero.
  if ((Word(d, 255) & 0xFF) == 0xA5) {
    // The cast keeps the sum modulo 256, which is what the checksum is defined on.
    uint8_t sum = 0;
    for (uint8_t b : d) sum = static_cast<uint8_t>(sum + b);
    if (sum != 0) {
      *why = "its IDENTIFY data fails its checksum";
      return false;
    }
  }
  const uint16_t cylinders = Word(d, 1);
  const uint16_t heads = Word(d, 3);
  const uint16_t sectors = Word(d, 6);
  // The limit of 63 also makes the narrowing of sectors to eight bits below lossless.
  if (cylinders == 0 || heads == 0 || heads > 16 || sectors == 0 || sectors > 63) {
    *why = "its IDENTIFY data holds no default geometry (" + std::to_string(cylinders) + "/" +
           std::to_string(heads) + "/" + std::to_string(sectors) + ")";
    return false;
  }
  AtaIdentity id;
  id.defaultGeometry.cylinders = cylinders;
  id.defaultGeometry.heads = heads;
  id.defaultGeometry.sectorsPerTrack = static_cast<uint8_t>(sectors);
  id.sectors = static_cast<uint64_t>(Word(d, 60)) | (static_cast<uint64_t>(Word(d, 61)) << 16);
  // Word 83 bit 10: the 48-bit sector count of words 100-103 is valid.
  if ((Word(d, 83) & 0xC400) == 0x4400) {
    uint64_t lba48 = 0;
    // Goes from the highest word down, as each shift makes room for the next: words 103 to 100
    // holding 0, 0, 1, 0 give 65536.
    for (int w = 103; w >= 100; --w) lba48 = (lba48 << 16) | Word(d, w);
    // A 48-bit count of zero thus leaves the count from words 60-61 in place.
    if (lba48 > id.sectors) id.sectors = lba48;
  }
  id.model = AtaString(d, 27, 46);
  *out = id;
  return true;
}

std::array<uint8_t, 16> AtaIdentifyCommandBlock() {
  std::array<uint8_t, 16> cdb{};
  cdb[0] = kAtaPassThrough16;
  cdb[1] = 4 << 1;  // protocol 4: PIO data-in
  // T_DIR 1 (to the host), BYT_BLOK 1 (the length counts blocks), T_LENGTH
  // 2 (the count is in the sector count field).
  cdb[2] = 0x0E;
  cdb[6] = 1;  // one block
  cdb[14] = kIdentifyDevice;
  return cdb;
}

bool AskAtaIdentify(int fd, AtaIdentifyData* data, std::string* why) {
  std::array<uint8_t, 16> cdb = AtaIdentifyCommandBlock();
  uint8_t sense[32] = {};
  // A local buffer, so a failed or short transfer leaves the caller's data as it was.
  AtaIdentifyData buffer{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = static_cast<unsigned char>(cdb.size());
  io.cmdp = cdb.data();
  io.dxfer_len = static_cast<unsigned>(buffer.size());
  io.dxferp = buffer.data();
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.timeout = kTimeoutMs;
  // Success here only means the request was carried out; how the command itself ended is in the
  // status fields checked next.
  if (ioctl(fd, SG_IO, &io) != 0) {
    *why = std::string("it takes no SCSI commands (") + std::strerror(errno) + ")";
    return false;
  }
  if ((io.info & SG_INFO_OK_MASK) != SG_INFO_OK || io.status != 0 || io.host_status != 0 ||
      io.driver_status != 0) {
    *why =
        "it does not pass ATA IDENTIFY DEVICE on (SCSI status " + std::to_string(io.status) + ")";
    return false;
  }
  // resid counts the bytes that did not arrive, so anything but zero means part of the buffer is
  // still zero fill.
  if (io.resid != 0) {
    *why = "its answer to ATA IDENTIFY DEVICE is short";
    return false;
  }
  *data = buffer;
  return true;
}

}  // namespace quelm
