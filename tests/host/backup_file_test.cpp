#include "host/safety/backup_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/test_support.h"

namespace quelm {
namespace {

Sector Filled(uint8_t byte) {
  Sector s{};
  s.fill(byte);
  return s;
}

// Sizes agree with the geometries: 615 * 4 * 17 = 41820 and 994 * 16 * 63 = 1001952. The second
// disk starts as a copy but replaces all four fields, so a reader that mixed up the two would fail
// the comparison.
std::vector<BackupDisk> TwoDisks() {
  BackupDisk a;
  a.path = "/images/a.img";
  a.sectors = 41820;
  a.geometry = {615, 4, 17};
  a.firstSector = Filled(0x11);
  BackupDisk b = a;
  b.path = "/dev/disk/by-id/usb-CF_CARD,with a comma";
  b.sectors = 1001952;
  b.geometry = {994, 16, 63};
  b.firstSector = Filled(0x22);
  return {a, b};
}

BackupRecord Record(uint32_t disk, uint64_t lba, uint8_t before, uint8_t after) {
  return {disk, lba, Filled(before), Filled(after)};
}

void Overwrite(const std::filesystem::path& path, uint64_t offset, const std::string& bytes) {
  // Opening for input as well as output keeps the old contents; output alone would empty the file.
  // The stream closes on return, so a later read sees the new bytes.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f << bytes;
}

class BackupFileTest : public ::testing::Test {
 protected:
  // A backup of two disks holding three records.
  void Write() {
    BackupWriter w;
    HostError error;
    // A failed ASSERT leaves only Write, not the test that called it.
    ASSERT_TRUE(w.Create(path.string(), TwoDisks(), &error)) << error.message;
    std::string why;
    for (const BackupRecord& r : records) ASSERT_TRUE(w.Append(r, &why)) << why;
  }

  Backup Read() {
    Backup b;
    HostError error;
    // EXPECT, because a fatal assertion cannot stand in a function that returns a value.
    EXPECT_TRUE(ReadBackup(path.string(), &b, &error)) << error.message;
    return b;
  }

  // Must stay above path, which is initialised from it in declaration order.
  ScopedTempDir dir;
  std::filesystem::path path = dir / "run.bak";
  // The third record changes sector 0 of disk 0 again, and its old bytes, 0x33, are the first
  // one's new bytes. Both must come back, in order.
  std::vector<BackupRecord> records = {Record(0, 0, 0x11, 0x33), Record(1, 63, 0x00, 0xF6),
                                       Record(0, 0, 0x33, 0x44)};
};

TEST(Crc32, IsTheCrcOfZlibAndPng) {
  const std::string check = "123456789";
  EXPECT_EQ(0xCBF43926u, Crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()));
  // In pieces, the running value carries on.
  const uint32_t first = Crc32(reinterpret_cast<const uint8_t*>(check.data()), 4);
  EXPECT_EQ(0xCBF43926u, Crc32(reinterpret_cast<const uint8_t*>(check.data()) + 4, 5, first));
}

TEST_F(BackupFileTest, ReadsBackWhatWasWritten) {
  Write();
  const Backup b = Read();
  ASSERT_EQ(2u, b.disks.size());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(TwoDisks()[i].path, b.disks[i].path);
    EXPECT_EQ(TwoDisks()[i].sectors, b.disks[i].sectors);
    EXPECT_EQ(TwoDisks()[i].geometry.cylinders, b.disks[i].geometry.cylinders);
    EXPECT_EQ(TwoDisks()[i].geometry.heads, b.disks[i].geometry.heads);
    EXPECT_EQ(TwoDisks()[i].geometry.sectorsPerTrack, b.disks[i].geometry.sectorsPerTrack);
    EXPECT_EQ(TwoDisks()[i].firstSector, b.disks[i].firstSector);
  }
  ASSERT_EQ(records.size(), b.records.size());
  for (size_t k = 0; k < records.size(); ++k) {
    EXPECT_EQ(records[k].disk, b.records[k].disk);
    EXPECT_EQ(records[k].lba, b.records[k].lba);
    EXPECT_EQ(records[k].before, b.records[k].before);
    EXPECT_EQ(records[k].after, b.records[k].after);
  }
  EXPECT_FALSE(b.unfinishedRecord);
}

// What dd needs to put one sector back by hand: the block of the file that
// holds its old bytes.
TEST_F(BackupFileTest, EachRecordsOldBytesFillOneWholeBlockOfTheFile) {
  Write();
  const Backup b = Read();
  const std::string file = FileBytes(path);
  for (size_t k = 0; k < records.size(); ++k) {
    const std::string block = file.substr(BeforeBlockOf(b, k) * 512, 512);
    EXPECT_EQ(std::string(records[k].before.begin(), records[k].before.end()), block) << k;
  }
  // Two commit blocks, three of the disk table, three per record.
  EXPECT_EQ(5u, b.firstRecordBlock);
  // 14 blocks, 7168 bytes: nothing follows the last record.
  EXPECT_EQ((5u + 3u * 3u) * 512u, file.size());
}

// The two commit copies take turns. A torn update of the newer one leaves
// the older, and the record after the records it names is still read, since
// its checksum holds: nothing is lost, nothing may be missing.
TEST_F(BackupFileTest, ATornCommitLosesNoRecordThatIsWhole) {
  Write();
  Overwrite(path, 512 + 3, "torn");  // the copy naming 3 records
  const Backup b = Read();
  EXPECT_EQ(3u, b.records.size());
  EXPECT_EQ(2u, b.committedRecords);
  EXPECT_TRUE(b.commitDamaged);
  EXPECT_FALSE(b.unfinishedRecord);
  EXPECT_EQ(b.mayBeMissingFrom, b.mayBeMissingTo);
  EXPECT_EQ(records[2].after, b.records[2].after);
}

// A damaged commit copy and bytes after the last whole record: the damaged
// copy may have named records that are gone.
TEST_F(BackupFileTest, ADamagedCommitAndABrokenRecordSayWhatMayBeMissing) {
  Write();
  Overwrite(path, 512 + 3, "torn");
  const size_t thirdHead = Read().firstRecordBlock * 512 + 2 * 1536;
  Overwrite(path, thirdHead + 600, "??");  // the third record's old bytes
  const Backup b = Read();
  EXPECT_EQ(2u, b.records.size());
  EXPECT_TRUE(b.unfinishedRecord);
  EXPECT_EQ(2u, b.mayBeMissingFrom);
  EXPECT_EQ(3u, b.mayBeMissingTo);
}

// Records past the commit with both copies whole are a batch whose commit
// the run never wrote: read while whole, and nothing is missing.
TEST_F(BackupFileTest, ABatchIsOneRunOfRecordsAndOneCommit) {
  BackupWriter w;
  HostError error;
  ASSERT_TRUE(w.Create(path.string(), TwoDisks(), &error)) << error.message;
  std::string why;
  ASSERT_TRUE(w.AppendBatch(records, &why)) << why;
  ASSERT_TRUE(w.Append(Record(1, 64, 0x00, 0xF6), &why)) << why;
  const Backup b = Read();
  ASSERT_EQ(4u, b.records.size());
  EXPECT_EQ(4u, b.committedRecords);
  EXPECT_FALSE(b.commitDamaged);
  EXPECT_EQ(64u, b.records[3].lba);
  // The first commit went to the second copy, the next one to the first.
  const std::string file = FileBytes(path);
  EXPECT_EQ(3u, static_cast<uint8_t>(file[512 + 16]));
  EXPECT_EQ(4u, static_cast<uint8_t>(file[16]));
}

TEST_F(BackupFileTest, ARecordWrittenButNotCommittedDoesNotCount) {
  Write();
  // 700 bytes are less than the 1536 of a whole record, and no commit block names them.
  std::ofstream(path, std::ios::app | std::ios::binary) << std::string(700, '\x5A');
  const Backup b = Read();
  EXPECT_EQ(3u, b.records.size());
  EXPECT_TRUE(b.unfinishedRecord);
}

TEST_F(BackupFileTest, RefusesFilesItDidNotWriteWhole) {
  Write();
  const std::string whole = FileBytes(path);
  const size_t secondHead = Read().firstRecordBlock * 512 + 1536;
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } kCases[] = {
      {"both commit copies damaged",
       whole.substr(0, 20) + "xx" + whole.substr(22, 490) + "yy" + whole.substr(514),
       "is damaged: its header fails its checksum."},
      {"a damaged disk table", whole.substr(0, 1030) + "??" + whole.substr(1032),
       "is damaged: its disk table fails its checksum."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    Backup b;
    HostError error;
    EXPECT_FALSE(ReadBackup(path.string(), &b, &error));
    EXPECT_EQ(kExitDataError, error.exitCode);
    EXPECT_NE(std::string::npos, error.message.find(c.message)) << error.message;
  }
  Backup b;
  HostError error;
  EXPECT_FALSE(ReadBackup((dir / "none.bak").string(), &b, &error));
  EXPECT_EQ(kExitNoInput, error.exitCode);
}

// Records the commit names that the file does not hold whole: cut short,
// or damaged (a power cut while the last batch was flushed can leave its
// commit without all its records). The whole ones before them are read;
// the rest may be missing, which the restore says and refuses to ignore.
TEST_F(BackupFileTest, RecordsTheCommitNamesButTheFileLacksMayBeMissing) {
  Write();
  const std::string whole = FileBytes(path);
  const size_t secondHead = Read().firstRecordBlock * 512 + 1536;
  const struct {
    const char* name;
    std::string bytes;
    size_t kept;
    const char* message;
  } kCases[] = {
      {"two records lost", whole.substr(0, whole.size() - 2 * 1536), 1,
       "is cut short: it holds 1 of its 3 records. Records 2 to 3 may be missing"},
      {"a damaged record head",
       whole.substr(0, secondHead + 17) + "!" + whole.substr(secondHead + 18), 1,
       "is damaged: record 2 of 3 fails its check. Records 2 to 3 may be missing"},
      {"the last record's bytes damaged", whole.substr(0, whole.size() - 5) + "?????", 2,
       "is damaged: record 3 of 3 fails its check. Record 3 may be missing"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    const Backup b = Read();
    EXPECT_EQ(c.kept, b.records.size());
    EXPECT_EQ(c.kept, b.mayBeMissingFrom);
    EXPECT_EQ(3u, b.mayBeMissingTo);
    EXPECT_NE(std::string::npos, b.mayBeMissingWhy.find(c.message)) << b.mayBeMissingWhy;
  }
}

TEST_F(BackupFileTest, NeverOverwritesAFile) {
  std::ofstream(path) << "an earlier backup";
  BackupWriter w;
  HostError error;
  EXPECT_FALSE(w.Create(path.string(), TwoDisks(), &error));
  EXPECT_EQ(kExitCantCreate, error.exitCode);
  EXPECT_NE(std::string::npos, error.message.find("already exists")) << error.message;
  EXPECT_EQ("an earlier backup", FileBytes(path));
  // A missing directory gives the same exit code as an existing file.
  EXPECT_FALSE(w.Create((dir / "no" / "run.bak").string(), TwoDisks(), &error));
  EXPECT_EQ(kExitCantCreate, error.exitCode);
}

// The file holds raw sectors of the disks: only its owner may read it.
TEST_F(BackupFileTest, OnlyItsOwnerMayReadIt) {
  Write();
  const auto perms = std::filesystem::status(path).permissions();
  EXPECT_EQ(std::filesystem::perms::none,
            perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all));
}

}  // namespace
}  // namespace quelm
