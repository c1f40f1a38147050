/*
 * Keeps the contents of sectors before and after a change in a backup file, and reads such a file
 * back with checks on its parts. The file holds two copies of a commit block, a table of disks and
 * then records of one fixed size; the commit block says how many records count. Create() must
 * succeed before Append(), which flushes a record before the commit block that counts it. Reading
 * goes the other way: the newer valid commit block decides how much of the rest must be present
 * and intact. Writers and readers share one byte layout, so a change on one side needs the same
 * change on the other.
 */
#include "host/safety/backup_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quelm {

namespace {

constexpr char kCommitMagic[8] = {'Q', 'U', 'E', 'L', 'M', 'B', 'A', 'K'};
constexpr char kRecordMagic[8] = {'Q', 'U', 'E', 'L', 'M', 'R', 'E', 'C'};
constexpr uint64_t kCommitBlocks = 2;
// The magic, two 32-bit numbers and one 64-bit number come before the checksum: 8 + 4 + 4 + 8 =
// 24.
constexpr size_t kCommitCrcOffset = 24;
constexpr size_t kRecordCrcOffset = 24;
// This limit and the next bound the lengths taken from a disk table, which are used before its
// checksum can be tested.
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxDisks = 8;

using Bytes = std::vector<uint8_t>;

void Put16(Bytes* b, uint16_t v) {
  for (int i = 0; i < 2; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(Bytes* b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads what the Put functions write, lowest byte first: the bytes 34h 12h give 1234h.
uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void PadToBlock(Bytes* b) {
  while (b->size() % kBackupBlockSize != 0) b->push_back(0);
}

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

bool Fail(int code, const std::string& message, HostError* error) {
  *error = {code, message};
  return false;
}

// pwrite() may take less than it was given, so the loop goes on with the rest. On false, errno
// holds the reason, which the callers put into their messages.
bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, and the caller's message would otherwise give a stale
      // reason.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

Bytes CommitBlock(uint32_t tableBlocks, uint64_t records) {
  Bytes b(kCommitMagic, kCommitMagic + sizeof kCommitMagic);
  Put32(&b, kBackupVersion);
  Put32(&b, tableBlocks);
  Put64(&b, records);
  Put32(&b, Crc32(b.data(), kCommitCrcOffset));
  PadToBlock(&b);
  return b;
}

Bytes DiskTable(const std::vector<BackupDisk>& disks) {
  Bytes b;
  Put32(&b, static_cast<uint32_t>(disks.size()));
  for (const BackupDisk& d : disks) {
    Put32(&b, static_cast<uint32_t>(d.path.size()));
    b.insert(b.end(), d.path.begin(), d.path.end());
    Put64(&b, d.sectors);
    Put16(&b, d.geometry.cylinders);
    Put16(&b, d.geometry.heads);
    b.push_back(d.geometry.sectorsPerTrack);
    b.insert(b.end(), d.firstSector.begin(), d.firstSector.end());
  }
  // The checksum covers the table from its count on and sits right behind the last disk, before
  // the padding, where ReadDiskTable() arrives after walking the entries.
  Put32(&b, Crc32(b.data(), b.size()));
  PadToBlock(&b);
  return b;
}

// One header block is followed by the two sector images. The whole must come to
// kBackupRecordBlocks blocks, the step by which Append() and ParseBackup() find a record.
Bytes RecordBlocks(const BackupRecord& r, uint64_t number) {
  Bytes b(kRecordMagic, kRecordMagic + sizeof kRecordMagic);
  Put32(&b, static_cast<uint32_t>(number));
  Put32(&b, r.disk);
  Put64(&b, r.lba);
  PadToBlock(&b);
  b.insert(b.end(), r.before.begin(), r.before.end());
  b.insert(b.end(), r.after.begin(), r.after.end());
  // One checksum runs over two ranges, the first 24 header bytes and then both images. The padding
  // between them is not covered, and the checksum goes over zeros the padding put there.
  uint32_t crc = Crc32(b.data(), kRecordCrcOffset);
  crc = Crc32(b.data() + kBackupBlockSize, 2 * kSectorSize, crc);
  for (int i = 0; i < 4; ++i) b[kRecordCrcOffset + i] = static_cast<uint8_t>(crc >> (8 * i));
  return b;
}

// The directory entry of a new file survives a power cut only once the
// directory itself is flushed.
void FlushDirectoryOf(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A file without a name in the backup's directory, where the file system
// can make one: a kill while the header is written then leaves no file
// rather than half a header. -1 when it cannot; `unsupported` says whether
// a named file is worth trying instead.
int OpenUnnamed(const std::string& path, bool* unsupported) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  const int fd = open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  *unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  // For other errors, such as a missing directory, `unsupported` is false and Create() reports
  // them without trying a named file.
  return fd;
}

bool GiveName(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Following the /proc link gives the open file itself a name. linkat() does not replace an
  // existing name but fails with EEXIST, so a file that appeared since the lstat() in Create() is
  // kept.
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string Errno() { return std::strerror(errno); }

std::string ExistsMessage(const std::string& path) {
  return "the backup " + Quoted(path) +
         " already exists; a backup is never overwritten: name a new file.";
}

}  // namespace

// An earlier result passed as `crc` is continued: the inversion at the start undoes the one at the
// end, so a call over A and then one over B give the checksum of A and B joined.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const std::array<uint32_t, 256> kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

BackupWriter::~BackupWriter() {
  if (fd_ >= 0) close(fd_);
}

bool BackupWriter::Create(const std::string& path, const std::vector<BackupDisk>& disks,
                          HostError* error) {
  const Bytes table = DiskTable(disks);
  Bytes header = CommitBlock(static_cast<uint32_t>(table.size() / kBackupBlockSize), 0);
  // Both copies start out alike with 0 records, so a valid one remains while the first Append()
  // overwrites the other.
  const Bytes second = header;
  header.insert(header.end(), second.begin(), second.end());
  header.insert(header.end(), table.begin(), table.end());

  struct stat st {};
  // lstat() also sees a symbolic link whose target is gone, so such a name counts as taken.
  if (lstat(path.c_str(), &st) == 0) return Fail(kExitCantCreate, ExistsMessage(path), error);
  bool unsupported = false;
  int fd = OpenUnnamed(path, &unsupported);
  bool named = false;
  if (fd < 0 && unsupported) {
    // With O_EXCL a file that appeared after the lstat() is not opened but reported as existing.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    named = true;
  }
  if (fd < 0) {
    if (errno == EEXIST) return Fail(kExitCantCreate, ExistsMessage(path), error);
    return Fail(kExitCantCreate, "the backup " + Quoted(path) + " cannot be created: " + Errno() + ".",
                error);
  }
  if (!WriteAt(fd, header.data(), header.size(), 0) || fdatasync(fd) != 0) {
    // Taken before close() and unlink(), which may change errno.
    const std::string why = Errno();
    close(fd);
    // An unnamed file vanishes when its descriptor is closed; one made under its name has to be
    // removed.
    if (named) unlink(path.c_str());
    return Fail(kExitIoError, "the backup " + Quoted(path) + " cannot be written: " + why + ".",
                error);
  }
  if (!named && !GiveName(fd, path)) {
    const int saved = errno;
    const std::string why = Errno();
    close(fd);
    if (saved == EEXIST) return Fail(kExitCantCreate, ExistsMessage(path), error);
    return Fail(kExitCantCreate, "the backup " + Quoted(path) + " cannot be created: " + why + ".",
                error);
  }
  FlushDirectoryOf(path);
  // From here on the writer owns the descriptor, and its destructor closes it.
  fd_ = fd;
  path_ = path;
  tableBlocks_ = static_cast<uint32_t>(table.size() / kBackupBlockSize);
  records_ = 0;
  return true;
}

// The record first, then the commit block that names it: a kill between the
// two leaves a record that does not count, and its sector is not written
// until both are on stable storage. The two copies of the commit block take
// turns, so a torn update leaves the other one.
bool BackupWriter::Append(const BackupRecord& record, std::string* error) {
  const Bytes blocks = RecordBlocks(record, records_);
  // With a table of one block, record 0 starts at block 3 and record 1 kBackupRecordBlocks further
  // on.
  const uint64_t offset = (kCommitBlocks + tableBlocks_ + records_ * kBackupRecordBlocks) *
                          kBackupBlockSize;
  if (!WriteAt(fd_, blocks.data(), blocks.size(), offset) || fdatasync(fd_) != 0) {
    *error = Errno();
    return false;
  }
  // A record is counted only once its bytes are flushed. A failed write leaves the count alone, so
  // a later Append() would use the same place.
  ++records_;
  return Commit(error);
}

bool BackupWriter::Commit(std::string* error) {
  const Bytes block = CommitBlock(tableBlocks_, records_);
  // Record 1 is counted in copy 1, record 2 in copy 0 and record 3 in copy 1 again: a tear while
  // counting the third leaves copy 0 with two records.
  const uint64_t copy = records_ % kCommitBlocks;
  if (!WriteAt(fd_, block.data(), block.size(), copy * kBackupBlockSize) || fdatasync(fd_) != 0) {
    *error = Errno();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

struct Commit {
  bool valid = false;
  uint32_t version = 0;
  uint32_t tableBlocks = 0;
  uint64_t records = 0;
};

// The version is handed back without being judged, so that ParseBackup() can name one it does not
// read.
Commit ReadCommit(const uint8_t* block) {
  Commit c;
  if (std::memcmp(block, kCommitMagic, sizeof kCommitMagic) != 0) return c;
  if (Crc32(block, kCommitCrcOffset) != Get(block + kCommitCrcOffset, 4)) return c;
  c.valid = true;
  c.version = static_cast<uint32_t>(Get(block + 8, 4));
  c.tableBlocks = static_cast<uint32_t>(Get(block + 12, 4));
  c.records = Get(block + 16, 8);
  return c;
}

// A reader over the disk table that refuses to run past its end.
struct TableReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool ok = true;

  uint64_t Take(int bytes) {
    // Comparing with what is left cannot overflow, since `at` does not pass `size`. Once `ok` is
    // false it stays so and further numbers read as 0, which lets a caller test it once after
    // several reads.
    if (!ok || size - at < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    const uint64_t v = Get(data + at, bytes);
    at += static_cast<size_t>(bytes);
    return v;
  }
  bool TakeBytes(uint8_t* out, size_t n) {
    if (!ok || size - at < n) return ok = false;
    std::memcpy(out, data + at, n);
    at += n;
    return true;
  }
};

bool ReadDiskTable(const uint8_t* data, size_t size, std::vector<BackupDisk>* disks) {
  TableReader r{data, size};
  const uint64_t count = r.Take(4);
  if (!r.ok || count > kMaxDisks) return false;
  for (uint64_t i = 0; i < count; ++i) {
    BackupDisk d;
    const uint64_t pathBytes = r.Take(4);
    // The checksum has not been tested yet, so the length is bounded before resize() allocates by
    // it.
    if (!r.ok || pathBytes > kMaxPathBytes) return false;
    d.path.resize(pathBytes);
    r.TakeBytes(reinterpret_cast<uint8_t*>(d.path.data()), pathBytes);
    d.sectors = r.Take(8);
    d.geometry.cylinders = static_cast<uint16_t>(r.Take(2));
    d.geometry.heads = static_cast<uint16_t>(r.Take(2));
    d.geometry.sectorsPerTrack = static_cast<uint8_t>(r.Take(1));
    r.TakeBytes(d.firstSector.data(), kSectorSize);
    if (!r.ok) return false;
    disks->push_back(d);
  }
  const size_t covered = r.at;
  const uint64_t crc = r.Take(4);
  return r.ok && crc == Crc32(data, covered);
}

bool ReadRecord(const uint8_t* blocks, uint64_t number, const std::vector<BackupDisk>& disks,
                BackupRecord* out) {
  if (std::memcmp(blocks, kRecordMagic, sizeof kRecordMagic) != 0) return false;
  uint32_t crc = Crc32(blocks, kRecordCrcOffset);
  crc = Crc32(blocks + kBackupBlockSize, 2 * kSectorSize, crc);
  // The number is stored in 32 bits, hence the mask. It ties a record to its place: an intact
  // record at the wrong position is refused.
  if (crc != Get(blocks + kRecordCrcOffset, 4) || Get(blocks + 8, 4) != (number & 0xFFFFFFFFu))
    return false;
  out->disk = static_cast<uint32_t>(Get(blocks + 12, 4));
  out->lba = Get(blocks + 16, 8);
  // The disk number is tested first, so disks[out->disk] stays in range; callers may rely on both
  // values.
  if (out->disk >= disks.size() || out->lba >= disks[out->disk].sectors) return false;
  std::memcpy(out->before.data(), blocks + kBackupBlockSize, kSectorSize);
  std::memcpy(out->after.data(), blocks + kBackupBlockSize + kSectorSize, kSectorSize);
  return true;
}

}  // namespace

bool ReadBackup(const std::string& path, Backup* backup, HostError* error) {
  *backup = Backup();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(kExitNoInput, "the backup " + Quoted(path) + " cannot be read: " + Errno() + ".",
                error);
  }
  // Only a file that starts as a backup is read whole: a disk named by
  // mistake is not read into memory.
  Bytes file(kCommitBlocks * kBackupBlockSize);
  in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
  file.resize(static_cast<size_t>(in.gcount()));
  const auto starts = [&file](uint64_t at) {
    return file.size() >= at + sizeof kCommitMagic &&
           std::memcmp(file.data() + at, kCommitMagic, sizeof kCommitMagic) == 0;
  };
  // Either copy of the commit block is enough, as the first may be the torn one. If neither
  // matches, ParseBackup() gets just these first blocks and refuses them.
  if (starts(0) || starts(kBackupBlockSize))
    file.insert(file.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ParseBackup(file, path, backup, error);
}

// On false, `backup` may already hold disks and the records before the bad one, so its contents
// are not to be used.
bool ParseBackup(const std::vector<uint8_t>& file, const std::string& path, Backup* backup,
                 HostError* error) {
  *backup = Backup();
  const std::string name = "the backup " + Quoted(path);
  const auto hasMagic = [&file](uint64_t block) {
    const uint64_t at = block * kBackupBlockSize;
    return file.size() >= at + kBackupBlockSize &&
           std::memcmp(file.data() + at, kCommitMagic, sizeof kCommitMagic) == 0;
  };
  if (!hasMagic(0) && !hasMagic(1) && file.size() < kBackupBlockSize &&
      file.size() >= sizeof kCommitMagic &&
      std::memcmp(file.data(), kCommitMagic, sizeof kCommitMagic) == 0)
    return Fail(kExitDataError, name + " is cut short: its header is incomplete.", error);
  if (!hasMagic(0) && !hasMagic(1))
    return Fail(kExitDataError, Quoted(path) + " is not a QUELM backup.", error);
  const Commit a = hasMagic(0) ? ReadCommit(file.data()) : Commit{};
  const Commit b = hasMagic(1) ? ReadCommit(file.data() + kBackupBlockSize) : Commit{};
  if (!a.valid && !b.valid)
    return Fail(kExitDataError, name + " is damaged: its header fails its checksum.", error);
  // The copy that counts more records is the newer one; on a tie the first is taken. When b is not
  // valid, a must be, after the test above.
  const Commit c = !b.valid || (a.valid && a.records >= b.records) ? a : b;
  if (c.version != kBackupVersion) {
    return Fail(kExitDataError,
                name + " has format version " + std::to_string(c.version) +
                    ", which this QUELM cannot read.",
                error);
  }
  // kCommitBlocks is 64 bits wide, so the sum and the product are not cut to 32 bits.
  const uint64_t tableEnd = (kCommitBlocks + c.tableBlocks) * kBackupBlockSize;
  if (file.size() < tableEnd)
    return Fail(kExitDataError, name + " is cut short: its disk table is incomplete.", error);
  if (!ReadDiskTable(file.data() + kCommitBlocks * kBackupBlockSize,
                     static_cast<size_t>(c.tableBlocks * kBackupBlockSize), &backup->disks))
    return Fail(kExitDataError, name + " is damaged: its disk table fails its checksum.", error);
  const uint64_t recordBytes = kBackupRecordBlocks * kBackupBlockSize;
  // The file reaches at least to tableEnd here, so the difference cannot wrap. Dividing, rather
  // than multiplying the count from the file, keeps a huge c.records from overflowing; after the
  // next test the products below are bounded by the file size.
  const uint64_t held = (file.size() - tableEnd) / recordBytes;
  if (held < c.records) {
    return Fail(kExitDataError,
                name + " is cut short: it holds " + std::to_string(held) + " of its " +
                    std::to_string(c.records) + " records.",
                error);
  }
  backup->firstRecordBlock = kCommitBlocks + c.tableBlocks;
  for (uint64_t k = 0; k < c.records; ++k) {
    BackupRecord r;
    if (!ReadRecord(file.data() + tableEnd + k * recordBytes, k, backup->disks, &r)) {
      return Fail(kExitDataError,
                  name + " is damaged: record " + std::to_string(k + 1) + " of " +
                      std::to_string(c.records) + " fails its check.",
                  error);
    }
    backup->records.push_back(r);
  }
  // Bytes beyond the counted records can come from an Append() that ended before its commit block
  // was written. They are flagged and do not make the backup fail.
  backup->unfinishedRecord = file.size() > tableEnd + c.records * recordBytes;
  return true;
}

}  // namespace quelm
