#include "host/machine/host_disks.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "formats/boot_record.h"
#include "host/base/bios_geometry.h"
#include "host/images/host_loop_devices.h"
#include "host/images/image_table.h"

namespace quelm {

namespace {

std::string Errno(int error) { return std::strerror(error); }

// Why a transfer failed, from the errno that the image's transfer left.
std::string TransferError(int error) {
  return error == 0 ? "the image ends before it" : Errno(error);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Bytes(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

uint64_t GeometrySectors(const DiskGeometry& g) {
  return static_cast<uint64_t>(g.cylinders) * g.heads * g.sectorsPerTrack;
}

bool IsUsableVhdGeometry(const DiskGeometry& g) {
  return g.cylinders >= 1 && g.heads >= 1 && g.heads <= 255 && g.sectorsPerTrack >= 1 &&
         g.sectorsPerTrack <= 63;
}

ChsGeometry BiosGeometry(const DiskGeometry& g) {
  return {g.cylinders, g.heads, g.sectorsPerTrack};
}

}  // namespace

// ---------------------------------------------------------------------------
// Geometry rules

uint16_t TranslatedHeads(uint64_t diskSectors) { return BiosTranslatedHeads(diskSectors); }

bool IsValidTableEntry(const PartitionEntry& e) {
  return e.systemId != kSystemIdEmpty && e.sectorCount != 0 &&
         (e.bootIndicator == 0 || e.bootIndicator == kBootIndicatorActive) &&
         UnpackSector(e.endSectorCylinder) != 0 && e.endHead != 0xFF;
}

// The geometry a table was laid out with is trusted only when it explains
// every entry: each entry's CHS bytes are its relative sectors and count
// converted with it. A table written with another geometry, or whose first
// partition ends mid-cylinder (1 MiB alignment, mtools), would otherwise
// give a geometry that puts new partitions on top of the old ones.
bool GeometryFromTable(const uint8_t* sector, uint16_t* heads, uint8_t* sectorsPerTrack) {
  if (sector == nullptr || !HasBootSignature(sector)) return false;
  uint16_t bestHeads = 0;
  uint8_t bestSectors = 0;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(sector, slot));
    if (!IsValidTableEntry(e)) continue;
    bestHeads = std::max<uint16_t>(bestHeads, static_cast<uint16_t>(e.endHead + 1));
    bestSectors = std::max(bestSectors, UnpackSector(e.endSectorCylinder));
  }
  if (bestHeads == 0) return false;
  for (int slot = 0; slot < kTableEntries; ++slot) {
    const PartitionEntry e = ReadPartitionEntry(TableEntry(sector, slot));
    if (IsValidTableEntry(e) && !EntryChsAgrees(e, 0, bestHeads, bestSectors, true)) return false;
  }
  *heads = bestHeads;
  *sectorsPerTrack = bestSectors;
  return true;
}

// A BIOS gives a disk the translation of its size or a geometry that
// reaches as far: a table laid out for fewer heads or sectors (parted puts
// 4 heads of 32 sectors on image files) would leave the disk beyond its
// 1024th cylinder unseen, a 600 Mbyte disk shown as 64. Such a table's
// entries are then placed by their sectors.
bool TableGeometryReachesEnough(uint16_t heads, uint8_t sectorsPerTrack, uint64_t diskSectors) {
  const auto reach = [&](uint64_t perCylinder) {
    return std::min<uint64_t>(diskSectors, perCylinder * kBiosCylinders);
  };
  const uint64_t translated =
      static_cast<uint64_t>(TranslatedHeads(diskSectors)) * kBiosSectorsPerTrack;
  return reach(static_cast<uint64_t>(heads) * sectorsPerTrack) >= reach(translated);
}

bool ChooseGeometry(const GeometryFacts& facts, DiskGeometry* geometry, GeometrySource* source,
                    HostError* error) {
  DiskGeometry g;
  uint16_t tableHeads = 0;
  uint8_t tableSectors = 0;
  if (facts.optionGiven) {
    g = facts.option;
    *source = GeometrySource::kOption;
  } else if (facts.ataWanted && facts.ataGiven) {
    // The drive's own geometry, as an old BIOS reports it: no sector past
    // cylinder 1023, and none past the end of what the device holds.
    g = facts.ata;
    const uint64_t perCylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
    g.cylinders = static_cast<uint16_t>(
        std::min<uint64_t>({g.cylinders, kBiosCylinders, facts.diskSectors / perCylinder}));
    *source = GeometrySource::kAta;
  } else if (facts.vhdGiven && IsUsableVhdGeometry(facts.vhd)) {
    g = facts.vhd;
    g.cylinders = std::min(g.cylinders, kBiosCylinders);
    *source = GeometrySource::kImageRecord;
  } else {
    if (GeometryFromTable(facts.firstSector, &tableHeads, &tableSectors) &&
        TableGeometryReachesEnough(tableHeads, tableSectors, facts.diskSectors)) {
      g.heads = tableHeads;
      g.sectorsPerTrack = tableSectors;
      *source = GeometrySource::kPartitionTable;
    } else {
      g.heads = TranslatedHeads(facts.diskSectors);
      g.sectorsPerTrack = kBiosSectorsPerTrack;
      *source = GeometrySource::kTranslation;
    }
    const uint64_t perCylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
    g.cylinders =
        static_cast<uint16_t>(std::min<uint64_t>(facts.diskSectors / perCylinder, kBiosCylinders));
  }
  const std::string chs = std::to_string(g.cylinders) + "/" + std::to_string(g.heads) + "/" +
                          std::to_string(g.sectorsPerTrack);
  if (g.cylinders == 0) {
    error->exitCode = kExitNoInput;
    error->message = "holds " + Bytes(facts.diskSectors * kSectorSize) +
                     ", less than one cylinder of " + std::to_string(g.heads) + " heads and " +
                     std::to_string(g.sectorsPerTrack) + " sectors (" +
                     Bytes(static_cast<uint64_t>(g.heads) * g.sectorsPerTrack * kSectorSize) + ").";
    return false;
  }
  if (GeometrySectors(g) > facts.diskSectors) {
    // chs= that asks too much is a mistake on the command line; a VHD
    // footer that does, an image that is not what it says.
    error->exitCode = *source == GeometrySource::kOption ? kExitUsage : kExitNoInput;
    error->message = "holds " + Bytes(facts.diskSectors * kSectorSize) + ", but the geometry " +
                     chs + " needs " + Bytes(GeometrySectors(g) * kSectorSize) + ".";
    return false;
  }
  *geometry = g;
  return true;
}

// ---------------------------------------------------------------------------
// Opening and locking

namespace {

bool Refuse(int code, const std::string& path, const std::string& what, HostError* error) {
  error->exitCode = code;
  error->message = Quoted(path) + " " + what;
  return false;
}

// A file that no one may write to is treated as read-only even for root,
// who could write it anyway: its owner has said it must not change.
bool MayWrite(const std::string& path, const struct stat& st) {
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool CreateImage(const DiskSpec& spec, HostError* error) {
  const int fd = open(spec.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0)
    return Refuse(kExitCantCreate, spec.path, "cannot be created: " + Errno(errno) + ".", error);
  const NewImageMaker& maker = NewImageOf(spec.createFormat);
  const uint64_t size = maker.bytes(spec.geometry);
  const bool ok = maker.write(fd, spec.geometry);
  const int saved = errno;
  close(fd);
  if (!ok) {
    unlink(spec.path.c_str());
    return Refuse(kExitIoError, spec.path,
                  "cannot be made " + Bytes(size) + " long: " + Errno(saved) + ".", error);
  }
  return true;
}

int OpenImage(const std::string& path, bool blockDevice, bool* readOnly) {
  const int exclusive = blockDevice ? O_EXCL : 0;
  if (!*readOnly) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | exclusive);
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM)) return fd;
    *readOnly = true;
  }
  return open(path.c_str(), O_RDONLY | O_CLOEXEC | exclusive);
}

// An exclusive lock needs a descriptor open for writing; a read-only one
// takes a shared lock and checks that no one else holds any lock, so an
// image that QEMU or another quelm has open is refused either way. False
// with errno EAGAIN when someone else holds a lock.
bool TakeLock(int fd, bool readOnly) {
  struct flock lock {};
  lock.l_type = readOnly ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EACCES) errno = EAGAIN;
    return false;
  }
  if (!readOnly) return true;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  if (probe.l_type != F_UNLCK) {
    errno = EAGAIN;
    return false;
  }
  return true;
}

bool LockImage(const HostDisk& disk, HostError* error) {
  if (TakeLock(disk.fd, disk.readOnly)) return true;
  if (errno == EAGAIN) {
    return Refuse(kExitInUse, disk.path,
                  "is in use: another program (QEMU or another quelm) holds its lock.", error);
  }
  return Refuse(kExitIoError, disk.path, "cannot be locked: " + Errno(errno) + ".", error);
}

bool ImageSize(const HostDisk& disk, uint64_t* bytes, HostError* error) {
  if (disk.blockDevice) {
    if (ioctl(disk.fd, BLKGETSIZE64, bytes) != 0) {
      return Refuse(kExitIoError, disk.path, "does not tell its size: " + Errno(errno) + ".",
                    error);
    }
    return true;
  }
  struct stat st {};
  if (fstat(disk.fd, &st) != 0) {
    return Refuse(kExitIoError, disk.path, "cannot be examined: " + Errno(errno) + ".", error);
  }
  *bytes = static_cast<uint64_t>(st.st_size);
  return true;
}

// Finds the image's format and the sectors it holds.
bool ExamineLayout(HostDisk* disk, uint64_t bytes, GeometryFacts* facts, HostError* error) {
  ImageFile file{disk->path, disk->fd, disk->readOnly, disk->blockDevice, bytes};
  OpenedImage opened;
  if (!OpenImageBackend(&file, &opened, error)) return false;
  disk->fd = file.fd;
  disk->readOnly = file.readOnly;
  disk->image = std::move(opened.backend);
  disk->diskSectors = disk->image->SectorCount();
  facts->vhdGiven = opened.geometryGiven;
  facts->vhd = opened.geometry;
  disk->format = opened.format;
  disk->geometryRecord = opened.geometryGiven ? opened.format->geometry : nullptr;
  disk->recordedGeometry = opened.geometry;
  disk->damage = opened.damage;
  return true;
}

}  // namespace

HostDisks::~HostDisks() { CloseAll(false); }

void HostDisks::CloseAll(bool removeCreated) {
  for (HostDisk& d : disks_) {
    // The image goes first: what it still holds is stored through `fd`.
    d.image.reset();
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    if (d.backingFd >= 0) close(d.backingFd);
    d.backingFd = -1;
    for (int fd : d.loopFds) close(fd);
    d.loopFds.clear();
    if (removeCreated && d.created) unlink(d.path.c_str());
  }
  disks_.clear();
}

void HostDisks::RemoveCreatedIfNothingWritten() {
  for (const HostDisk& d : disks_)
    if (d.written) return;
  for (const HostDisk& d : disks_)
    if (d.created) unlink(d.path.c_str());
}

bool HostDisks::Open(const std::vector<DiskSpec>& specs, HostError* error) {
  CloseAll(false);
  loopsKnown_ = false;
  for (const DiskSpec& spec : specs) {
    if (!OpenOne(spec, error)) {
      CloseAll(true);
      return false;
    }
  }
  return true;
}

namespace {

// Finds the file, making it first when `create` asks for a missing one.
bool StatOrCreate(const DiskSpec& spec, struct stat* st, bool* created, HostError* error) {
  if (stat(spec.path.c_str(), st) == 0) return true;
  if (errno != ENOENT) {
    return Refuse(kExitNoInput, spec.path, "cannot be examined: " + Errno(errno) + ".", error);
  }
  if (!spec.create) {
    return Refuse(kExitNoInput, spec.path,
                  "does not exist (add ,chs=C/H/S,create to make a new image).", error);
  }
  if (!CreateImage(spec, error)) return false;
  if (stat(spec.path.c_str(), st) != 0) {
    unlink(spec.path.c_str());
    return Refuse(kExitIoError, spec.path, "cannot be examined: " + Errno(errno) + ".", error);
  }
  *created = true;
  return true;
}

bool IsSameFile(const struct stat& a, const struct stat& b) {
  if (S_ISBLK(a.st_mode) || S_ISBLK(b.st_mode)) {
    return S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode) && a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool OpenAndLock(HostDisk* d, const struct stat& st, HostError* error) {
  d->readOnly = d->readOnly || !MayWrite(d->path, st);
  d->fd = OpenImage(d->path, d->blockDevice, &d->readOnly);
  if (d->fd < 0) {
    if (errno == EBUSY) {
      const std::string reads =
          d->backingPath.empty() ? "" : " (it reads the file " + Quoted(d->backingPath) + ")";
      return Refuse(kExitInUse, d->path,
                    "is in use: it is mounted or held open by another program" + reads + ".",
                    error);
    }
    return Refuse(kExitNoInput, d->path, "cannot be opened: " + Errno(errno) + ".", error);
  }
  return LockImage(*d, error);
}

// Which file a disk's sectors live in: the image, or the file behind a loop
// device. A loop device whose file cannot be found (deleted since) has none.
void FindUnderlyingFile(HostDisk* d, const struct stat& st) {
  if (!d->blockDevice) {
    d->fileKnown = true;
    d->fileDevice = st.st_dev;
    d->fileInode = st.st_ino;
    return;
  }
  std::string backing;
  struct stat file {};
  if (!LoopBackingFile(st.st_rdev, &backing) || stat(backing.c_str(), &file) != 0 ||
      !S_ISREG(file.st_mode)) {
    return;
  }
  d->backingPath = backing;
  d->fileKnown = true;
  d->fileDevice = file.st_dev;
  d->fileInode = file.st_ino;
}

// The file behind a loop device takes the same lock as an image given
// directly, so that a quelm or a QEMU on the file and one on the device
// refuse each other.
bool LockBackingFile(HostDisk* d, HostError* error) {
  if (d->backingPath.empty()) return true;
  bool readOnly = d->readOnly;
  d->backingFd = open(d->backingPath.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (d->backingFd < 0 && !readOnly && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    readOnly = true;
    d->backingFd = open(d->backingPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  struct stat st {};
  if (d->backingFd < 0 || fstat(d->backingFd, &st) != 0) {
    return Refuse(kExitNoInput, d->path,
                  "cannot be used: the file behind it, " + Quoted(d->backingPath) +
                      ", cannot be opened: " + Errno(errno) + ".",
                  error);
  }
  // Replaced since the device was looked at: not the same file any more.
  if (st.st_dev != d->fileDevice || st.st_ino != d->fileInode) {
    close(d->backingFd);
    d->backingFd = -1;
    return true;
  }
  if (TakeLock(d->backingFd, readOnly)) return true;
  if (errno == EAGAIN) {
    return Refuse(kExitInUse, d->path,
                  "is in use: the file behind it, " + Quoted(d->backingPath) +
                      ", is held by another program (QEMU or another quelm).",
                  error);
  }
  return Refuse(
      kExitIoError, d->path,
      "cannot be locked: the file behind it, " + Quoted(d->backingPath) + ": " + Errno(errno) + ".",
      error);
}

// An image that a loop device reads is one disk with it: each such device
// is claimed for the run (as quelm claims a device given to it), and one
// that is mounted or claimed by another program refuses the image.
bool HoldLoopDevicesOver(HostDisk* d, const std::vector<AttachedLoop>& loops, HostError* error) {
  for (const std::string& device : LoopDevicesOver(loops, d->fileDevice, d->fileInode)) {
    const int fd = open(device.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
    if (fd >= 0) {
      d->loopFds.push_back(fd);
      continue;
    }
    if (errno == EBUSY) {
      return Refuse(kExitInUse, d->path,
                    "is in use: the loop device " + Quoted(device) +
                        " over it is mounted or held open by another program.",
                    error);
    }
    // A device this user may not open cannot be claimed by it either.
  }
  return true;
}

bool SameFailure(const ReadFailure& a, const ReadFailure& b) {
  return a.kind == b.kind && a.lba == b.lba && a.cylinder == b.cylinder && a.head == b.head &&
         a.sector == b.sector;
}

// The same sector asked for twice is named once.
void NoteReadFailure(HostDisk* d, const ReadFailure& failure) {
  for (const ReadFailure& f : d->failedReads)
    if (SameFailure(f, failure)) return;
  d->failedReads.push_back(failure);
}

// What the disk holds, probed once.
const DiskContents& ProbedContents(HostDisk* disk) {
  HostDisk& d = *disk;
  if (d.contentsProbed) return d.contents;
  d.contentsProbed = true;
  std::string why;
  // Raw images, block devices and fixed VHDs hold the disk as one stretch
  // from the file's start, which the library reads itself; the others are
  // read through their format.
  const std::string format = d.format != nullptr ? d.format->name : "";
  const bool oneStretch = format == "raw" || format == "fixed VHD";
  const bool probed =
      oneStretch ? ProbeDiskContents(d.fd, 0, d.diskSectors * kSectorSize, &d.contents, &why)
                 : ProbeImageContents(*d.image, &d.contents, &why);
  // A disk whose contents cannot be told is not written; the failure is
  // named at the end with the other reads.
  if (!probed) {
    d.contents = DiskContents();
    d.contents.unreadable = true;
    ReadFailure f;
    f.kind = ReadFailure::Kind::kProbe;
    f.error = why;
    NoteReadFailure(&d, f);
  }
  return d.contents;
}

// A device of 4096-byte logical sectors (a 4Kn drive, a loop device made
// with -b 4096) holds tables counted in its own sectors: read in 512-byte
// units they would be misread, and a write would land elsewhere than
// meant. It is refused before any of it is read.
bool CheckSectorSize(const HostDisk& d, HostError* error) {
  if (!d.blockDevice) return true;
  int size = 0;
  if (ioctl(d.fd, BLKSSZGET, &size) != 0) {
    return Refuse(kExitIoError, d.path, "does not tell its sector size: " + Errno(errno) + ".",
                  error);
  }
  if (size == static_cast<int>(kSectorSize)) return true;
  return Refuse(kExitNoInput, d.path,
                "has logical sectors of " + std::to_string(size) +
                    " bytes; QUELM reads and writes disks of 512-byte sectors only.",
                error);
}

// A block device's default geometry from its IDENTIFY data. A device that
// does not answer is no failure: the other rules give its geometry.
void AskIdentify(HostDisk* d, const DiskSpec& spec, const AtaIdentifyAsker& ask) {
  if (!spec.geometryFromAta && !spec.askAtaIdentify) {
    d->ataMissing = "it was not asked";
    return;
  }
  if (!d->blockDevice) {
    d->ataMissing = "it is not a block device";
    return;
  }
  AtaIdentifyData data{};
  AtaIdentity id;
  std::string why;
  if (!ask || !ask(d->fd, &data, &why) || !DecodeAtaIdentify(data, &id, &why)) {
    d->ataMissing = why.empty() ? "it does not answer" : why;
    return;
  }
  d->ataGiven = true;
  d->ataGeometry = id.defaultGeometry;
  d->ataModel = id.model;
}

bool ReadGeometry(HostDisk* d, const DiskSpec& spec, const AtaIdentifyAsker& ask, bool wipe,
                  HostError* error) {
  uint64_t bytes = 0;
  GeometryFacts facts;
  if (!ImageSize(*d, &bytes, error) || !ExamineLayout(d, bytes, &facts, error)) return false;
  Sector first{};
  if (d->diskSectors > 0) {
    if (!d->image->Read(0, 1, first.data())) {
      return Refuse(kExitIoError, d->path, "cannot be read: " + Errno(errno) + ".", error);
    }
    // A disk --wipe replaces reads as if it held no table.
    if (!wipe || !ProbedContents(d).Foreign()) facts.firstSector = first.data();
    // The reader starts with this very sector: keep it for the run.
    std::memcpy(d->sectorCache[0].data(), first.data(), kSectorSize);
  }
  facts.diskSectors = d->diskSectors;
  facts.optionGiven = spec.geometryGiven;
  facts.option = spec.geometry;
  AskIdentify(d, spec, ask);
  facts.ataWanted = spec.geometryFromAta;
  facts.ataGiven = d->ataGiven;
  facts.ata = d->ataGeometry;
  if (!ChooseGeometry(facts, &d->geometry, &d->geometrySource, error)) {
    error->message = Quoted(d->path) + " " + error->message;
    return false;
  }
  return true;
}

}  // namespace

bool HostDisks::OpenOne(const DiskSpec& spec, HostError* error) {
  HostDisk disk;
  disk.path = spec.path;
  disk.readOnly = spec.readOnly;
  struct stat st {};
  if (!StatOrCreate(spec, &st, &disk.created, error)) return false;
  // Kept in the list from here on, so that a failure below closes it and
  // removes what `create` made.
  disks_.push_back(std::move(disk));
  HostDisk& d = disks_.back();
  d.blockDevice = S_ISBLK(st.st_mode);
  if (!S_ISREG(st.st_mode) && !d.blockDevice) {
    return Refuse(kExitNoInput, spec.path, "is not a regular file or a block device.", error);
  }
  FindUnderlyingFile(&d, st);
  for (size_t i = 0; i + 1 < disks_.size(); ++i) {
    const HostDisk& earlier = disks_[i];
    struct stat other {};
    if (fstat(earlier.fd, &other) == 0 && IsSameFile(other, st)) {
      return Refuse(kExitUsage, spec.path,
                    "is given twice (it is already disk " + std::to_string(i + 1) + ").", error);
    }
    if (d.fileKnown && earlier.fileKnown && d.fileDevice == earlier.fileDevice &&
        d.fileInode == earlier.fileInode) {
      return Refuse(kExitUsage, spec.path,
                    "is given twice: it and disk " + std::to_string(i + 1) + " (" +
                        Quoted(earlier.path) +
                        ") are the same file, one of them through a "
                        "loop device.",
                    error);
    }
  }
  if (!d.blockDevice) {
    // One walk of sysfs serves every image the run opens.
    if (!loopsKnown_) loops_ = AttachedLoops();
    loopsKnown_ = true;
    if (!HoldLoopDevicesOver(&d, loops_, error)) return false;
  }
  return OpenAndLock(&d, st, error) && CheckSectorSize(d, error) && LockBackingFile(&d, error) &&
         ReadGeometry(&d, spec, askAta_, wipe_, error);
}

std::vector<std::string> AtaGeometryNotes(const HostDisks& disks,
                                          const std::vector<DiskSpec>& specs) {
  std::vector<std::string> notes;
  for (size_t i = 0; i < disks.disks().size() && i < specs.size(); ++i) {
    const HostDisk& d = disks.disks()[i];
    const bool asked = specs[i].geometryFromAta || specs[i].askAtaIdentify;
    if (d.ataGiven || !asked || (!d.blockDevice && !specs[i].geometryFromAta)) continue;
    std::string note = "disk " + std::to_string(i + 1) + " (" + Quoted(d.path) +
                       ") gives no ATA IDENTIFY geometry: " + d.ataMissing;
    if (specs[i].geometryFromAta) note += "; chs=ata falls back to the other geometry rules";
    notes.push_back(note + ".");
  }
  return notes;
}

// ---------------------------------------------------------------------------
// The BIOS fixed-disk service

bool HostDisks::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  const size_t index = static_cast<size_t>(drive) - 0x80;
  out->dl = static_cast<uint8_t>(disks_.size());
  if (drive < 0x80 || index >= disks_.size()) return false;
  const DiskGeometry& g = disks_[index].geometry;
  const uint16_t lastCylinder = static_cast<uint16_t>(g.cylinders - 1);
  out->ch = static_cast<uint8_t>(lastCylinder & 0xFF);
  out->cl = PackSectorCylinder(g.sectorsPerTrack, lastCylinder);
  out->dh = static_cast<uint8_t>(g.heads - 1);
  return true;
}

HostDisk* HostDisks::Drive(uint8_t drive) {
  const size_t index = static_cast<size_t>(drive) - 0x80;
  if (drive < 0x80 || index >= disks_.size()) return nullptr;
  return &disks_[index];
}

// The disk and first sector a call addresses, or nullptr when the drive does
// not exist or the sectors do not all lie inside the geometry.
HostDisk* HostDisks::Addressed(const DiskRegisters& at, uint8_t count, uint64_t* lba) {
  HostDisk* d = Drive(at.dl);
  if (d == nullptr || count == 0) return nullptr;
  return SectorsAddressed(ChsOfRegisters(at), count, BiosGeometry(d->geometry), lba) ? d : nullptr;
}

namespace {

// Enough for every boot record and first sector the tables can name; the
// cache stops growing there.
constexpr size_t kMaxCachedSectors = 4096;

ReadFailure TransferFailure(uint64_t lba, int error) {
  ReadFailure f;
  f.kind = ReadFailure::Kind::kError;
  f.lba = lba;
  f.error = TransferError(error);
  return f;
}

bool ReadSectorCached(HostDisk* d, uint64_t lba, uint8_t* buffer) {
  auto it = d->sectorCache.find(lba);
  if (it != d->sectorCache.end()) {
    std::memcpy(buffer, it->second.data(), kSectorSize);
    return true;
  }
  if (!d->image->Read(lba, 1, buffer)) {
    NoteReadFailure(d, TransferFailure(lba, errno));
    return false;
  }
  if (d->sectorCache.size() < kMaxCachedSectors)
    std::memcpy(d->sectorCache[lba].data(), buffer, kSectorSize);
  return true;
}

void NoteWriteFailure(HostDisk* d, uint64_t lba, uint8_t count, const std::string& why) {
  for (uint8_t i = 0; i < count; ++i) d->failedWrites[lba + i] = why;
}

}  // namespace

// A call the BIOS refuses because its address is not on the disk: for a
// read, a table pointed there; for a write, a record would have gone there.
void HostDisks::NoteUnaddressable(const DiskRegisters& at, bool write) {
  HostDisk* d = Drive(at.dl);
  if (d == nullptr) return;
  const ChsAddress chs = ChsOfRegisters(at);
  const DiskGeometry& g = d->geometry;
  const bool inGeometry = IsOnTrackOf(chs, BiosGeometry(g));
  const uint64_t lba = SectorOfChs(chs, g.heads, g.sectorsPerTrack);
  if (write) {
    NoteWriteFailure(d, lba, 1, "outside the disk");
    return;
  }
  ReadFailure f;
  f.kind = inGeometry ? ReadFailure::Kind::kPastDisk : ReadFailure::Kind::kNotInGeometry;
  f.lba = lba;
  f.cylinder = static_cast<uint16_t>(chs.cylinder);
  f.head = chs.head;
  f.sector = chs.sector;
  NoteReadFailure(d, f);
}

bool HostDisks::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  uint64_t lba = 0;
  HostDisk* d = Addressed(at, count, &lba);
  if (d == nullptr) {
    NoteUnaddressable(at, false);
    return false;
  }
  if (count == 1) return ReadSectorCached(d, lba, buffer);
  if (d->image->Read(lba, count, buffer)) return true;
  NoteReadFailure(d, TransferFailure(lba, errno));
  return false;
}

bool HostDisks::WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) {
  uint64_t lba = 0;
  HostDisk* d = Addressed(at, count, &lba);
  if (d == nullptr) {
    NoteUnaddressable(at, true);
    return false;
  }
  if (d->readOnly) {
    NoteWriteFailure(d, lba, count, "the image is open read-only");
    return false;
  }
  // Marked before the transfer: a write that fails half-way still needs the
  // flush and the partition-table re-read at the end.
  d->written = true;
  // The free-space test writes the same pattern to the same tracks each
  // time it runs; a sector that already holds these bytes needs no transfer.
  auto cached = count == 1 ? d->sectorCache.find(lba) : d->sectorCache.end();
  if (cached != d->sectorCache.end() &&
      std::memcmp(cached->second.data(), buffer, kSectorSize) == 0) {
    d->failedWrites.erase(lba);
    return true;
  }
  // The sectors' cached bytes go: a write that fails leaves them unknown.
  d->sectorCache.erase(d->sectorCache.lower_bound(lba), d->sectorCache.lower_bound(lba + count));
  d->unflushed = true;
  if (!d->image->Write(lba, count, buffer)) {
    NoteWriteFailure(d, lba, count, Errno(errno));
    return false;
  }
  // A retry that succeeds is a write that succeeded: the free-space test
  // tries each sector up to three times.
  if (!d->failedWrites.empty())
    for (uint8_t i = 0; i < count; ++i) d->failedWrites.erase(lba + i);
  if (count == 1 && d->sectorCache.size() < kMaxCachedSectors)
    std::memcpy(d->sectorCache[lba].data(), buffer, kSectorSize);
  return true;
}

bool HostDisks::VerifySectors(const DiskRegisters& at, uint8_t count) {
  uint64_t lba = 0;
  HostDisk* d = Addressed(at, count, &lba);
  if (d == nullptr) return false;
  // A track that could be read once in this run can be read again.
  const uint64_t track = lba * 256 + count;
  const auto known = d->verifiedTracks.lower_bound(track);
  if (known != d->verifiedTracks.end() && *known == track) return true;
  // A track that lies wholly in a hole of a sparse image, or in a block a
  // dynamic VHD never allocated, reads back as zeros without a transfer.
  if (!d->image->ReadsAsZeros(lba, count)) {
    std::vector<uint8_t> scratch(count * kSectorSize);
    if (!d->image->Read(lba, count, scratch.data())) return false;
  }
  d->verifiedTracks.insert(known, track);
  return true;
}

// fdatasync: on an image file the data and the size reach the disk; on a
// block device the kernel also has the device empty its write cache.
bool HostDisks::FlushDrive(uint8_t drive) {
  HostDisk* d = Drive(drive);
  if (d == nullptr) return false;
  if (!d->unflushed) return true;
  if (!d->image->StoreHeld() || fdatasync(d->fd) != 0) {
    if (d->flushError.empty()) d->flushError = Errno(errno);
    return false;
  }
  d->unflushed = false;
  return true;
}

uint64_t HostDisks::SectorCount(int disk) const {
  if (disk < 0 || disk >= DiskCount()) return 0;
  return disks_[static_cast<size_t>(disk)].diskSectors;
}

bool HostDisks::ReadLba(int disk, uint64_t lba, uint8_t* sector) {
  if (disk < 0 || disk >= DiskCount()) return false;
  HostDisk* d = &disks_[static_cast<size_t>(disk)];
  if (lba >= d->diskSectors) {
    ReadFailure f;
    f.kind = ReadFailure::Kind::kPastImage;
    f.lba = lba;
    NoteReadFailure(d, f);
    return false;
  }
  return ReadSectorCached(d, lba, sector);
}

bool HostDisks::ReadLbaRun(int disk, uint64_t lba, uint32_t count, uint8_t* buffer) {
  if (disk < 0 || disk >= DiskCount()) return false;
  HostDisk* d = &disks_[static_cast<size_t>(disk)];
  if (lba >= d->diskSectors || d->diskSectors - lba < count) return false;
  if (d->image->Read(lba, count, buffer)) return true;
  NoteReadFailure(d, TransferFailure(lba, errno));
  return false;
}

bool HostDisks::ReadsAsZeros(int disk, uint64_t lba, uint32_t count) {
  if (disk < 0 || disk >= DiskCount() || count == 0) return false;
  HostDisk* d = &disks_[static_cast<size_t>(disk)];
  if (d->image == nullptr || lba >= d->diskSectors || count > d->diskSectors - lba) return false;
  const auto cached = d->sectorCache.lower_bound(lba);
  if (cached != d->sectorCache.end() && cached->first < lba + count) return false;
  return d->image->ReadsAsZeros(lba, count);
}

bool HostDisks::WriteLba(int disk, uint64_t lba, const uint8_t* sector) {
  if (disk < 0 || disk >= DiskCount()) return false;
  HostDisk* d = &disks_[static_cast<size_t>(disk)];
  if (lba >= d->diskSectors) {
    NoteWriteFailure(d, lba, 1, "outside the disk");
    return false;
  }
  if (d->readOnly) {
    NoteWriteFailure(d, lba, 1, "the image is open read-only");
    return false;
  }
  d->written = true;
  d->unflushed = true;
  d->sectorCache.erase(lba);
  if (!d->image->Write(lba, 1, sector)) {
    NoteWriteFailure(d, lba, 1, Errno(errno));
    return false;
  }
  d->failedWrites.erase(lba);
  return true;
}

const DiskContents& HostDisks::Contents(int disk) {
  return ProbedContents(&disks_.at(static_cast<size_t>(disk)));
}

std::string HostDisks::ForeignContents(int disk) {
  if (disk < 0 || disk >= DiskCount()) return "";
  const DiskContents& contents = Contents(disk);
  // --wipe replaces what was found; a disk that could not be probed is
  // still not written, since what the wipe would clear is not known.
  if (wipe_ && !contents.unreadable) return "";
  return contents.Description();
}

void HostDisks::NoteEntryPastEnd(int disk, uint64_t lastSector) {
  if (disk < 0 || disk >= DiskCount()) return;
  ReadFailure f;
  f.kind = ReadFailure::Kind::kEntryPastImage;
  f.lba = lastSector;
  NoteReadFailure(&disks_[static_cast<size_t>(disk)], f);
}

namespace {

// "sector 5", "sectors 5 and 9", "sectors 5, 9, 12, 20 and 3 more".
std::string SectorList(const std::vector<uint64_t>& lbas) {
  constexpr size_t kShown = 4;
  std::string text = lbas.size() == 1 ? "sector " : "sectors ";
  const size_t shown = std::min(lbas.size(), kShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += (i + 1 == shown && lbas.size() <= kShown) ? " and " : ", ";
    text += std::to_string(lbas[i]);
  }
  if (lbas.size() > kShown) text += " and " + std::to_string(lbas.size() - kShown) + " more";
  return text;
}

std::string Plural(size_t count, const std::string& word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

std::string ChsText(const ReadFailure& f) {
  return "cylinder " + std::to_string(f.cylinder) + ", head " + std::to_string(f.head) +
         ", sector " + std::to_string(f.sector);
}

// One sentence per kind of failed read, the first address of each named.
void DescribeFailedReads(const HostDisk& d, std::vector<std::string>* problems) {
  std::vector<uint64_t> errors;
  std::string why;
  const ReadFailure* pastDisk = nullptr;
  const ReadFailure* notInGeometry = nullptr;
  const ReadFailure* pastImage = nullptr;
  uint64_t entryEnd = 0;
  size_t pastDiskCount = 0, notInGeometryCount = 0, pastImageCount = 0;
  for (const ReadFailure& f : d.failedReads) {
    switch (f.kind) {
      case ReadFailure::Kind::kError:
        if (errors.empty()) why = f.error;
        errors.push_back(f.lba);
        break;
      case ReadFailure::Kind::kPastDisk:
        if (pastDiskCount++ == 0) pastDisk = &f;
        break;
      case ReadFailure::Kind::kNotInGeometry:
        if (notInGeometryCount++ == 0) notInGeometry = &f;
        break;
      case ReadFailure::Kind::kPastImage:
        if (pastImageCount++ == 0) pastImage = &f;
        break;
      case ReadFailure::Kind::kEntryPastImage:
        entryEnd = std::max(entryEnd, f.lba);
        break;
      case ReadFailure::Kind::kProbe:
        problems->push_back(Quoted(d.path) + " could not be read to tell what it holds (" +
                            f.error + "); QUELM does not change it.");
        break;
    }
  }
  const std::string name = Quoted(d.path);
  const auto more = [](size_t count) {
    return count > 1 ? " (and " + Plural(count - 1, "more address") + ")" : std::string();
  };
  std::sort(errors.begin(), errors.end());
  if (!errors.empty()) {
    problems->push_back(name + " could not be read: " + Plural(errors.size(), "sector read") +
                        " failed (" + SectorList(errors) + ": " + why + ").");
  }
  if (pastDisk != nullptr) {
    problems->push_back(name + ": its partition table points past the end of the disk, at " +
                        ChsText(*pastDisk) + more(pastDiskCount) + "; the disk has " +
                        Plural(d.geometry.cylinders, "cylinder") + ".");
  }
  if (notInGeometry != nullptr) {
    problems->push_back(name + ": its partition table names " + ChsText(*notInGeometry) +
                        more(notInGeometryCount) + ", which the geometry " +
                        std::to_string(d.geometry.cylinders) + "/" +
                        std::to_string(d.geometry.heads) + "/" +
                        std::to_string(d.geometry.sectorsPerTrack) + " does not have.");
  }
  if (entryEnd != 0) {
    problems->push_back(
        name + ": its partition table points past the end of the image, to sector " +
        std::to_string(entryEnd) + "; the image has " + Plural(d.diskSectors, "sector") + ".");
  }
  if (pastImage != nullptr) {
    problems->push_back(name + " ends before sector " + std::to_string(pastImage->lba) +
                        more(pastImageCount) +
                        ", which its partition table or a file system on it points at; it has " +
                        Plural(d.diskSectors, "sector") + ".");
  }
}

void DescribeFailedWrites(const HostDisk& d, std::vector<std::string>* problems) {
  if (d.failedWrites.empty()) return;
  std::vector<uint64_t> lbas;
  for (const auto& [lba, why] : d.failedWrites) lbas.push_back(lba);
  problems->push_back(
      Quoted(d.path) + " was not fully written: " + Plural(lbas.size(), "sector write") +
      " failed (" + SectorList(lbas) + ": " + d.failedWrites.begin()->second + ").");
}

}  // namespace

bool HostDisks::FlushWritten(std::vector<std::string>* problems) {
  bool ok = true;
  for (HostDisk& d : disks_) {
    // The program shows its own error screens; the user of a shell needs to
    // know which image was not read or left incomplete, and where.
    if (!d.failedReads.empty() || !d.failedWrites.empty()) ok = false;
    DescribeFailedReads(d, problems);
    DescribeFailedWrites(d, problems);
    d.failedReads.clear();
    d.failedWrites.clear();
    if (!d.written || d.fd < 0) continue;
    if ((!d.image->StoreHeld() || fsync(d.fd) != 0) && d.flushError.empty())
      d.flushError = Errno(errno);
    if (!d.flushError.empty()) {
      ok = false;
      problems->push_back("writing " + Quoted(d.path) + " failed: " + d.flushError +
                          "; the changes may not have reached the disk.");
      d.flushError.clear();
      continue;
    }
    // EINVAL: a device that cannot hold partitions (a loop device without
    // partition scanning, say) has no table for the kernel to re-read.
    if (d.blockDevice && ioctl(d.fd, BLKRRPART) != 0 && errno != EINVAL) {
      problems->push_back("the kernel did not re-read the partition table of " + Quoted(d.path) +
                          ": " + Errno(errno) + " (run partprobe or restart to see the changes).");
    }
    d.written = false;
    d.unflushed = false;
  }
  return ok;
}

}  // namespace quelm
