/*
 * Turns the reason a disk's layout is left alone into one sentence, and draws such a sentence as a
 * refusal on the screen. Fixed reasons come from a table, while foreign contents and a second
 * extended partition have their text built at run time. The drawing functions all end in the
 * string overload, which wraps the sentence in the mark-up that DrawMessage interprets.
 */
#include "screen/protection_notices.h"

#include <cstring>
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
  // Reached for reasons without a table row, kForeignContents among them, since its wording needs
  // the disk record.
  return "";
}

std::string ProtectionSentence(const DiskRecord& d, Protection why) {
  if (why != Protection::kForeignContents) return ProtectionSentence(why);
  // The length is bounded by the array, so a name that fills it without a terminating zero is
  // still read correctly.
  std::string contents(d.foreignContents, strnlen(d.foreignContents, sizeof d.foreignContents));
  if (contents.empty()) contents = "something other than a DOS partition table";
  return "Disk protected: it holds " + contents + ".";
}

void DrawProtectionNotice(Program& p, Protection why) {
  DrawProtectionNotice(p, std::string(ProtectionSentence(why)));
}

void DrawProtectionNotice(Program& p, const std::string& sentence) {
  // The same line controls as the catalogue's refusals: row 22, column 4,
  // highlighted, the next row cleared. Text read from a disk never holds
  // the control byte.
  std::string clean;
  for (char c : sentence) clean += c == '\x06' ? ' ' : c;
  // The literals are split because a hex escape would swallow the digits after it. Rows add up and
  // columns are absolute: 22 then 01 reaches row 23, column 0, where C clears the row and W beeps.
  const std::string text = std::string(
                               "\x06"
                               "22"
                               "04"
                               "\x06"
                               "<CH>") +
                           clean +
                           " "
                           "\x06"
                           "01"
                           "00"
                           "\x06"
                           "<CW>";
  DrawMessage(p, text.c_str());
}

std::string OtherExtendedSentence(uint8_t systemId) {
  static const char kDigits[] = "0123456789ABCDEF";
  // One character per half byte keeps the leading zero: 0Fh gives "0F", 85h gives "85".
  const std::string id{kDigits[systemId >> 4], kDigits[systemId & 0x0F]};
  return "Not made: the disk already has an extended partition (system id " + id + "h).";
}

void DrawOtherExtendedNotice(Program& p, uint8_t systemId) {
  DrawProtectionNotice(p, OtherExtendedSentence(systemId));
}

}  // namespace quelm
