#include "host/images/host_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;

}  // namespace

// ---------------------------------------------------------------------------
// Files

std::string QuotedPath(const std::string& path) { return "\"" + path + "\""; }

bool RefuseImage(int code, const std::string& path, const std::string& what, HostError* error) {
  error->exitCode = code;
  error->message = QuotedPath(path) + " " + what;
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file that no one may write to is treated as read-only even for root, as
// the image named on the command line is.
bool MayWriteFile(const std::string& path, mode_t mode) {
  if ((mode & 0222) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

namespace {

// "disk.qcow2" -> "disk.img", for the command a refusal suggests.
std::string RawCopyName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".img";
}

}  // namespace

bool RefuseFormat(const std::string& path, const std::string& format, HostError* error) {
  return RefuseImage(kExitNoInput, path,
                     "is a " + format + " image, which quelm cannot use: convert it first, " +
                         "for example with qemu-img convert -O raw " + path + " " +
                         RawCopyName(path) + ".",
                     error);
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) close(fd_);
}

// Everything but a short transfer or an error counts; EINTR is retried.
bool PreadFully(int fd, uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // the file ends before the sectors do
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool PwriteFully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool IsFileHole(int fd, uint64_t offset, uint64_t size) {
  const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO;  // no data at or after the offset
  return static_cast<uint64_t>(data) >= offset + size;
}

bool LockWholeFile(int fd, FileLock kind, bool* inUse) {
  *inUse = false;
  struct flock lock {};
  lock.l_type = kind == FileLock::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    *inUse = errno == EAGAIN || errno == EACCES;
    return false;
  }
  if (kind != FileLock::kAlone) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  *inUse = probe.l_type != F_UNLCK;
  return !*inUse;
}

// ---------------------------------------------------------------------------
// Raw sectors: raw images, block devices, fixed VHDs, VMDK flat extents

namespace {

class RawImage : public ImageBackend {
 public:
  RawImage(int fd, bool ownsFd, uint64_t offsetBytes, uint64_t sectors, bool regularFile,
           bool readOnly)
      : fd_(fd),
        owned_(ownsFd ? fd : -1),
        offsetBytes_(offsetBytes),
        sectors_(sectors),
        regularFile_(regularFile),
        readOnly_(readOnly) {}

  uint64_t SectorCount() const override { return sectors_; }

  bool Read(uint64_t lba, uint32_t count, uint8_t* buffer) override {
    return PreadFully(fd_, buffer, size_t{count} * kSector, offsetBytes_ + lba * kSector);
  }

  bool Write(uint64_t lba, uint32_t count, const uint8_t* buffer) override {
    if (readOnly_) {
      errno = EROFS;
      return false;
    }
    ShrinkHole(offsetBytes_ + lba * kSector, uint64_t{count} * kSector);
    return PwriteFully(fd_, buffer, size_t{count} * kSector, offsetBytes_ + lba * kSector);
  }

  // Block devices and file systems without SEEK_DATA cannot say. The hole
  // found is remembered, so the tracks after it need no further seek until
  // a write lands in it.
  bool ReadsAsZeros(uint64_t lba, uint32_t count) override {
    if (!regularFile_) return false;
    const uint64_t offset = offsetBytes_ + lba * kSector;
    const uint64_t end = offset + uint64_t{count} * kSector;
    if (offset >= holeStart_ && end <= holeEnd_) return true;
    const off_t data = lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0 && errno != ENXIO) return false;  // ENXIO: no data at or after it
    holeStart_ = offset;
    holeEnd_ = data < 0 ? UINT64_MAX : static_cast<uint64_t>(data);
    return end <= holeEnd_;
  }

 private:
  int fd_;
  OwnedFd owned_;
  uint64_t offsetBytes_;
  uint64_t sectors_;
  bool regularFile_;
  bool readOnly_;
  // Bytes [holeStart_, holeEnd_) were a hole when last asked.
  uint64_t holeStart_ = 0;
  uint64_t holeEnd_ = 0;
  uint64_t blockBytes_ = 0;  // the file system's block size, once asked

  // A write into the remembered hole ends it there: past the file-system
  // blocks the write allocated, the rest is still a hole.
  void ShrinkHole(uint64_t offset, uint64_t size) {
    if (offset >= holeEnd_ || offset + size <= holeStart_) return;
    if (blockBytes_ == 0) {
      struct stat st {};
      blockBytes_ = fstat(fd_, &st) == 0 && st.st_blksize > 0 ? st.st_blksize : 4096;
    }
    const uint64_t after = (offset + size + blockBytes_ - 1) / blockBytes_ * blockBytes_;
    if (after > holeStart_) holeStart_ = after;
    if (holeStart_ >= holeEnd_) holeStart_ = holeEnd_ = 0;
  }
};

}  // namespace

std::unique_ptr<ImageBackend> MakeRawImage(int fd, bool ownsFd, uint64_t offsetBytes,
                                           uint64_t sectors, bool regularFile, bool readOnly) {
  return std::make_unique<RawImage>(fd, ownsFd, offsetBytes, sectors, regularFile, readOnly);
}

int ProbeRawImage(const ImageProbe&) { return 1; }

bool OpenRawImage(ImageFile* file, const ImageProbe&, const ImageFormat&, const ImageOpenOptions&,
                  OpenedImage* out, HostError*) {
  out->backend =
      MakeRawImage(file->fd, false, 0, file->bytes / kSector, !file->blockDevice, file->readOnly);
  return true;
}

}  // namespace quelm
