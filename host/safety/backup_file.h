// The backup file of a run: which disks it changed, and every sector's bytes
// from just before each write that changed it, durable before that write.
//
// The file is a row of 512-byte blocks, integers little-endian:
//   blocks 0 and 1  two copies of the commit block: "QUELMBAK", format
//                   version, the blocks of the disk table, the records
//                   committed, CRC-32; written in turn, the valid one with
//                   the most records counts, so a torn update loses nothing
//   blocks 2..      the disk table: each disk's path, size, geometry and its
//                   sector 0 as it was at the start, then a CRC-32
//   then            3 blocks per record: a head ("QUELMREC", number, disk,
//                   sector, CRC-32 over head, before and after), the bytes
//                   before the write, the bytes the write put there.
// A record's sector is written only once the commit block names it. The
// reader takes every whole record, those past the commit too (a run stopped
// before the commit never wrote their sectors; they harm nothing), so that a
// damaged copy of the commit block loses nothing that is still whole.
#ifndef QUELM_HOST_SAFETY_BACKUP_FILE_H_
#define QUELM_HOST_SAFETY_BACKUP_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats/boot_record.h"
#include "host/base/host_types.h"

namespace quelm {

constexpr uint32_t kBackupVersion = 1;
constexpr uint64_t kBackupBlockSize = 512;
constexpr uint64_t kBackupRecordBlocks = 3;

struct BackupDisk {
  std::string path;      // absolute, as opened for the run
  uint64_t sectors = 0;  // 512-byte sectors of the disk
  DiskGeometry geometry;
  Sector firstSector{};  // sector 0 when the backup was started
};

struct BackupRecord {
  uint32_t disk = 0;  // index into the disk table
  uint64_t lba = 0;
  Sector before{};  // the sector just before this write
  Sector after{};   // what the write put there
};

struct Backup {
  std::vector<BackupDisk> disks;
  // In the order of the writes: every record the commit block names, then
  // every whole record after them (their sectors may not have been written).
  std::vector<BackupRecord> records;
  uint64_t firstRecordBlock = 0;
  uint64_t committedRecords = 0;  // the records the valid commit block names
  bool unfinishedRecord = false;  // bytes past the last whole record
  bool commitDamaged = false;     // one copy of the commit block fails its check
  // Records [from, to) (numbered from 0) that the commit block names, or
  // that a damaged copy of it may have named, but the file does not hold
  // whole: the sectors they name cannot be put back. None when from == to.
  uint64_t mayBeMissingFrom = 0;
  uint64_t mayBeMissingTo = 0;
  std::string mayBeMissingWhy;  // the sentences that say so, naming the file
};

// The block of the file that holds record `index`'s bytes from before the
// write (what dd needs to put one sector back).
inline uint64_t BeforeBlockOf(const Backup& b, size_t index) {
  return b.firstRecordBlock + index * kBackupRecordBlocks + 1;
}

// Makes the file and appends records to it, each on stable storage before
// the call returns.
class BackupWriter {
 public:
  BackupWriter() = default;
  ~BackupWriter();
  BackupWriter(const BackupWriter&) = delete;
  BackupWriter& operator=(const BackupWriter&) = delete;

  // Makes `path`, which must not exist yet (a backup is never overwritten),
  // with the disk table; the file appears under its name only once its
  // header is complete. Exit code 73 when it cannot be made, 74 when it
  // cannot be written; the message names the file.
  bool Create(const std::string& path, const std::vector<BackupDisk>& disks, HostError* error);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Appends and commits one record; false, with the reason in `error`, when
  // it may not be on stable storage.
  bool Append(const BackupRecord& record, std::string* error);
  // Appends and commits several records with one barrier before the commit
  // and one after it, however many they are.
  bool AppendBatch(const std::vector<BackupRecord>& records, std::string* error);
  // The same, record by record: none counts before CommitBatch returns true.
  void BeginBatch();
  void AddToBatch(const BackupRecord& record);
  bool CommitBatch(std::string* error);

 private:
  bool WriteBatchBuffer();

  int fd_ = -1;
  std::string path_;
  uint32_t tableBlocks_ = 0;
  uint64_t records_ = 0;
  uint64_t commits_ = 0;  // which copy of the commit block is next
  bool directoryFlushed_ = false;
  // The batch being added: its records so far, the blocks not yet written
  // (a few dozen records at a time, so that a long batch needs little
  // memory) and the first write error.
  uint64_t batchRecords_ = 0;
  std::vector<uint8_t> batchBlocks_;
  uint64_t batchBlocksAt_ = 0;  // the record number of the first one there
  int batchErrno_ = 0;
};

// Reads and checks a whole backup file. False with a message naming the
// file: exit code 66 when it cannot be read, 65 when it is no backup or its
// header or disk table is damaged. Records that may be missing (the file
// cut short, a record damaged) are said in the Backup, not refused here.
bool ReadBackup(const std::string& path, Backup* backup, HostError* error);
// The same check of the file's bytes, already read.
bool ParseBackup(const std::vector<uint8_t>& file, const std::string& path, Backup* backup,
                 HostError* error);

// CRC-32 as zlib and PNG compute it.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace quelm

#endif  // QUELM_HOST_SAFETY_BACKUP_FILE_H_
