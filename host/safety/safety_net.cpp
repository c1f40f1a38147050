#include "host/safety/safety_net.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace quelm {

namespace {

constexpr uint8_t kFirstFixedDisk = 0x80;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// The path as a restore run in another directory can still find it; a
// symbolic link (a /dev/disk/by-id name, say) is kept as given.
std::string AbsolutePath(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path p = std::filesystem::absolute(path, ignored);
  return p.empty() ? path : p.lexically_normal().string();
}

}  // namespace

SafetyNet::SafetyNet(HostDisks& disks, bool dryRun) : disks_(disks), dryRun_(dryRun) {}

bool SafetyNet::StartBackup(const std::string& path, HostError* error) {
  std::vector<BackupDisk> table;
  for (int i = 0; i < disks_.DiskCount(); ++i) {
    const HostDisk& d = disks_.disks()[static_cast<size_t>(i)];
    BackupDisk b;
    b.path = AbsolutePath(d.path);
    b.sectors = d.diskSectors;
    b.geometry = d.geometry;
    if (d.diskSectors > 0 && !disks_.ReadLba(i, 0, b.firstSector.data())) {
      *error = {kExitIoError, "sector 0 of " + Quoted(d.path) +
                                  " cannot be read, so the backup cannot name the disk."};
      return false;
    }
    table.push_back(b);
  }
  return backup_.Create(path, table, error);
}

// The same bounds the disks themselves check: what fails here fails there.
bool SafetyNet::Locate(const DiskRegisters& at, uint8_t count, int* disk, uint64_t* lba) const {
  const size_t index = static_cast<size_t>(at.dl) - kFirstFixedDisk;
  if (at.dl < kFirstFixedDisk || index >= disks_.disks().size() || count == 0) return false;
  const DiskGeometry& g = disks_.disks()[index].geometry;
  *disk = static_cast<int>(index);
  return SectorsAddressed(ChsOfRegisters(at), count, {g.cylinders, g.heads, g.sectorsPerTrack},
                          lba);
}

// A sector in a hole of a sparse image is known without reading it: a
// backup of a new disk's track test reads nothing.
bool SafetyNet::Content(int disk, uint64_t lba, Sector* out) {
  const auto it = written_.find({disk, lba});
  if (it != written_.end()) {
    *out = it->second;
    return true;
  }
  // A sector in a hole of a sparse image reads as zeros: no read needed.
  if (disks_.ReadsAsZeros(disk, lba, 1)) {
    out->fill(0);
    return true;
  }
  return disks_.ReadLba(disk, lba, out->data());
}

bool SafetyNet::Stop(const std::string& message) {
  stopMessage_ = message;
  if (stop_) stop_(kExitIoError);
  return false;
}

// Keeps each sector's bytes from before the run and, with a backup, saves
// what the write is about to replace. A write that leaves a sector as it is
// needs no record.
bool SafetyNet::Track(int disk, uint64_t lba, uint8_t count, const uint8_t* buffer) {
  const std::string& path = disks_.disks()[static_cast<size_t>(disk)].path;
  for (uint8_t i = 0; i < count; ++i) {
    const Key key{disk, lba + i};
    const uint8_t* after = buffer + static_cast<size_t>(i) * kSectorSize;
    // A write saved ahead needs nothing more: every write to the sector
    // passes here, so it still holds the bytes saved.
    const auto ahead = savedAhead_.find(key);
    if (ahead != savedAhead_.end()) {
      const bool saved = std::memcmp(aheadContents_[ahead->second].data(), after, kSectorSize) == 0;
      savedAhead_.erase(ahead);
      // Its bytes from before the run were kept when it was saved.
      if (saved) continue;
    }
    Sector now{};
    const bool known = Content(disk, lba + i, &now);
    if (KeepsChanges() && before_.count(key) == 0)
      before_[key] = known ? std::optional<Sector>(now) : std::nullopt;
    if (!backup_.IsOpen()) continue;
    const std::string where = "sector " + std::to_string(lba + i) + " of disk " +
                              std::to_string(disk + 1) + " (" + Quoted(path) + ")";
    if (!known) {
      return Stop(where + " cannot be read to be backed up; the run stops before it is written.");
    }
    if (std::memcmp(now.data(), after, kSectorSize) == 0) continue;
    BackupRecord record;
    record.disk = static_cast<uint32_t>(disk);
    record.lba = lba + i;
    record.before = now;
    std::memcpy(record.after.data(), after, kSectorSize);
    std::string why;
    if (!backup_.Append(record, &why)) {
      return Stop("the backup " + Quoted(backup_.path()) + " cannot be written: " + why +
                  "; the run stops before " + where + " is written.");
    }
  }
  return true;
}

std::vector<ChangedSector> SafetyNet::Changes() const {
  std::vector<ChangedSector> changes;
  changes.reserve(written_.size());
  for (const auto& [key, after] : written_) {
    const auto before = before_.find(key);
    const bool known = before != before_.end() && before->second.has_value();
    if (known && *before->second == after) continue;
    ChangedSector c;
    c.disk = key.first;
    c.lba = key.second;
    if (known) c.before = *before->second;
    c.after = after;
    changes.push_back(c);
  }
  return changes;
}

// A write that was saved but never made (a track that failed its verify)
// leaves a record whose sector still holds its old bytes: a restore finds
// nothing to do there.
void SafetyNet::ExpectWrites(const std::vector<ExpectedWrite>& writes) {
  if (!backup_.IsOpen()) return;
  backup_.BeginBatch();
  std::vector<Key> added;
  for (const ExpectedWrite& w : writes) {
    int disk = 0;
    uint64_t lba = 0;
    if (w.bytes == nullptr || !Locate(w.at, 1, &disk, &lba) ||
        disks_.disks()[static_cast<size_t>(disk)].readOnly)
      continue;
    const Key key{disk, lba};
    BackupRecord record;
    // A sector that cannot be read is left to the write, which stops the run.
    if (!Content(disk, lba, &record.before) ||
        std::memcmp(record.before.data(), w.bytes, kSectorSize) == 0)
      continue;
    std::memcpy(record.after.data(), w.bytes, kSectorSize);
    auto [content, fresh] =
        aheadIndex_.try_emplace(record.after, static_cast<uint32_t>(aheadContents_.size()));
    if (fresh) aheadContents_.push_back(record.after);
    const auto ahead = savedAhead_.find(key);
    if (ahead != savedAhead_.end() && ahead->second == content->second) continue;
    if (KeepsChanges() && before_.count(key) == 0) before_[key] = record.before;
    record.disk = static_cast<uint32_t>(disk);
    record.lba = lba;
    backup_.AddToBatch(record);
    savedAhead_[key] = content->second;
    added.push_back(key);
  }
  std::string ignored;
  // When the batch cannot be saved, each write tries its own record and
  // stops the run with the reason.
  if (!backup_.CommitBatch(&ignored))
    for (const Key& key : added) savedAhead_.erase(key);
}

bool SafetyNet::FlushDrive(uint8_t drive) {
  const size_t index = static_cast<size_t>(drive) - kFirstFixedDisk;
  if (drive < kFirstFixedDisk || index >= disks_.disks().size()) return false;
  return dryRun_ || disks_.FlushDrive(drive);
}
// ---------------------------------------------------------------------------
// The BIOS fixed-disk service

bool SafetyNet::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  return disks_.GetDriveParameters(drive, out);
}

bool SafetyNet::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  int disk = 0;
  uint64_t lba = 0;
  if (!dryRun_ || written_.empty() || !Locate(at, count, &disk, &lba))
    return disks_.ReadSectors(at, count, buffer);
  bool allWritten = true;
  for (uint8_t i = 0; i < count; ++i) allWritten = allWritten && written_.count({disk, lba + i});
  // Sectors only this run wrote are answered from memory, as the disk
  // would answer them after the write.
  if (!allWritten && !disks_.ReadSectors(at, count, buffer)) return false;
  for (uint8_t i = 0; i < count; ++i) {
    const auto it = written_.find({disk, lba + i});
    if (it != written_.end())
      std::memcpy(buffer + static_cast<size_t>(i) * kSectorSize, it->second.data(), kSectorSize);
  }
  return true;
}

bool SafetyNet::WriteSectors(const DiskRegisters& at, uint8_t count, const uint8_t* buffer) {
  if (!dryRun_ && !backup_.IsOpen() && !keepChanges_) return disks_.WriteSectors(at, count, buffer);
  int disk = 0;
  uint64_t lba = 0;
  // A write the disks refuse without any transfer (a read-only image, an
  // address outside the geometry) goes to them, to be refused and counted
  // as in a real run.
  if (!Locate(at, count, &disk, &lba) || disks_.disks()[static_cast<size_t>(disk)].readOnly)
    return disks_.WriteSectors(at, count, buffer);
  if (!Track(disk, lba, count, buffer)) return false;
  // A real run's disks hold what was written (and answer it from their
  // cache); it is kept here only for a dry run and a list of the changes.
  if (!KeepsChanges()) return disks_.WriteSectors(at, count, buffer);
  const bool ok = dryRun_ || disks_.WriteSectors(at, count, buffer);
  for (uint8_t i = 0; i < count; ++i) {
    const Key key{disk, lba + i};
    // After a failed write the sector's bytes are unknown: later reads ask
    // the disk.
    if (!ok) {
      written_.erase(key);
      continue;
    }
    std::memcpy(written_[key].data(), buffer + static_cast<size_t>(i) * kSectorSize, kSectorSize);
  }
  return ok;
}

bool SafetyNet::VerifySectors(const DiskRegisters& at, uint8_t count) {
  return disks_.VerifySectors(at, count);
}

bool SafetyNet::WriteLba(int disk, uint64_t lba, const uint8_t* sector) {
  if (!dryRun_ && !backup_.IsOpen() && !keepChanges_) return disks_.WriteLba(disk, lba, sector);
  if (disk < 0 || disk >= DiskCount() || lba >= SectorCount(disk) ||
      disks_.disks()[static_cast<size_t>(disk)].readOnly)
    return disks_.WriteLba(disk, lba, sector);
  if (!Track(disk, lba, 1, sector)) return false;
  if (!KeepsChanges()) return disks_.WriteLba(disk, lba, sector);
  const bool ok = dryRun_ || disks_.WriteLba(disk, lba, sector);
  const Key key{disk, lba};
  if (!ok) {
    written_.erase(key);
    return false;
  }
  std::memcpy(written_[key].data(), sector, kSectorSize);
  return true;
}

bool SafetyNet::ReadLba(int disk, uint64_t lba, uint8_t* sector) {
  if (dryRun_) {
    const auto it = written_.find({disk, lba});
    if (it != written_.end()) {
      std::memcpy(sector, it->second.data(), kSectorSize);
      return true;
    }
  }
  return disks_.ReadLba(disk, lba, sector);
}

}  // namespace quelm
