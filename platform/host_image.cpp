/*
 * Opens a disk image behind one sector interface and lays out new ones. OpenImageBackend looks for
 * a VHD footer at the end of the file, then for a signature at its start, and either fills a
 * HostError or sets the backend. Raw images, block devices, fixed VHDs and flat VMDK extents
 * become a RawImage, which turns sector numbers into byte offsets for PreadFully and PwriteFully;
 * dynamic and differencing VHDs go on to OpenDynamicVhd. The RawImage backends opened this way
 * borrow the ImageFile's fd, which must stay open while they are used. WriteNewImage lays out the
 * formats whose sizes NewImageBytes computes.
 */
#include "platform/host_image.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/host_vhd_image.h"
#include "platform/image_format.h"
#include "platform/vhd.h"
#include "platform/vhd_dynamic.h"
#include "platform/vmdk.h"

namespace quelm {

namespace {

constexpr uint64_t kSector = 512;
constexpr time_t kVhdEpoch = 946684800;  // 2000-01-01 00:00:00 UTC
constexpr std::array<uint8_t, 4> kCreatorApplication = {'q', 'e', 'l', 'm'};

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Errno() { return std::strerror(errno); }

// Returns false in every case, so a caller can fill the error and leave in one statement. The text
// must read on from the quoted path, as in "a.vhd" cannot be read.
bool Refuse(int code, const std::string& path, const std::string& what, HostError* error) {
  error->exitCode = code;
  error->message = Quoted(path) + " " + what;
  return false;
}

// "/a/b.vmdk" gives "/a", "/b.vmdk" gives "/" and "b.vmdk" gives ".", so a relative name can be
// joined on with a slash in each case.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// "disk.qcow2" -> "disk.img", for the command a refusal suggests.
std::string RawCopyName(const std::string& path) {
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
  std::string name = path.substr(path.rfind('/') + 1);
  const size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".disk" becomes ".disk.img".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".img";
}

bool RefuseFormat(const std::string& path, const std::string& format, HostError* error) {
  return Refuse(kExitNoInput, path,
                "is a " + format + " image, which quelm cannot use: convert it first, " +
                    "for example with qemu-img convert -O raw " + path + " " + RawCopyName(path) +
                    ".",
                error);
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

OwnedFd::~OwnedFd() {
  // A negative value stands for owning nothing, which is how RawImage marks a borrowed descriptor.
  if (fd_ >= 0) close(fd_);
}

// Everything but a short transfer or an error counts; EINTR is retried.
bool PreadFully(int fd, uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    // pread takes its own offset and ignores the file position, so the lseek in IsFileHole cannot
    // disturb a transfer.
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

// Goes on after a short write as PreadFully does after a short read. When it returns false, the
// bytes before the failing point may already have been written.
bool PwriteFully(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A zero return sets no errno, and without a value here the caller would report a stale error.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// True only when the whole range lies in a hole. For offset 4096 and size 1024, next data at 8192
// gives true and next data at 4608 gives false. An error other than ENXIO also gives false, so a
// failed query does not pass for zeros.
bool IsFileHole(int fd, uint64_t offset, uint64_t size) {
  const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
  if (data < 0) return errno == ENXIO;  // no data at or after the offset
  return static_cast<uint64_t>(data) >= offset + size;
}

// The lock belongs to this open of the file, not to the process, so a second open within the same
// process conflicts as well. When it returns false, inUse tells a conflicting lock from any other
// failure.
bool LockWholeFile(int fd, FileLock kind, bool* inUse) {
  *inUse = false;
  // Zero l_start and l_len cover the file from its first byte to its end, however far it grows.
  // The F_OFD commands also need l_pid to be 0.
  struct flock lock {};
  lock.l_type = kind == FileLock::kExclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    *inUse = errno == EAGAIN || errno == EACCES;
    return false;
  }
  if (kind != FileLock::kAlone) return true;
  // The shared lock is already held and does not count against its own holder's probe. Asking as a
  // writer therefore finds any other opener's lock, even a shared one that F_RDLCK tolerated.
  // After such a conflict the shared lock stays until the caller closes fd.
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

// A run of sectors that starts offsetBytes into a file or device. Callers keep lba + count within
// SectorCount(): in a fixed VHD, the sector after the last one is the footer.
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
    // Setting errno lets the caller report this like a failed system call.
    if (readOnly_) {
      errno = EROFS;
      return false;
    }
    return PwriteFully(fd_, buffer, size_t{count} * kSector, offsetBytes_ + lba * kSector);
  }

  // Block devices and file systems without SEEK_DATA cannot say.
  bool ReadsAsZeros(uint64_t lba, uint32_t count) override {
    return regularFile_ && IsFileHole(fd_, offsetBytes_ + lba * kSector, uint64_t{count} * kSector);
  }

 private:
  // Carries all the I/O; owned_ holds the same number only when this object has to close it.
  int fd_;
  OwnedFd owned_;
  uint64_t offsetBytes_;
  uint64_t sectors_;
  bool regularFile_;
  bool readOnly_;
};

// The extent's sectors; the descriptor stays open so that its lock holds.
class VmdkFlatImage : public RawImage {
 public:
  // Takes over descriptorFd and closes it on destruction, but only borrows extentFd.
  VmdkFlatImage(int descriptorFd, int extentFd, uint64_t offsetBytes, uint64_t sectors,
                bool readOnly)
      : RawImage(extentFd, false, offsetBytes, sectors, true, readOnly),
        descriptor_(descriptorFd) {}

 private:
  OwnedFd descriptor_;
};

}  // namespace

std::unique_ptr<ImageBackend> MakeRawImage(int fd, bool ownsFd, uint64_t offsetBytes,
                                           uint64_t sectors, bool regularFile, bool readOnly) {
  return std::make_unique<RawImage>(fd, ownsFd, offsetBytes, sectors, regularFile, readOnly);
}

// ---------------------------------------------------------------------------
// Telling the formats apart

namespace {

// Clamps where a plain cast would wrap: 70000 cylinders become 65535, not 4464.
DiskGeometry RecordedGeometry(uint64_t cylinders, uint64_t heads, uint64_t sectors) {
  DiskGeometry g;
  g.cylinders = static_cast<uint16_t>(std::min<uint64_t>(cylinders, 0xFFFF));
  g.heads = static_cast<uint16_t>(std::min<uint64_t>(heads, 0xFFFF));
  g.sectorsPerTrack = static_cast<uint8_t>(std::min<uint64_t>(sectors, 0xFF));
  return g;
}

// A file that no one may write to is treated as read-only even for root, as
// the image named on the command line is.
bool MayWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & 0222) == 0) return false;
  // AT_EACCESS checks with the effective user and group, the ones open() goes by, and not with the
  // real ones.
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool OpenVhd(ImageFile* file, const VhdFooter& footer,
             const std::array<uint8_t, kVhdFooterSize>& footerBytes, OpenedImage* out,
             HostError* error, const ImageOpenOptions& options) {
  const uint32_t type = footer.diskType;
  out->geometryGiven = true;
  out->geometry = RecordedGeometry(footer.cylinders, footer.heads, footer.sectorsPerTrack);
  if (type == static_cast<uint32_t>(VhdDiskType::kFixed)) {
    out->format = "fixed VHD";
    // The size comes from the file's length less the footer, not from the size the footer records:
    // 10486272 bytes give 20480 sectors.
    out->backend = MakeRawImage(file->fd, false, 0, (file->bytes - kVhdFooterSize) / kSector,
                                !file->blockDevice, file->readOnly);
    return true;
  }
  const bool dynamic = type == static_cast<uint32_t>(VhdDiskType::kDynamic);
  if (!dynamic && type != static_cast<uint32_t>(VhdDiskType::kDifferencing)) {
    return Refuse(kExitNoInput, file->path, "is a VHD of unknown type " + std::to_string(type) + ".",
                  error);
  }
  out->format = dynamic ? "dynamic VHD" : "differencing VHD";
  if (file->blockDevice) {
    return Refuse(kExitNoInput, file->path,
                  std::string("holds a ") + out->format +
                      ", which grows as it is written and cannot live on a block device.",
                  error);
  }
  struct stat st {};
  if (fstat(file->fd, &st) != 0)
    return Refuse(kExitIoError, file->path, "cannot be examined: " + Errno() + ".", error);
  VhdImageFile vhd;
  vhd.path = file->path;
  vhd.fd = file->fd;
  vhd.readOnly = file->readOnly;
  vhd.bytes = file->bytes;
  vhd.footer = footer;
  vhd.footerBytes = footerBytes;
  // Device and inode identify this file whatever path names it, so they start the chain.
  vhd.chain.emplace_back(st.st_dev, st.st_ino);
  return OpenDynamicVhd(vhd, options.resolveParent, &out->backend, error);
}

bool RefuseVmdkType(const std::string& path, const VmdkDescriptor& d, HostError* error) {
  if (d.createType.empty()) return RefuseFormat(path, "VMDK without a createType", error);
  return RefuseFormat(path, "VMDK (" + d.createType + ")", error);
}

// The extent's file, opened and locked as the descriptor's disk.
bool OpenExtent(const std::string& descriptorPath, const std::string& extentPath,
                bool* readOnly, int* fd, HostError* error) {
  struct stat st {};
  // Examined before it is opened, since opening something like a FIFO could block.
  if (stat(extentPath.c_str(), &st) != 0) {
    return Refuse(kExitNoInput, descriptorPath,
                  "names the extent " + Quoted(extentPath) + ", which cannot be found: " +
                      Errno() + ".",
                  error);
  }
  if (!S_ISREG(st.st_mode)) {
    return Refuse(kExitNoInput, descriptorPath,
                  "names the extent " + Quoted(extentPath) + ", which is not a regular file.",
                  error);
  }
  // readOnly is only ever turned on here, so a caller that asked for read-only access keeps it.
  if (!MayWrite(extentPath, st)) *readOnly = true;
  *fd = open(extentPath.c_str(), (*readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  // The permission bits can allow what the open still refuses, so a permission error gets a second
  // try without writing. Other errors are reported as they are.
  if (*fd < 0 && !*readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    *readOnly = true;
    *fd = open(extentPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (*fd < 0)
    return Refuse(kExitNoInput, extentPath, "cannot be opened: " + Errno() + ".", error);
  bool inUse = false;
  // A write lock needs a descriptor open for writing, so a read-only extent takes a shared lock
  // and checks that nobody else holds one.
  if (!LockWholeFile(*fd, *readOnly ? FileLock::kAlone : FileLock::kExclusive, &inUse)) {
    close(*fd);
    *fd = -1;
    if (inUse) {
      return Refuse(kExitInUse, extentPath,
                    "(the extent of " + Quoted(descriptorPath) +
                        ") is in use: another program (QEMU or another quelm) holds its lock, "
                        "or it is given as another disk.",
                    error);
    }
    return Refuse(kExitIoError, extentPath, "cannot be locked: " + Errno() + ".", error);
  }
  return true;
}

bool OpenVmdk(ImageFile* file, OpenedImage* out, HostError* error,
              const ImageOpenOptions& options) {
  // OpenImageBackend calls this only for files up to kMaxVmdkDescriptorBytes, which bounds this
  // allocation.
  std::string text(file->bytes, '\0');
  if (!PreadFully(file->fd, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0))
    return Refuse(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
  VmdkDescriptor d;
  std::string problem;
  if (!ParseVmdkDescriptor(text, &d, &problem))
    return Refuse(kExitNoInput, file->path, "is a VMDK descriptor that " + problem, error);
  if (d.createType != "monolithicFlat") return RefuseVmdkType(file->path, d, error);
  // A parent CID of ffffffff means that the disk has no parent. With a real parent, the extent
  // would hold only part of the data.
  if (!d.parentCid.empty() && d.parentCid != "ffffffff")
    return RefuseFormat(file->path, "VMDK snapshot (it has a parent disk)", error);
  if (d.extents.size() != 1 || d.extents[0].type != "FLAT" || d.extents[0].file.empty() ||
      d.extents[0].access == "NOACCESS") {
    return Refuse(kExitNoInput, file->path,
                  "is a VMDK descriptor whose extents quelm cannot use: a monolithic flat disk "
                  "has one RW FLAT extent.",
                  error);
  }
  // Tested after the format checks, so an unusable VMDK is still refused for its own reason even
  // when extents are not followed.
  if (!options.followExtents)
    return Refuse(kExitNoInput, file->path, "is a VMDK descriptor.", error);
  const VmdkExtent& e = d.extents[0];
  // A relative extent name counts from the descriptor's folder, not from the working directory.
  const std::string extentPath = e.file[0] == '/' ? e.file : Folder(file->path) + "/" + e.file;
  bool readOnly = file->readOnly || e.access == "RDONLY";
  int fd = -1;
  if (!OpenExtent(file->path, extentPath, &readOnly, &fd, error)) return false;
  // Closes the extent on each early return below; Release() gives it up once the open has
  // succeeded.
  OwnedFd extent(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0)
    return Refuse(kExitIoError, extentPath, "cannot be examined: " + Errno() + ".", error);
  const uint64_t bytes = static_cast<uint64_t>(st.st_size);
  // Subtracting on the file's side keeps the sum of two descriptor values from overflowing. With
  // 1000 sectors in the file and an offset of 100, up to 900 sectors pass.
  if (e.offsetSectors > bytes / kSector || e.sectors > bytes / kSector - e.offsetSectors) {
    return Refuse(kExitNoInput, file->path,
                  "gives its disk " + std::to_string(e.sectors * kSector) +
                      " bytes, but its extent " + Quoted(extentPath) + " holds only " +
                      std::to_string(bytes) + " bytes.",
                  error);
  }
  out->format = "VMDK";
  out->geometryGiven = d.geometryGiven;
  out->geometry = RecordedGeometry(d.cylinders, d.heads, d.sectorsPerTrack);
  // The two descriptors change places here: the backend takes over the VMDK descriptor's fd and
  // its lock, and file->fd becomes the extent's. Whoever closes file->fd later closes the extent,
  // and must do so only after the backend is done with it.
  out->backend = std::make_unique<VmdkFlatImage>(file->fd, fd, e.offsetSectors * kSector,
                                                 e.sectors, readOnly);
  file->fd = extent.Release();
  file->readOnly = readOnly;
  return true;
}

}  // namespace

// The order of the tests matters. A fixed VHD begins with the disk's own sectors, so only its
// footer tells it from a raw disk. Raw comes last because it has no signature to recognise: it is
// what remains when nothing else matched.
bool OpenImageBackend(ImageFile* file, OpenedImage* out, HostError* error,
                      const ImageOpenOptions& options) {
  *out = OpenedImage();
  if (file->bytes >= kVhdFooterSize) {
    std::array<uint8_t, kVhdFooterSize> footerBytes{};
    if (!PreadFully(file->fd, footerBytes.data(), kVhdFooterSize, file->bytes - kVhdFooterSize))
      return Refuse(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
    VhdFooter footer;
    if (ReadVhdFooter(footerBytes.data(), kVhdFooterSize, &footer)) {
      // The cookie alone marks the file as a VHD, so a bad checksum is refused here and does not
      // fall through to the raw case.
      if (!footer.checksumValid)
        return Refuse(kExitNoInput, file->path, "has a VHD footer with a wrong checksum.", error);
      return OpenVhd(file, footer, footerBytes, out, error, options);
    }
  }
  uint8_t head[kImageSignatureBytes] = {};
  // A file shorter than the signature area gives only the bytes it has. For an empty file this is
  // 0, and PreadFully then succeeds without reading.
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(file->bytes, sizeof head));
  if (!PreadFully(file->fd, head, headBytes, 0))
    return Refuse(kExitIoError, file->path, "cannot be read: " + Errno() + ".", error);
  if (const char* format = ForeignImageFormat(head, headBytes))
    return RefuseFormat(file->path, format, error);
  // A dynamic VHD starts with a copy of its footer: with the footer itself
  // gone, the file must not be taken for a raw disk and written over.
  if (headBytes >= 8 && std::memcmp(head, "conectix", 8) == 0) {
    return Refuse(kExitNoInput, file->path,
                  "is a damaged VHD: it starts with a copy of its footer, but the footer at its "
                  "end is missing.",
                  error);
  }
  if (!file->blockDevice && file->bytes <= kMaxVmdkDescriptorBytes &&
      IsVmdkDescriptor(head, headBytes))
    return OpenVmdk(file, out, error, options);
  // The division drops a partial sector at the end: a file of 1000 bytes has one sector.
  out->backend = MakeRawImage(file->fd, false, 0, file->bytes / kSector, !file->blockDevice,
                              file->readOnly);
  return true;
}

// ---------------------------------------------------------------------------
// New images

namespace {

// Sixteen random bytes with the version and variant bits set over them, whichever source filled
// them.
std::array<uint8_t, 16> NewUniqueId() {
  std::array<uint8_t, 16> id{};
  if (getrandom(id.data(), id.size(), 0) != static_cast<ssize_t>(id.size())) {
    // Only the identity of a parent rests on it: time and process will do.
    const uint64_t seed = static_cast<uint64_t>(time(nullptr)) ^
                          (static_cast<uint64_t>(getpid()) << 32);
    // The shift binds tighter than the XOR. The eight seed bytes are used twice, and XOR with the
    // index makes the second half differ from the first.
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(seed >> (8 * (i % 8)) ^ i);
  }
  // Replaces only the high four bits: 0xA7 becomes 0x47. The next line fixes the top two bits in
  // the same way, so 0xFF becomes 0xBF.
  id[6] = static_cast<uint8_t>((id[6] & 0x0F) | 0x40);  // a random (version 4) UUID
  id[8] = static_cast<uint8_t>((id[8] & 0x3F) | 0x80);
  return id;
}

uint64_t Sectors(const DiskGeometry& g) {
  // Widening the first factor makes the whole product 64 bits: 1023 * 16 * 63 gives 1031184
  // sectors.
  return uint64_t{g.cylinders} * g.heads * g.sectorsPerTrack;
}

// Size of the block allocation table: one 4-byte entry for each block begun, rounded up to whole
// sectors. 129 entries take 516 bytes and so fill 1024.
uint64_t TableBytes(uint64_t sectors) {
  const uint64_t entries = (sectors * kSector + kVhdDefaultBlockBytes - 1) / kVhdDefaultBlockBytes;
  return (entries * 4 + kSector - 1) / kSector * kSector;
}

// A new dynamic VHD holds a footer copy, the dynamic header, the table and the footer, in that
// order and without gaps.
constexpr uint64_t kHeaderOffset = kVhdFooterSize;
constexpr uint64_t kTableOffset = kHeaderOffset + kVhdDynamicHeaderSize;

VhdFooter NewFooter(VhdDiskType type, const DiskGeometry& g) {
  VhdFooter f;
  f.diskType = static_cast<uint32_t>(type);
  // A fixed VHD has no dynamic header to point to.
  f.dataOffset = type == VhdDiskType::kFixed ? kVhdNoDataOffset : kHeaderOffset;
  const time_t now = time(nullptr);
  // VHD time counts seconds from the start of 2000, and a clock set before that gives 0 instead of
  // wrapping.
  f.timeStamp = now > kVhdEpoch ? static_cast<uint32_t>(now - kVhdEpoch) : 0;
  f.creatorApplication = kCreatorApplication;
  f.originalSizeBytes = f.currentSizeBytes = Sectors(g) * kSector;
  f.cylinders = g.cylinders;
  f.heads = static_cast<uint8_t>(g.heads);
  f.sectorsPerTrack = g.sectorsPerTrack;
  f.uniqueId = NewUniqueId();
  return f;
}

bool WriteDynamicLayout(int fd, const DiskGeometry& g) {
  uint8_t footer[kVhdFooterSize];
  // Encoded once and written twice: each NewFooter call draws a new id and time, so two calls
  // would give copies that differ.
  WriteVhdFooter(NewFooter(VhdDiskType::kDynamic, g), footer);
  const uint64_t tableBytes = TableBytes(Sectors(g));
  VhdDynamicHeader h;
  h.tableOffset = kTableOffset;
  h.maxTableEntries = static_cast<uint32_t>(
      (Sectors(g) * kSector + kVhdDefaultBlockBytes - 1) / kVhdDefaultBlockBytes);
  h.blockSizeBytes = kVhdDefaultBlockBytes;
  uint8_t header[kVhdDynamicHeaderSize];
  WriteVhdDynamicHeader(h, header);
  // An entry of all one bits marks a block that is not allocated, so the new disk has no data
  // blocks yet.
  const std::vector<uint8_t> table(tableBytes, 0xFF);
  // The footer at the end goes last. If writing stops after the table, OpenImageBackend finds no
  // footer at the end but the copy at the start, and refuses the file as damaged.
  return PwriteFully(fd, footer, sizeof footer, 0) &&
         PwriteFully(fd, header, sizeof header, kHeaderOffset) &&
         PwriteFully(fd, table.data(), table.size(), kTableOffset) &&
         PwriteFully(fd, footer, sizeof footer, kTableOffset + tableBytes);
}

}  // namespace

// The length of the file that WriteNewImage leaves; a change to either layout has to be made in
// both.
uint64_t NewImageBytes(CreateFormat format, const DiskGeometry& geometry) {
  const uint64_t bytes = Sectors(geometry) * kSector;
  switch (format) {
    case CreateFormat::kRaw:
      return bytes;
    case CreateFormat::kFixedVhd:
      return bytes + kVhdFooterSize;
    case CreateFormat::kDynamicVhd:
      return kTableOffset + TableBytes(Sectors(geometry)) + kVhdFooterSize;
  }
  // Reached only by a value outside the enumeration, since each named format returns above.
  return bytes;
}

// Expects an empty file: nothing here clears old contents, and the dynamic layout does not cut the
// file to length.
bool WriteNewImage(int fd, CreateFormat format, const DiskGeometry& geometry) {
  const uint64_t bytes = Sectors(geometry) * kSector;
  switch (format) {
    case CreateFormat::kRaw:
      // ftruncate makes the file sparse: no block is allocated until written.
      return ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    case CreateFormat::kFixedVhd: {
      uint8_t footer[kVhdFooterSize];
      WriteVhdFooter(NewFooter(VhdDiskType::kFixed, geometry), footer);
      // Writing the footer at offset bytes extends the file by 512; the disk area before it stays
      // a hole that reads as zeros.
      return ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
             PwriteFully(fd, footer, sizeof footer, bytes) && fdatasync(fd) == 0;
    }
    case CreateFormat::kDynamicVhd:
      return WriteDynamicLayout(fd, geometry) && fdatasync(fd) == 0;
  }
  return false;
}

}  // namespace quelm
