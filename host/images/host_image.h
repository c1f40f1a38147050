// The formats of the host's disk images behind one sector interface: raw
// files and block devices, fixed, dynamic and differencing VHDs, and VMDK
// monolithic flat descriptors, told apart by their first and last sectors.
#ifndef QUELM_HOST_IMAGES_HOST_IMAGE_H_
#define QUELM_HOST_IMAGES_HOST_IMAGE_H_

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/base/host_types.h"

namespace quelm {

// Sector I/O of one disk image, by absolute sector number (512 bytes each).
// Every call names sectors inside SectorCount(); a false result is a failed
// transfer (errno tells why where the system said).
class ImageBackend {
 public:
  virtual ~ImageBackend() = default;
  virtual uint64_t SectorCount() const = 0;
  virtual bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) = 0;
  virtual bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) = 0;
  // True when the sectors are known to read as zeros without a transfer (a
  // hole of a sparse file, a block never allocated); false when that is not
  // known.
  virtual bool ReadsAsZeros(uint64_t lba, uint32_t count) = 0;
  // Stores what the image still holds in memory (a dynamic VHD's new
  // blocks), in the order that keeps the file valid at every moment; called
  // before each barrier and the final flush, which make it durable.
  virtual bool StoreHeld() { return true; }
};

// The image named by --disk, opened and locked by the caller.
struct ImageFile {
  std::string path;
  int fd = -1;
  bool readOnly = false;
  bool blockDevice = false;
  uint64_t bytes = 0;  // its size
};

// What a differencing image needs to find and check its parent.
struct VhdParentRequest {
  std::string childPath;
  std::array<uint8_t, 16> parentUniqueId{};
  std::string parentName;                 // from the child's header
  std::vector<std::string> locatorPaths;  // decoded, relative ones first
  uint64_t childSectors = 0;
  int depth = 1;                               // 1: the parent of the named image
  std::vector<std::pair<dev_t, ino_t>> chain;  // the files already in the chain
};
using VhdParentResolver = std::function<bool(
    const VhdParentRequest& request, std::unique_ptr<ImageBackend>* parent, HostError* error)>;

// Finds the parent on disk (locators, then the name beside the child), opens
// it read-only with a shared lock and checks its unique id.
bool ResolveVhdParentOnDisk(const VhdParentRequest& request, std::unique_ptr<ImageBackend>* parent,
                            HostError* error);

struct ImageOpenOptions {
  VhdParentResolver resolveParent = ResolveVhdParentOnDisk;
  // Whether a VMDK descriptor's extent is opened; off, descriptors are refused.
  bool followExtents = true;
};

struct OpenedImage {
  std::unique_ptr<ImageBackend> backend;
  const char* format = "raw";  // for messages: "raw", "fixed VHD", "dynamic VHD", ...
  bool geometryGiven = false;  // the format records a geometry (VHD footer, VMDK descriptor)
  DiskGeometry geometry;       // cylinders as recorded (capped at 65535)
};

// Tells the format of `file` by its first and last sectors and builds the
// backend that reads and writes its sectors. For a VMDK descriptor,
// `file->fd` becomes the extent's descriptor and `file->readOnly` the
// extent's: the file that holds the sectors is the one to flush; the backend
// keeps the descriptor open and locked. False with `error` set (the message
// naming the file) for a format quelm refuses or a damaged image.
bool OpenImageBackend(ImageFile* file, OpenedImage* out, HostError* error,
                      const ImageOpenOptions& options = {});

// Sectors [0, sectors) at `offsetBytes` of a file or block device. With
// `ownsFd` the image closes `fd` when it goes. Holes are looked for only in
// regular files.
std::unique_ptr<ImageBackend> MakeRawImage(int fd, bool ownsFd, uint64_t offsetBytes,
                                           uint64_t sectors, bool regularFile, bool readOnly);

// The helpers the formats share. A refusal names the file first:
// `"PATH" what`, with `code` as the exit code; always false.
bool RefuseImage(int code, const std::string& path, const std::string& what, HostError* error);
std::string QuotedPath(const std::string& path);
std::string FolderOf(const std::string& path);  // "." for a bare name
// Whether quelm writes the file: not when no one may write it, root included.
bool MayWriteFile(const std::string& path, mode_t mode);
// A refusal of a format quelm cannot use, suggesting qemu-img convert.
bool RefuseFormat(const std::string& path, const std::string& format, HostError* error);

bool PreadFully(int fd, uint8_t* data, size_t size, uint64_t offset);
bool PwriteFully(int fd, const uint8_t* data, size_t size, uint64_t offset);
// Whether [offset, offset + size) of a regular file lies wholly in a hole.
bool IsFileHole(int fd, uint64_t offset, uint64_t size);

// A file descriptor closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Locks the whole of a further file of an image (a VMDK extent, a VHD parent).
// kExclusive for one quelm writes (QEMU's locks conflict with it), kAlone for
// one read-only file that no one else may hold, kShared for a parent that
// others may read too but no one write. False when someone holds a
// conflicting lock (`*inUse`) or the lock fails (errno).
enum class FileLock { kExclusive, kAlone, kShared };
bool LockWholeFile(int fd, FileLock kind, bool* inUse);

}  // namespace quelm

#endif  // QUELM_HOST_IMAGES_HOST_IMAGE_H_
