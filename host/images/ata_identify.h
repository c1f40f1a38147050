// ATA IDENTIFY DEVICE: the 512 bytes a drive answers with, and the command
// that asks for them through the SCSI layer (ATA PASS-THROUGH (16), which
// USB readers that speak SAT hand on to a CF card or an IDE disk). The
// codec is pure; only AskAtaIdentify touches a device.
#ifndef QUELM_HOST_IMAGES_ATA_IDENTIFY_H_
#define QUELM_HOST_IMAGES_ATA_IDENTIFY_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/base/host_types.h"

namespace quelm {

constexpr size_t kAtaIdentifyBytes = 512;
using AtaIdentifyData = std::array<uint8_t, kAtaIdentifyBytes>;

// What the disk's answer says of its geometry.
struct AtaIdentity {
  // The default geometry (words 1, 3 and 6): what a BIOS that takes the
  // geometry from the drive reports, cylinders as the drive gives them.
  DiskGeometry defaultGeometry;
  uint64_t sectors = 0;  // addressable sectors (words 60-61, or 100-103 with LBA48)
  std::string model;     // words 27-46, blanks trimmed
};

// False when the data is no usable answer: a packet device (word 0 bit
// 15), a checksum (word 255) that does not add up, or a default geometry
// outside 1-65535 cylinders, 1-16 heads, 1-63 sectors. `why` then says so.
bool DecodeAtaIdentify(const AtaIdentifyData& data, AtaIdentity* out, std::string* why);

// The 16-byte ATA PASS-THROUGH (16) command block of IDENTIFY DEVICE:
// PIO data-in, one 512-byte block to the host, command ECh.
std::array<uint8_t, 16> AtaIdentifyCommandBlock();

// Asks the block device open as `fd` for its IDENTIFY data with SG_IO.
// False with a sentence in `why` when it does not answer (no SCSI
// generic support, a reader that does not pass the command on, a check
// condition).
bool AskAtaIdentify(int fd, AtaIdentifyData* data, std::string* why);

// How the disks are asked: AskAtaIdentify, or what a test puts there.
using AtaIdentifyAsker = std::function<bool(int fd, AtaIdentifyData* data, std::string* why)>;

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_ATA_IDENTIFY_H_
