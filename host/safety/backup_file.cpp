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
constexpr size_t kCommitCrcOffset = 24;
constexpr size_t kRecordCrcOffset = 24;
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

bool WriteAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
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
  Put32(&b, Crc32(b.data(), b.size()));
  PadToBlock(&b);
  return b;
}

// The three blocks of record `number`, at `out` (1536 bytes, zeroed).
void PutRecordBlocks(const BackupRecord& r, uint64_t number, uint8_t* out) {
  std::memcpy(out, kRecordMagic, sizeof kRecordMagic);
  const auto put = [out](size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
      out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(8, static_cast<uint32_t>(number), 4);
  put(12, r.disk, 4);
  put(16, r.lba, 8);
  std::memcpy(out + kBackupBlockSize, r.before.data(), kSectorSize);
  std::memcpy(out + kBackupBlockSize + kSectorSize, r.after.data(), kSectorSize);
  uint32_t crc = Crc32(out, kRecordCrcOffset);
  crc = Crc32(out + kBackupBlockSize, 2 * kSectorSize, crc);
  put(kRecordCrcOffset, crc, 4);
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
  return fd;
}

bool GiveName(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

std::string Errno() { return std::strerror(errno); }

std::string ExistsMessage(const std::string& path) {
  return "the backup " + Quoted(path) +
         " already exists; a backup is never overwritten: name a new file.";
}

}  // namespace

// Eight bytes a step (slicing by eight): a backup of a long track test
// checksums a megabyte or more.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  static const std::array<std::array<uint32_t, 256>, 8> kTables = [] {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
      for (size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    return t;
  }();
  crc = ~crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint32_t lo =
        crc ^ (static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24);
    crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][data[i + 4]] ^ kTables[2][data[i + 5]] ^
          kTables[1][data[i + 6]] ^ kTables[0][data[i + 7]];
  }
  for (; i < size; ++i) crc = kTables[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

BackupWriter::~BackupWriter() {
  if (fd_ >= 0) close(fd_);
}

bool BackupWriter::Create(const std::string& path, const std::vector<BackupDisk>& disks,
                          HostError* error) {
  const Bytes table = DiskTable(disks);
  Bytes header = CommitBlock(static_cast<uint32_t>(table.size() / kBackupBlockSize), 0);
  const Bytes second = header;
  header.insert(header.end(), second.begin(), second.end());
  header.insert(header.end(), table.begin(), table.end());

  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return Fail(kExitCantCreate, ExistsMessage(path), error);
  bool unsupported = false;
  int fd = OpenUnnamed(path, &unsupported);
  bool named = false;
  if (fd < 0 && unsupported) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    named = true;
  }
  if (fd < 0) {
    if (errno == EEXIST) return Fail(kExitCantCreate, ExistsMessage(path), error);
    return Fail(kExitCantCreate,
                "the backup " + Quoted(path) + " cannot be created: " + Errno() + ".", error);
  }
  // Flushed with the first batch, before the run writes anything: until
  // then the file names nothing a restore would need.
  if (!WriteAt(fd, header.data(), header.size(), 0)) {
    const std::string why = Errno();
    close(fd);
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
  fd_ = fd;
  directoryFlushed_ = false;
  path_ = path;
  tableBlocks_ = static_cast<uint32_t>(table.size() / kBackupBlockSize);
  records_ = 0;
  commits_ = 0;
  return true;
}

// The records, then the commit block that names them, then one barrier:
// their sectors are written only after it. A kill before the commit leaves
// whole records that no commit names, which the reader takes all the same
// (their sectors were not written); a power cut during the barrier can
// leave a commit that names records not all stored, which the reader
// reports as records that may be missing. The two copies of the commit
// block take turns, so a torn update leaves the other one.
bool BackupWriter::Append(const BackupRecord& record, std::string* error) {
  return AppendBatch({record}, error);
}

bool BackupWriter::AppendBatch(const std::vector<BackupRecord>& records, std::string* error) {
  BeginBatch();
  for (const BackupRecord& r : records) AddToBatch(r);
  return CommitBatch(error);
}

void BackupWriter::BeginBatch() {
  batchRecords_ = 0;
  batchBlocks_.clear();
  batchBlocksAt_ = records_;
  batchErrno_ = 0;
}

bool BackupWriter::WriteBatchBuffer() {
  if (batchBlocks_.empty() || batchErrno_ != 0) return batchErrno_ == 0;
  const uint64_t offset =
      (kCommitBlocks + tableBlocks_ + batchBlocksAt_ * kBackupRecordBlocks) * kBackupBlockSize;
  if (!WriteAt(fd_, batchBlocks_.data(), batchBlocks_.size(), offset)) batchErrno_ = errno;
  batchBlocksAt_ += batchBlocks_.size() / (kBackupRecordBlocks * kBackupBlockSize);
  batchBlocks_.clear();
  return batchErrno_ == 0;
}

void BackupWriter::AddToBatch(const BackupRecord& record) {
  constexpr size_t kRecordBytes = kBackupRecordBlocks * kBackupBlockSize;
  constexpr size_t kBufferedRecords = 64;
  if (batchBlocks_.size() >= kBufferedRecords * kRecordBytes) WriteBatchBuffer();
  const size_t at = batchBlocks_.size();
  batchBlocks_.resize(at + kRecordBytes, 0);
  PutRecordBlocks(record, records_ + batchRecords_, batchBlocks_.data() + at);
  ++batchRecords_;
}

bool BackupWriter::CommitBatch(std::string* error) {
  if (batchRecords_ == 0) return true;
  const Bytes block = CommitBlock(tableBlocks_, records_ + batchRecords_);
  const uint64_t copy = (commits_ + 1) % kCommitBlocks;
  if (!WriteBatchBuffer() || !WriteAt(fd_, block.data(), block.size(), copy * kBackupBlockSize) ||
      fdatasync(fd_) != 0) {
    if (batchErrno_ != 0) errno = batchErrno_;
    *error = Errno();
    batchRecords_ = 0;
    return false;
  }
  records_ += batchRecords_;
  batchRecords_ = 0;
  ++commits_;
  // The file's name, too, is on stable storage before the first sector it
  // saves is written.
  if (!directoryFlushed_) FlushDirectoryOf(path_);
  directoryFlushed_ = true;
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
  if (crc != Get(blocks + kRecordCrcOffset, 4) || Get(blocks + 8, 4) != (number & 0xFFFFFFFFu))
    return false;
  out->disk = static_cast<uint32_t>(Get(blocks + 12, 4));
  out->lba = Get(blocks + 16, 8);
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
  if (starts(0) || starts(kBackupBlockSize))
    file.insert(file.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return ParseBackup(file, path, backup, error);
}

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
  backup->commitDamaged = !a.valid || !b.valid;
  const Commit c = !b.valid || (a.valid && a.records >= b.records) ? a : b;
  if (c.version != kBackupVersion) {
    return Fail(kExitDataError,
                name + " has format version " + std::to_string(c.version) +
                    ", which this QUELM cannot read.",
                error);
  }
  const uint64_t tableEnd = (kCommitBlocks + c.tableBlocks) * kBackupBlockSize;
  if (file.size() < tableEnd)
    return Fail(kExitDataError, name + " is cut short: its disk table is incomplete.", error);
  if (!ReadDiskTable(file.data() + kCommitBlocks * kBackupBlockSize,
                     static_cast<size_t>(c.tableBlocks * kBackupBlockSize), &backup->disks))
    return Fail(kExitDataError, name + " is damaged: its disk table fails its checksum.", error);
  const uint64_t recordBytes = kBackupRecordBlocks * kBackupBlockSize;
  const uint64_t held = (file.size() - tableEnd) / recordBytes;
  backup->firstRecordBlock = kCommitBlocks + c.tableBlocks;
  backup->committedRecords = c.records;
  // Every whole record, in order, those past the commit too: a run stopped
  // before its commit never wrote their sectors, so they harm nothing, and
  // when the newer copy of the commit block is the damaged one they are the
  // records it named.
  for (uint64_t k = 0; k < held; ++k) {
    BackupRecord r;
    if (!ReadRecord(file.data() + tableEnd + k * recordBytes, k, backup->disks, &r)) break;
    backup->records.push_back(r);
  }
  const uint64_t whole = backup->records.size();
  backup->unfinishedRecord = file.size() > tableEnd + whole * recordBytes;
  const auto records = [](uint64_t from, uint64_t to) {
    return from + 1 == to
               ? "Record " + std::to_string(to) + " may be missing, and the sectors it names"
               : "Records " + std::to_string(from + 1) + " to " + std::to_string(to) +
                     " may be missing, and the sectors they name";
  };
  if (whole < c.records) {
    // Cut short, damaged, or a power cut while the last batch was flushed.
    backup->mayBeMissingFrom = whole;
    backup->mayBeMissingTo = c.records;
    backup->mayBeMissingWhy =
        (held < c.records ? name + " is cut short: it holds " + std::to_string(held) + " of its " +
                                std::to_string(c.records) + " records. "
                          : name + " is damaged: record " + std::to_string(whole + 1) + " of " +
                                std::to_string(c.records) + " fails its check. ") +
        records(whole, c.records) + " would not be put back.";
  } else if (backup->commitDamaged && backup->unfinishedRecord) {
    // With one copy of the commit block unreadable, nothing tells how many
    // records it named: the bytes after the last whole record may be some.
    backup->mayBeMissingFrom = whole;
    backup->mayBeMissingTo = (file.size() - tableEnd + recordBytes - 1) / recordBytes;
    backup->mayBeMissingWhy =
        name + " is damaged: a copy of its commit block fails its checksum, and bytes follow " +
        (whole == 0 ? std::string("its disk table") : "record " + std::to_string(whole)) +
        " that are no whole record. " + records(backup->mayBeMissingFrom, backup->mayBeMissingTo) +
        " would not be put back.";
  }
  return true;
}

}  // namespace quelm
