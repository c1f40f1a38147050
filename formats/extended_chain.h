// The chain of extended boot records, followed as DOS and Linux follow it:
// from the first sector of the extended partition, each record's first link
// entry (an extended id, whatever the signature says) leads by its relative
// sectors, counted from that first sector, to the next record. The walk
// alone decides where the chain goes and where it ends; what a record holds
// is its caller's business.
#ifndef QUELM_FORMATS_EXTENDED_CHAIN_H_
#define QUELM_FORMATS_EXTENDED_CHAIN_H_

#include <cstdint>
#include <functional>

#include "formats/boot_record.h"

namespace quelm {

// Why the walk ended.
enum class ChainEnd : uint8_t {
  kEnd,         // a record without a link
  kLoops,       // a link leads back to a record already met
  kTooLong,     // more records than the caller allows
  kUnreadable,  // the reader could not give a record
  kStopped,     // the visitor asked to stop
};

// One record as the walk meets it.
struct ChainStep {
  uint64_t sector = 0;            // where the record lies
  const Sector* bytes = nullptr;  // its 512 bytes as read
  int index = 0;                  // 0 for the record at the start
  int linkSlot = -1;              // the entry that leads on, -1 at the end
  uint64_t next = 0;              // where it leads; 0 at the end
};

using ChainReader = std::function<bool(uint64_t sector, Sector* out)>;
// False stops the walk after this record.
using ChainVisitor = std::function<bool(const ChainStep& step)>;

// Walks the chain of the extended partition whose first sector is
// `extendedStart`, meeting at most `maxRecords` records.
ChainEnd WalkExtendedChain(uint64_t extendedStart, int maxRecords, const ChainReader& read,
                           const ChainVisitor& visit);

// The first link entry of a boot record (0-3), -1 when there is none.
int FindLinkEntry(const uint8_t* record);
// True when the entry holds a drive: neither empty nor a link.
bool IsDriveEntry(const uint8_t* entry);
// The first slot of a master boot record holding an extended partition of
// any kind, or with `dosOnly` of the kind this DOS uses (05h); -1 for none.
int FindExtendedSlot(const uint8_t* masterBootRecord, bool dosOnly);

}  // namespace quelm

#endif  // QUELM_FORMATS_EXTENDED_CHAIN_H_
