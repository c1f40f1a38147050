#include "screen/protection_notices.h"

#include <string>

#include "screen/renderer.h"

namespace quelm {

namespace {

struct Notice {
  Protection why;
  const char* sentence;
};

// Each fits the 76 columns a refusal has from column 4.
constexpr Notice kNotices[] = {
    {Protection::kChainLoops, "Disk protected: its chain of extended boot records loops."},
    {Protection::kTooManyDrives, "Disk protected: it holds more logical drives than can be shown."},
    {Protection::kSharedRecord, "Disk protected: an extended boot record holds two drives."},
    {Protection::kUnsignedRecord, "Disk protected: an extended boot record has no signature."},
    {Protection::kBeyondReach, "Disk protected: its logical drives reach past cylinder 1023."},
    {Protection::kOverlap, "Disk protected: its partitions overlap or leave their place."},
    {Protection::kWouldOverwrite, "Not written: the change would overwrite a partition."},
    {Protection::kOutsideExtended, "Not written: a drive would leave its extended partition."},
    {Protection::kEntryNotTrue, "Not written: a new entry's CHS values would not be its sectors."},
    {Protection::kChainWouldDiffer, "Not written: the chain would not hold the drives shown."},
};

}  // namespace

const char* ProtectionSentence(Protection why) {
  for (const Notice& n : kNotices)
    if (n.why == why) return n.sentence;
  return "";
}

namespace {

// The same line controls as the catalogue's refusals: row 22, column 4,
// highlighted, the next row cleared.
void DrawNotice(Program& p, const std::string& sentence) {
  const std::string text = std::string(
                               "\x06"
                               "22"
                               "04"
                               "\x06"
                               "<CH>") +
                           sentence +
                           " "
                           "\x06"
                           "01"
                           "00"
                           "\x06"
                           "<CW>";
  DrawMessage(p, text.c_str());
}

}  // namespace

void DrawProtectionNotice(Program& p, Protection why) { DrawNotice(p, ProtectionSentence(why)); }

std::string OtherExtendedSentence(uint8_t systemId) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::string id{kDigits[systemId >> 4], kDigits[systemId & 0x0F]};
  return "Not made: the disk already has an extended partition (system id " + id + "h).";
}

void DrawOtherExtendedNotice(Program& p, uint8_t systemId) {
  DrawNotice(p, OtherExtendedSentence(systemId));
}

}  // namespace quelm
