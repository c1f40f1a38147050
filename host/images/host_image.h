// What every image format shares: one sector interface, what a format
// tells about its disk, how it is told apart and opened, raw images and
// block devices, and the file helpers the formats use.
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

// Where a format records the geometry its disk was made with.
struct GeometryRecord {
  const char* id;    // --json's geometry source: "vhd-footer"
  const char* key;   // --json's key of that geometry under "geometries": "vhdFooter"
  const char* noun;  // in sentences: "the VHD footer"
  const char* word;  // in sentences, once named: "footer"
};

// What a format tells about the disk it holds; one row of the table of
// image formats (host/images/image_table.cpp).
struct ImageFormat {
  const char* name;                // for messages: "raw", "fixed VHD", ...
  const char* kind;                // --json's "kind": "raw", "vhd", "vmdk"
  const GeometryRecord* geometry;  // where it records a geometry; nullptr: nowhere
};

struct OpenedImage {
  std::unique_ptr<ImageBackend> backend;
  const ImageFormat* format = nullptr;  // the row that opened it
  bool geometryGiven = false;  // the image records a geometry (VHD footer, VMDK descriptor)
  DiskGeometry geometry;       // cylinders as recorded (capped at 65535)
  // Damage that leaves the sectors readable but the image unfit for
  // changes, one sentence (without the path); such an image opens only
  // read-only.
  std::string damage;
};

// What a format is told apart by: the first sectors of the file and its
// last one.
struct ImageProbe {
  const ImageFile& file;
  const uint8_t* head;  // the first 512 bytes, fewer for a shorter file
  size_t headBytes;
  const uint8_t* tail;  // the last 512 bytes, nullptr for a file shorter than that
};

// A format's part of the table: how sure it is that a file is its own (0:
// it is not; the highest score opens the file), and how it opens one, for
// `format`, its row. Opening fills `backend`, `geometryGiven` and
// `geometry`; false with `error` set (naming the file) for a damaged
// image or a format quelm refuses.
using ImageScore = int (*)(const ImageProbe& probe);
using ImageOpener = bool (*)(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                             const ImageOpenOptions& options, OpenedImage* out, HostError* error);

// Raw images and block devices: every file is one, the least sure of all.
int ProbeRawImage(const ImageProbe& probe);
bool OpenRawImage(ImageFile* file, const ImageProbe& probe, const ImageFormat& format,
                  const ImageOpenOptions& options, OpenedImage* out, HostError* error);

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
