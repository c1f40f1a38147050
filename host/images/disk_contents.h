// What a whole disk holds as util-linux's probing library (libblkid) sees
// it: the partition table it finds first (DOS or any other kind) and every
// file system or other signature on the disk itself, with where the bytes
// that mark each one lie. A disk that holds anything but a DOS table, or
// nothing, is one QUELM does not change unless told to replace it.
#ifndef QUELM_HOST_IMAGES_DISK_CONTENTS_H_
#define QUELM_HOST_IMAGES_DISK_CONTENTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/images/host_image.h"

namespace quelm {

// One mark libblkid found: its bytes at `offset` (from the start of the
// disk), `length` long.
struct DiskSignature {
  std::string type;     // "dos", "gpt", "PMBR", "sun", "vfat", "iso9660", "ext4", ...
  bool table = false;   // a partition table, not a file system or other signature
  std::string usage;    // for the others: "filesystem", "raid", "crypto", "other"
  std::string version;  // "FAT16", ... when the library names one
  uint64_t offset = 0;
  uint32_t length = 0;
};

struct DiskContents {
  // In the order found; a partition table found after a DOS one is not
  // kept (the library goes on looking, and the bytes of a DOS table can
  // look like another label's).
  std::vector<DiskSignature> signatures;
  // Sector 0 holds DOS entries beside the protective one of a GPT disk.
  bool hybridMbr = false;
  // A read failed while probing: what the disk holds is not known, so it
  // counts as foreign.
  bool unreadable = false;

  // The first partition table found, "" for none.
  std::string PartitionTable() const;
  // Anything but a DOS partition table or nothing.
  bool Foreign() const;
  // What the disk holds, as a noun phrase for a sentence ("a GPT partition
  // table", "a FAT16 file system", "a Sun disk label"); empty when it is
  // not foreign.
  std::string Description() const;
};

// Probes `size` bytes of `fd` from `offset` (a raw image, a block device,
// the data of a fixed VHD). False with `error` set when the library cannot
// be started on it; a disk it finds nothing on is no error.
bool ProbeDiskContents(int fd, uint64_t offset, uint64_t size, DiskContents* out,
                       std::string* error);

// Probes an image whose sectors are not one stretch of a file (dynamic and
// differencing VHDs, say): its first and last mebibytes, where partition
// tables and file-system signatures lie, read through the backend into
// memory of the disk's size.
bool ProbeImageContents(ImageBackend& image, DiskContents* out, std::string* error);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_DISK_CONTENTS_H_
