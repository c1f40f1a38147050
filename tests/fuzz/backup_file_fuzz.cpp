// Arbitrary bytes as a backup file: the reader must accept or refuse them
// without reading outside the buffer, and what it accepts must be sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/safety/backup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  quelm::Backup backup;
  quelm::HostError error;
  if (!quelm::ParseBackup(bytes, "fuzz.bak", &backup, &error)) return 0;
  for (const quelm::BackupRecord& r : backup.records) {
    if (r.disk >= backup.disks.size() || r.lba >= backup.disks[r.disk].sectors) std::abort();
  }
  if ((quelm::BeforeBlockOf(backup, backup.records.size()) - 1) * 512 > size) std::abort();
  return 0;
}
