// The types the whole host side shares: how a host-level failure ends the
// run, a geometry, and what one --disk names. They sit below every host
// room so that an image backend need not know the command line.
#ifndef QUELM_HOST_BASE_HOST_TYPES_H_
#define QUELM_HOST_BASE_HOST_TYPES_H_

#include <cstdint>
#include <string>

namespace quelm {

// Exit codes of host-level failures (sysexits); they never collide with the
// program's own 0, 1, 2 and the key-script end 3.
constexpr int kExitUsage = 64;
constexpr int kExitDataError = 65;
constexpr int kExitNoInput = 66;
constexpr int kExitCantCreate = 73;
constexpr int kExitUnavailable = 69;  // a program the run needs is not installed
constexpr int kExitIoError = 74;
constexpr int kExitInUse = 75;

// A host-level failure: one sentence (without the "quelm: " prefix) and the
// exit code it ends the run with.
struct HostError {
  int exitCode = 0;
  std::string message;
};

constexpr int kMaxHostDisks = 8;

struct DiskGeometry {
  uint16_t cylinders = 0;
  uint16_t heads = 0;
  uint8_t sectorsPerTrack = 0;
};

// What `create` makes: create (raw), create=vhd, create=vhd-dynamic.
enum class CreateFormat : uint8_t { kRaw, kFixedVhd, kDynamicVhd };

// One --disk=PATH[,chs=C/H/S][,create[=FORMAT]].
struct DiskSpec {
  std::string path;
  bool geometryGiven = false;
  DiskGeometry geometry;
  // chs=ata: the default geometry the device reports to ATA IDENTIFY
  // DEVICE; when it does not answer, the other rules apply.
  bool geometryFromAta = false;
  // Ask a block device for its IDENTIFY data even without chs=ata, to
  // report it (--json, --check). A run that needs nothing of it sends the
  // device no command beyond its reads and writes.
  bool askAtaIdentify = false;
  bool create = false;
  // size=SIZE: the geometry is the one a BIOS gives that size (chs= wins
  // when both are given); sizeText is SIZE as written.
  bool sizeGiven = false;
  std::string sizeText;
  bool chsGiven = false;  // chs= itself was given
  bool readOnly = false;  // opened for reading only, whatever its permissions
  CreateFormat createFormat = CreateFormat::kRaw;
};

// --color: whether the full screen shows colours. kAuto follows NO_COLOR
// and the terminal's own description.
enum class ColourChoice : uint8_t { kAuto, kAlways, kNever };

}  // namespace quelm

#endif  // QUELM_HOST_BASE_HOST_TYPES_H_
