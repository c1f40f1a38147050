/*
 * Finds console messages by class and number and writes them to a DOS handle with values filled
 * in. LoadConsoleMessages must run first, because it fills the table lists in p.console that the
 * lookups walk. A display goes through FindMessage, which takes the first text found in the list
 * for its class or falls back to a catch-all text; the text is then written whole or piecewise by
 * WriteSubstituted. ConsoleWriter does the output and keeps the first failure.
 * p.console.rememberedNumber links both halves: FindMessage sets it for a catch-all text, and the
 * writing side prints and clears it.
 */
#include "screen/console_messages.h"

#include <cstring>
#include <string>
#include <vector>

#include "formats/little_endian.h"
#include "platform/dos_message_table.h"

namespace quelm {

namespace {

// Number of the general text in an error table. FindMessage looks it up when the wanted number has
// no text of its own.
constexpr uint16_t kCatchAllNumber = 0xFFFF;
constexpr size_t kOutputBufferSize = 64;
constexpr uint8_t kCtrlZ = 0x1A;

// The program's own texts. Utility texts carry their own line ends; the
// answer characters are one character and a zero byte.
const std::vector<uint8_t>& UtilityTableOne() {
  // Built once on first use and kept for the rest of the run, so the pointers that Own and
  // SearchTable hand out stay valid. The answer texts give their length of 2 because a plain
  // literal would end at the zero byte.
  static const std::vector<uint8_t> kTable = BuildMessageTable(
      kUtilityClass, {
                         {1, "Incorrect DOS version\r\n"},
                         {2, "%1 already installed\r\n"},
                         {3, "%1 bytes available on disk\r\n"},
                         {8, "Invalid parameter\r\n"},
                         {9, std::string("Y\0", 2)},
                         {10, std::string("N\0", 2)},
                         {300, "Configures a hard disk for use with VELOR.\r\n\r\n"},
                         {301, "QUELM [/STATUS]\r\n\r\n"},
                         {302, "    /STATUS     Displays the status of the fixed disk drive\r\n"},
                     });
  return kTable;
}

const std::vector<uint8_t>& UtilityTableTwo() {
  static const std::vector<uint8_t> kTable = BuildMessageTable(
      kUtilityClass, {
                         {4, "Cannot QUELM with network loaded\r\n"},
                         {5, "No fixed disks present\r\n"},
                         {6, "Error reading fixed disk\r\n"},
                         {7, "Error writing fixed disk\r\n"},
                         {11, "The master boot code has NOT been updated.\r\n"},
                     });
  return kTable;
}

const std::vector<uint8_t>& OwnExtendedErrorTable() {
  static const std::vector<uint8_t> kTable =
      BuildMessageTable(kExtendedErrorClass, {{kCatchAllNumber, "Extended Error %1"}});
  return kTable;
}

const std::vector<uint8_t>& OwnParseErrorTable() {
  static const std::vector<uint8_t> kTable =
      BuildMessageTable(kParseErrorClass, {{kCatchAllNumber, "Parse Error %1"}});
  return kTable;
}

// The reference points into the vector without copying, so it may only be given a table that is
// never destroyed or resized.
MessageTableRef Own(const std::vector<uint8_t>& table) {
  return MessageTableRef{true, false, table.data(), table.size()};
}

// A table DOS does not supply becomes a reference that is not present, which WalkList skips.
// Otherwise the reference points into the DOS table's own bytes, which must outlive the lists.
MessageTableRef FromDos(const DosMessageTable* table) {
  if (table == nullptr) return MessageTableRef{};
  return MessageTableRef{true, table->fetchThroughRoutine, table->bytes.data(),
                         table->bytes.size()};
}

// The text is not terminated, so length is the only end mark. It points into a table or into
// p.console.fetchedText; in the second case the next fetched text replaces it.
struct FoundText {
  const uint8_t* text = nullptr;
  uint8_t length = 0;
};

// Searches one table in DOS's layout. A table from DOS is read with every
// offset checked, so a damaged one yields nothing instead of a stray read.
bool SearchTable(const MessageTableRef& t, uint16_t number, bool utility, FoundText* out) {
  // Four header bytes come first: byte 0 is the class and byte 3 the number of entries. Nothing
  // shorter can be searched.
  if (t.bytes == nullptr || t.size < 4) return false;
  if (utility && t.bytes[0] != kUtilityClass) return false;
  const size_t count = t.bytes[3];
  for (size_t k = 0; k < count; ++k) {
    // Each entry is 4 bytes, the message number and an offset counted from the entry itself. Entry
    // 1 starts at 8; with an offset of 20 its length byte is at 28 and its text starts at 29.
    const size_t entry = 4 + 4 * k;
    if (entry + 4 > t.size) return false;
    if (ReadLittle16(t.bytes + entry) != number) continue;
    const size_t message = entry + ReadLittle16(t.bytes + entry + 2);
    if (message >= t.size) return false;
    const uint8_t length = t.bytes[message];
    if (message + 1 + length > t.size) return false;
    *out = FoundText{t.bytes + message + 1, length};
    return true;
  }
  return false;
}

// Gets the text through DOS's fetch routine and parks it in p.console.fetchedText, since the local
// string is gone when the caller reads the result.
bool FetchFromDos(Program& p, uint16_t number, FoundText* out) {
  if (!p.console.hasFetchRoutine) return false;
  std::string text;
  if (!p.platform.FetchDosMessage(number, &text)) return false;
  // FoundText holds the length in one byte. Without the cut, a text of 256 characters would get
  // length 0 and count as not found.
  if (text.size() > 255) text.resize(255);
  p.console.fetchedText = text;
  *out = FoundText{reinterpret_cast<const uint8_t*>(p.console.fetchedText.data()),
                   static_cast<uint8_t>(p.console.fetchedText.size())};
  return true;
}

// The utility test must come first: 0xFF also has bit 0x02 set and would otherwise select the
// parse list. For the remaining classes the number decides, so error 19 goes to the critical list
// and error 18 to the extended one.
ConsoleTableList ListFor(uint8_t messageClass, uint16_t number) {
  if (messageClass == kUtilityClass) return kUtilityList;
  if (messageClass & 0x02) return kParseErrorList;
  if (number >= 19 && number <= 39) return kCriticalErrorList;
  return kExtendedErrorList;
}

// Tables are tried in list order and the first text that is not empty wins, so the order set in
// FillTableLists decides which of two texts with the same number is shown.
bool WalkList(Program& p, ConsoleTableList list, uint16_t number, FoundText* out) {
  const bool utility = list == kUtilityList;
  for (const MessageTableRef& t : p.console.lists[list]) {
    if (!t.present) continue;
    FoundText found;
    const bool ok = t.fetchThroughRoutine ? FetchFromDos(p, number, &found)
                                          : SearchTable(t, number, utility, &found);
    // A text of length 0 counts as not found.
    if (ok && found.length > 0) {
      *out = found;
      return true;
    }
  }
  return false;
}

// Lets an installed critical error handler replace a text that was already found. If there is no
// handler, or it fails or returns an empty text, *out and the remembered number stay as they were.
void AskCriticalErrorHandler(Program& p, uint16_t number, FoundText* out) {
  if (!p.platform.HasCriticalErrorHandler()) return;
  std::string text;
  if (!p.platform.GetCriticalErrorText(number, &text) || text.empty()) return;
  if (text.size() > 255) text.resize(255);
  p.console.fetchedText = text;
  *out = FoundText{reinterpret_cast<const uint8_t*>(p.console.fetchedText.data()),
                   static_cast<uint8_t>(p.console.fetchedText.size())};
  // The handler's text is the real message: nothing is left to fill in.
  p.console.rememberedNumber = 0;
}

// Looks up the number itself first, then the catch-all text of the same list. For an extended
// error 99 without a text, this yields "Extended Error %1" with 99 remembered for the writing
// side.
bool FindMessage(Program& p, uint16_t number, uint8_t messageClass, FoundText* out) {
  const ConsoleTableList list = ListFor(messageClass, number);
  if (WalkList(p, list, number, out)) {
    if (list == kCriticalErrorList || list == kExtendedErrorList)
      AskCriticalErrorHandler(p, number, out);
    return true;
  }
  // The program's utility tables have no catch-all entry, so an unknown utility number is simply
  // not found.
  if (list == kUtilityList) return false;
  // Set before the second search so that AskCriticalErrorHandler can clear it again when its own
  // text takes over.
  p.console.rememberedNumber = number;
  if (!WalkList(p, list, kCatchAllNumber, out)) {
    p.console.rememberedNumber = 0;
    return false;
  }
  if (list == kCriticalErrorList || list == kExtendedErrorList)
    AskCriticalErrorHandler(p, number, out);
  return true;
}

bool IsLeadByte(const Program& p, uint8_t c) {
  if (!p.console.hasLeadBytes) return false;
  for (const LeadByteRange& r : p.console.leadBytes)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// Writes pieces of a message to one handle and remembers the first failure.
class ConsoleWriter {
 public:
  // Nothing is flushed on destruction: whoever uses Put must call Flush before the writer goes
  // away or before calling WritePiece directly, or bytes are lost or come out of order.
  ConsoleWriter(Program& p, uint16_t handle) : p_(p), handle_(handle) {}

  bool ok() const { return ok_; }
  uint16_t error() const { return error_; }

  void WritePiece(const uint8_t* data, size_t size) {
    // After a failure the rest of the message is dropped, which also keeps error_ at the code of
    // the first failure.
    if (!ok_ || size == 0) return;
    if (handle_ == kConsoleHandle) {
      // Character output reports no result here, so a display on kConsoleHandle cannot fail once
      // its text is found.
      for (size_t i = 0; i < size; ++i) p_.platform.WriteCharacter(data[i]);
      return;
    }
    uint16_t written = 0;
    if (!p_.platform.WriteHandle(handle_, data, static_cast<uint16_t>(size), &written)) {
      Fail(p_.platform.GetExtendedError());
      return;
    }
    if (written >= size) return;
    // DOS stops a write to a character device at Ctrl-Z: that is no failure.
    const void* z = std::memchr(data, kCtrlZ, size);
    // With 10 bytes and a Ctrl-Z at index 4, a count of 4 is accepted and any other short count is
    // an error. Without a Ctrl-Z the expected count is the full size, so each short write fails.
    const size_t beforeCtrlZ = z ? static_cast<const uint8_t*>(z) - data : size;
    if (written != beforeCtrlZ) Fail(kShortWriteError);
  }

  // Buffered output: a double-byte character never straddles two writes.
  void Put(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // A lead byte that ends the piece has no partner here and is stored as a single byte.
      const bool pair = IsLeadByte(p_, data[i]) && i + 1 < size;
      // With 63 bytes waiting, a pair would need 65, so the 63 go out first and the pair starts
      // the next write. A single byte would still fit.
      if (used_ + (pair ? 2 : 1) > kOutputBufferSize) Flush();
      buffer_[used_++] = data[i];
      if (pair) buffer_[used_++] = data[++i];
    }
  }
  void Put(const std::string& s) { Put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

  void Flush() {
    WritePiece(buffer_, used_);
    // Emptied even when the write failed, so later Put calls cannot run past the end of the
    // buffer.
    used_ = 0;
  }

 private:
  void Fail(uint16_t code) {
    ok_ = false;
    error_ = code;
  }

  Program& p_;
  uint16_t handle_;
  uint8_t buffer_[kOutputBufferSize] = {};
  size_t used_ = 0;
  bool ok_ = true;
  uint16_t error_ = 0;
};

// "%" and a digit 1-9 with no "%" right before it; npos when none is left.
size_t FindMark(const Program& p, const FoundText& f, size_t from) {
  // The bound needs a character after the "%", so a "%" at the very end is plain text. "%%1" holds
  // no mark either and is printed unchanged.
  for (size_t i = from; i + 1 < f.length; ++i) {
    if (IsLeadByte(p, f.text[i])) {
      // Steps over the second byte of a double-byte character so that it is not taken for a "%".
      ++i;
      continue;
    }
    if (f.text[i] != '%') continue;
    const uint8_t next = f.text[i + 1];
    const bool precededByPercent = i > 0 && f.text[i - 1] == '%';
    if (next >= '1' && next <= '9' && !precededByPercent) return i;
  }
  return std::string::npos;
}

const SubstitutionRecord* FindRecord(const SubstitutionRecord* list, uint16_t count,
                                     uint8_t id) {
  // The first record with the id wins. With a count of 0 the list is not touched and may be null.
  for (uint16_t i = 0; i < count; ++i)
    if (list[i].id == id) return &list[i];
  return nullptr;
}

char ThousandsSeparator(Program& p) {
  CountryInfo info;
  return p.platform.GetCountryInfo(&info) ? info.thousandsSeparator : ',';
}

std::string Digits(uint32_t value, uint8_t radix) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  // The loop body runs before the test so that 0 gives "0" and not an empty string. Digits come
  // out lowest first and are therefore inserted at the front.
  do {
    s.insert(s.begin(), kDigits[value % radix]);
    value /= radix;
  } while (value != 0);
  return s;
}

std::string Grouped(const std::string& digits, char separator) {
  std::string s;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counts the digits still to come: in "1234567" that is 6 at index 1 and 3 at index 4, which
    // gives "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) s += separator;
    s += digits[i];
  }
  return s;
}

// The size bits choose how many bytes are read from r.value, so they must match the object it
// points to. Sizes 00h and 10h both read one byte.
std::string FormatNumber(Program& p, const SubstitutionRecord& r) {
  const uint8_t kind = r.flags & kSubKindMask;
  const uint8_t size = r.flags & kSubSizeMask;
  uint32_t value = 0;
  uint32_t signBit = 0x80;
  if (size == kSubDword) {
    std::memcpy(&value, r.value, 4);
    signBit = 0x80000000u;
  } else if (size == kSubWord) {
    uint16_t w;
    std::memcpy(&w, r.value, 2);
    value = w;
    signBit = 0x8000;
  } else {
    value = *static_cast<const uint8_t*>(r.value);
  }
  p.console.radix = kind == kSubHex ? 16 : 10;
  bool negative = false;
  // Signed values are shown as a minus sign and the magnitude of the two's
  // complement, so -1 reads "-1" whatever the width.
  if (kind == kSubSigned && (value & signBit)) {
    negative = true;
    // The complement is taken in 32 bits, so the mask cuts it back to the value's width. Byte 0x80
    // becomes 0xFFFFFF80, masked with 0xFF it is 128, and the text is "-128".
    value = (~value + 1) & (signBit | (signBit - 1));
  }
  std::string digits = Digits(value, p.console.radix);
  p.console.radix = 10;
  if (r.flags & kSubThousands) digits = Grouped(digits, ThousandsSeparator(p));
  return negative ? "-" + digits : digits;
}

// A null value gives an empty text without padding, whatever the minimum width.
std::string FormatValue(Program& p, const SubstitutionRecord& r) {
  if (r.value == nullptr) return std::string();
  const uint8_t kind = r.flags & kSubKindMask;
  std::string v;
  if (kind == 0) {
    const char* text = static_cast<const char*>(r.value);
    // For kind 0, size 0 takes exactly one character; any other size reads up to the terminating
    // zero.
    v = (r.flags & kSubSizeMask) == 0 ? std::string(1, text[0]) : std::string(text);
  } else if (kind <= kSubHex) {
    v = FormatNumber(p, r);
  } else {
    return std::string();  // kinds 4 to 15 are not supported
  }
  // Cutting comes before padding. "12345" with maxWidth 3 and minWidth 5 becomes "123" and then,
  // right-aligned with blanks, "  123".
  if (r.maxWidth != 0 && v.size() > r.maxWidth) v.resize(r.maxWidth);
  if (v.size() < r.minWidth) {
    const std::string pad(r.minWidth - v.size(), r.padChar);
    v = (r.flags & kSubRightAlign) ? pad + v : v + pad;
  }
  return v;
}

// Ends a catch-all message: the number takes the place of the first mark, and text after that mark
// is not written. Clearing the number keeps it out of the next message.
void WriteRememberedNumber(Program& p, ConsoleWriter& w) {
  w.Put(Digits(p.console.rememberedNumber, 10) + "\r\n");
  p.console.rememberedNumber = 0;
  w.Flush();
}

// Writes the text up to each mark, then the value for that mark. A mark without a record is left
// out of the output. Every way out ends in a Flush, so the caller may go on with WritePiece.
void WriteSubstituted(Program& p, const FoundText& f, uint16_t count,
                      const SubstitutionRecord* list, ConsoleWriter& w) {
  size_t pos = 0;
  for (size_t mark; (mark = FindMark(p, f, pos)) != std::string::npos; pos = mark + 2) {
    w.Put(f.text + pos, mark - pos);
    if (p.console.rememberedNumber != 0) return WriteRememberedNumber(p, w);
    if (const SubstitutionRecord* r = FindRecord(list, count, f.text[mark + 1] - '0')) {
      w.Put(FormatValue(p, *r));
      w.Flush();
    }
  }
  // Cannot wrap below zero: a mark always has its digit inside the text, so pos is at most
  // f.length.
  const size_t rest = f.length - pos;
  if (p.console.rememberedNumber != 0) {
    w.Put(f.text + pos, rest);
    return WriteRememberedNumber(p, w);
  }
  const SubstitutionRecord* appended = FindRecord(list, count, 0);
  if (appended == nullptr) {
    w.Put(f.text + pos, rest);
    w.Flush();
    return;
  }
  // A utility text keeps its line end after the appended value.
  const bool holdLineEnd = p.console.currentClass == kUtilityClass && rest >= 2 &&
                           f.text[f.length - 2] == '\r' && f.text[f.length - 1] == '\n';
  // "Invalid parameter\r\n" with "/X" appended is written as "Invalid parameter", " - /X" and then
  // the held "\r\n".
  const size_t held = holdLineEnd ? 2 : 0;
  w.Put(f.text + pos, rest - held);
  w.Put(" - ");
  w.Put(FormatValue(p, *appended));
  w.Flush();
  w.Put(f.text + f.length - held, held);
  w.Flush();
}

void FillTableLists(Program& p) {
  Platform& dos = p.platform;
  const MessageTableRef extended = FromDos(dos.GetDosMessageTable(0x00));
  const MessageTableRef parse = FromDos(dos.GetDosMessageTable(0x02));
  const MessageTableRef critical = FromDos(dos.GetDosMessageTable(0x04));
  const MessageTableRef request06 = FromDos(dos.GetDosMessageTable(0x06));
  auto& lists = p.console.lists;
  // The order is the search priority. For parse errors DOS's table precedes the program's; for the
  // other two error lists the program's comes first, so its catch-all text wins while specific
  // numbers fall through to DOS.
  lists[kUtilityList] = {Own(UtilityTableOne()), Own(UtilityTableTwo())};
  lists[kParseErrorList] = {parse, Own(OwnParseErrorTable())};
  lists[kCriticalErrorList] = {Own(OwnExtendedErrorTable()), critical};
  lists[kExtendedErrorList] = {Own(OwnExtendedErrorTable()), request06, extended};
  p.console.hasFetchRoutine = dos.HasMessageFetchRoutine();
}

// Handle 0 gets its high byte replaced, handle 1 only gets one bit added: 0x80D3 becomes 0x01D3
// for the first and 0x81D3 for the second. A handle whose query fails is left alone.
void SetUpStandardHandles(Program& p) {
  uint16_t info = 0;
  if (p.platform.GetDeviceInformation(0, &info))
    p.platform.SetDeviceInformation(0, static_cast<uint16_t>((info & 0x00FF) | 0x0100));
  if (p.platform.GetDeviceInformation(1, &info))
    p.platform.SetDeviceInformation(1, static_cast<uint16_t>(info | 0x0100));
}

}  // namespace

// The whole setup runs before the version test, because on an old DOS the caller still has to
// display the message described in *failure. On success *failure is not written.
bool LoadConsoleMessages(Program& p, ConsoleMessageCall* failure) {
  FillTableLists(p);
  p.console.rememberedNumber = 0;
  p.console.radix = 10;
  p.console.hasLeadBytes = p.platform.GetLeadByteTable(&p.console.leadBytes);
  SetUpStandardHandles(p);
  p.console.loaded = true;
  if (p.platform.GetVersion().major >= 5) return true;
  *failure = ConsoleMessageCall{1, kStandardError, 0, kUtilityClass, 0, nullptr};
  return false;
}

bool DisplayConsoleMessage(Program& p, uint16_t number, uint16_t handle,
                           uint16_t substitutionCount, uint8_t messageClass,
                           uint8_t inputRequest, const SubstitutionRecord* substitutions,
                           uint16_t* errorCode) {
  (void)inputRequest;  // the program never asks for input with a message
  p.console.currentHandle = handle;
  p.console.currentClass = messageClass;
  // Cleared before the lookup, so a false result with code 0 means the message was not found.
  if (errorCode) *errorCode = 0;
  FoundText f;
  if (!FindMessage(p, number, messageClass, &f)) return false;
  ConsoleWriter w(p, handle);
  // Without records and without a remembered number the text goes out in one write, and any "%1"
  // in it appears literally.
  if (substitutionCount == 0 && p.console.rememberedNumber == 0)
    w.WritePiece(f.text, f.length);
  else
    WriteSubstituted(p, f, substitutionCount, substitutions, w);
  // Bit 0x80 of the class suppresses the closing line end. kUtilityClass has it set, as those
  // texts bring their own; 0x01 and 0x02 do not.
  if (!(messageClass & 0x80)) w.WritePiece(reinterpret_cast<const uint8_t*>("\r\n"), 2);
  if (!w.ok() && errorCode) *errorCode = w.error();
  return w.ok();
}

bool DisplayConsoleMessage(Program& p, const ConsoleMessageCall& call, uint16_t* errorCode) {
  return DisplayConsoleMessage(p, call.number, call.handle, call.substitutionCount,
                               call.messageClass, call.inputRequest, call.substitutions,
                               errorCode);
}

bool GetConsoleMessage(Program& p, uint16_t number, uint8_t messageClass,
                       const uint8_t** text, uint8_t* length) {
  FoundText f;
  const bool found = FindMessage(p, number, messageClass, &f);
  // No display follows that would use up the number, and left in place it would be printed in the
  // next message. A catch-all text is returned with its "%1" unfilled.
  p.console.rememberedNumber = 0;
  if (!found) return false;
  *text = f.text;
  *length = f.length;
  return true;
}

void ShowUtilityError(Program& p, uint16_t number) {
  DisplayConsoleMessage(p, number, kStandardError, 0, kUtilityClass, 0, nullptr);
}

}  // namespace quelm
