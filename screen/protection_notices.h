// The one sentence that says why a disk's layout is not changed: drawn on
// the rows of the screens' other refusals, and handed to the host as plain
// text for standard error.
#ifndef QUELM_SCREEN_PROTECTION_NOTICES_H_
#define QUELM_SCREEN_PROTECTION_NOTICES_H_

#include <cstdint>
#include <string>

#include "state/program.h"

namespace quelm {

// Plain text, no mark-up; empty for Protection::kNotProtected.
const char* ProtectionSentence(Protection why);
// The sentence for `why` on disk `d`: for kForeignContents it names what
// the disk holds.
std::string ProtectionSentence(const DiskRecord& d, Protection why);
inline std::string ProtectionSentence(const DiskRecord& d) {
  return ProtectionSentence(d, d.protection);
}
// Rows 22-23, as the screens' refusals are drawn.
void DrawProtectionNotice(Program& p, Protection why);
void DrawProtectionNotice(Program& p, const std::string& sentence);
// Why no extended partition is made beside one of another kind (0Fh, 85h),
// which the partition table shows as a non-DOS partition: every reader
// follows the first extended partition only.
std::string OtherExtendedSentence(uint8_t systemId);
void DrawOtherExtendedNotice(Program& p, uint8_t systemId);

}  // namespace quelm

#endif  // QUELM_SCREEN_PROTECTION_NOTICES_H_
