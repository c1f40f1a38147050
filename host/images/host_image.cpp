#include "host/images/host_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/images/host_vhd_image.h"
#include "host/images/host_vmdk_image.h"
#include "host/images/image_format.h"
#include "host/images/vhd.h"
#include "host/images/vmdk.h"

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;

std::string Errno() { return std::strerror(errno); }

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

// ---------------------------------------------------------------------------
// Telling the formats apart

namespace {

DiskGeometry RecordedGeometry(uint64_t cylinders, uint64_t heads, uint64_t sectors) {
  DiskGeometry g;
  g.cylinders = static_cast<uint16_t>(std::min<uint64_t>(cylinders, 0xFFFF));
  g.heads = static_cast<uint16_t>(std::min<uint64_t>(heads, 0xFFFF));
  g.sectorsPerTrack = static_cast<uint8_t>(std::min<uint64_t>(sectors, 0xFF));
  return g;
}

std::string Hex(const std::array<uint8_t, 16>& id) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : id) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// A dynamic or differencing VHD keeps a copy of its footer at byte 0, and
// other tools read that copy: one that says another geometry, size or
// identity than the footer at the end makes the image mean two things.
// `damage` gets the sentence naming both; a copy that is no valid footer
// is left alone, as before.
bool FootersAgree(const ImageFile& file, const VhdFooter& footer, std::string* damage,
                  HostError* error) {
  std::array<uint8_t, kVhdFooterSize> bytes{};
  if (file.bytes < 2 * kVhdFooterSize) return true;
  if (!PreadFully(file.fd, bytes.data(), bytes.size(), 0))
    return RefuseImage(kExitIoError, file.path, "cannot be read: " + Errno() + ".", error);
  VhdFooter copy;
  if (!ReadVhdFooter(bytes.data(), bytes.size(), &copy) || !copy.checksumValid) return true;
  const auto geometry = [](const VhdFooter& f) {
    return std::to_string(f.cylinders) + "/" + std::to_string(f.heads) + "/" +
           std::to_string(f.sectorsPerTrack);
  };
  std::vector<std::string> differences;
  if (geometry(copy) != geometry(footer))
    differences.push_back("geometry " + geometry(copy) + " against " + geometry(footer));
  if (copy.currentSizeBytes != footer.currentSizeBytes)
    differences.push_back("size " + std::to_string(copy.currentSizeBytes) + " against " +
                          std::to_string(footer.currentSizeBytes) + " bytes");
  if (copy.uniqueId != footer.uniqueId)
    differences.push_back("unique id " + Hex(copy.uniqueId) + " against " + Hex(footer.uniqueId));
  if (copy.diskType != footer.diskType || copy.dataOffset != footer.dataOffset)
    differences.push_back("type or header offset");
  if (differences.empty()) return true;
  std::string list;
  for (size_t i = 0; i < differences.size(); ++i)
    list += (i == 0 ? "" : i + 1 == differences.size() ? " and " : ", ") + differences[i];
  *damage =
      "is a damaged VHD: the copy of its footer at the start and the footer at its end "
      "disagree (" +
      list + ").";
  return true;
}

bool OpenVhd(ImageFile* file, const VhdFooter& footer,
             const std::array<uint8_t, kVhdFooterSize>& footerBytes, OpenedImage* out,
             HostError* error, const ImageOpenOptions& options) {
  const uint32_t type = footer.diskType;
  out->geometryGiven = true;
  out->geometry = RecordedGeometry(footer.cylinders, footer.heads, footer.sectorsPerTrack);
  if (type == static_cast<uint32_t>(VhdDiskType::kFixed)) {
    out->format = "fixed VHD";
    out->backend = MakeRawImage(file->fd, false, 0, (file->bytes - kVhdFooterSize) / kSector,
                                !file->blockDevice, file->readOnly);
    return true;
  }
  const bool dynamic = type == static_cast<uint32_t>(VhdDiskType::kDynamic);
  if (!dynamic && type != static_cast<uint32_t>(VhdDiskType::kDifferencing)) {
    return RefuseImage(kExitNoInput, file->path,
                       "is a VHD of unknown type " + std::to_string(type) + ".", error);
  }
  out->format = dynamic ? "dynamic VHD" : "differencing VHD";
  if (!FootersAgree(*file, footer, &out->damage, error)) return false;
  if (!out->damage.empty() && !file->readOnly) {
    return RefuseImage(kExitNoInput, file->path,
                       out->damage +
                           " quelm changes no image whose footers disagree (qemu-img "
                           "refuses it too).",
                       error);
  }
  if (file->blockDevice) {
    return RefuseImage(kExitNoInput, file->path,
                       std::string("holds a ") + out->format +
                           ", which grows as it is written and cannot live on a block device.",
                       error);
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0)
    return RefuseImage(kExitIoError, file->path, "cannot be examined: " + Errno() + ".", error);
  VhdImageFile vhd;
  vhd.path = file->path;
  vhd.fd = file->fd;
  vhd.readOnly = file->readOnly;
  vhd.bytes = file->bytes;
  vhd.footer = footer;
  vhd.footerBytes = footerBytes;
  vhd.chain.emplace_back(st.st_dev, st.st_ino);
  return OpenDynamicVhd(vhd, options.resolveParent, &out->backend, error);
}

}  // namespace

bool OpenImageBackend(ImageFile* file, OpenedImage* out, HostError* error,
                      const ImageOpenOptions& options) {
  *out = OpenedImage();
  if (file->bytes >= kVhdFooterSize) {
    std::array<uint8_t, kVhdFooterSize> footerBytes{};
    if (!PreadFully(file->fd, footerBytes.data(), kVhdFooterSize, file->bytes - kVhdFooterSize))
      return RefuseImage(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
    VhdFooter footer;
    if (ReadVhdFooter(footerBytes.data(), kVhdFooterSize, &footer)) {
      if (!footer.checksumValid)
        return RefuseImage(kExitNoInput, file->path, "has a VHD footer with a wrong checksum.",
                           error);
      return OpenVhd(file, footer, footerBytes, out, error, options);
    }
  }
  uint8_t head[kImageSignatureBytes] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(file->bytes, sizeof head));
  if (!PreadFully(file->fd, head, headBytes, 0))
    return RefuseImage(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
  if (const char* format = ForeignImageFormat(head, headBytes))
    return RefuseFormat(file->path, format, error);
  // A dynamic VHD starts with a copy of its footer: with the footer itself
  // gone, the file must not be taken for a raw disk and written over.
  if (headBytes >= 8 && std::memcmp(head, "conectix", 8) == 0) {
    return RefuseImage(
        kExitNoInput, file->path,
        "is a damaged VHD: it starts with a copy of its footer, but the footer at its "
        "end is missing.",
        error);
  }
  if (!file->blockDevice && file->bytes <= kMaxVmdkDescriptorBytes &&
      IsVmdkDescriptor(head, headBytes))
    return OpenVmdkFlat(file, options.followExtents, out, error);
  out->backend =
      MakeRawImage(file->fd, false, 0, file->bytes / kSector, !file->blockDevice, file->readOnly);
  return true;
}

}  // namespace quelm
