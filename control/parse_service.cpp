/*
 * Takes one item off a command line per call and judges it against the caller's tables.
 * ParseNextItem hands the text to an ItemParser: Run skips blanks, Collect copies the item into
 * the token buffer in p.parse, and the first character sends it to Switch or Positional. A value
 * then goes through Value, which tries the allowed kinds, and Fill writes the caller's result. The
 * caller must pass next and positionalCount from one outcome into the following call, since the
 * parser object itself lives for a single item.
 */
#include "control/parse_service.h"

#include <cstring>

namespace quelm {

namespace {

// Table ids must not be 0: upperCaseTableId uses 0 for "none cached", and ApplyFunctionFlags uses
// it for "leave the case alone".
constexpr uint8_t kCharTableId = 0x02;
constexpr uint8_t kFileNameTableId = 0x04;
constexpr uint16_t kValueKinds = kMatchUnsigned | kMatchSigned | kMatchString | kMatchDate;

bool IsBlank(uint8_t c) { return c == ' ' || c == '\t'; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsHardDelimiter(const ParseInput& in, uint8_t c) {
  if (c == ',') return true;
  if (in.extraEntries < 1 || in.delimiters == nullptr) return false;
  // The test for 0 keeps the terminating NUL from counting as a delimiter, whatever the caller's
  // list holds.
  return c != 0 && std::memchr(in.delimiters, c, in.delimiterCount) != nullptr;
}

bool IsEndOfLine(const ParseInput& in, uint8_t c) {
  if (c == '\r' || c == '\n' || c == 0) return true;
  if (in.extraEntries < 2 || in.endOfLine == nullptr) return false;
  return std::memchr(in.endOfLine, c, in.endOfLineCount) != nullptr;
}

bool IsLeadByte(Program& p, uint8_t c) {
  ParseCaches& k = p.parse;
  if (!k.leadBytesLoaded) {
    // A failed query leaves an empty table, so no byte counts as a lead byte; the flag is set
    // either way and the platform is asked once.
    if (!p.platform.GetLeadByteTable(&k.leadBytes)) k.leadBytes.clear();
    k.leadBytesLoaded = 1;
  }
  for (const LeadByteRange& r : k.leadBytes)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

// The country's upper-case table for `id`, asked again only for another id.
const std::vector<uint8_t>& UpperCaseTable(Program& p, uint8_t id) {
  ParseCaches& k = p.parse;
  if (k.upperCaseTableId != id) {
    if (!p.platform.GetUpperCaseTable(id, &k.upperCaseTable)) k.upperCaseTable.clear();
    k.upperCaseTableId = id;
  }
  return k.upperCaseTable;
}

uint8_t UpperCase(Program& p, uint8_t c, uint8_t tableId) {
  if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c & ~0x20);
  if (c < 0x80) return c;
  const std::vector<uint8_t>& table = UpperCaseTable(p, tableId);
  // The table starts at character 0x80, so 0x81 reads entry 1. A character past its end, or any
  // when the query failed and left it empty, stays unchanged.
  return table.size() > static_cast<size_t>(c - 0x80) ? table[c - 0x80] : c;
}

uint16_t DateFormat(Program& p) {
  ParseCaches& k = p.parse;
  if (!k.countryLoaded) {
    CountryInfo info;
    // Without country information the format is 0, which Date reads as month, day, year.
    k.dateFormat = p.platform.GetCountryInfo(&info) ? info.dateFormat : 0;
    k.countryLoaded = 1;
  }
  return k.dateFormat;
}

// One call's work on one item.
class ItemParser {
 public:
  ItemParser(Program& p, const ParseInput& in, ParseOutcome* out)
      : p_(p), in_(in), layout_(*in.layout), out_(*out), token_(p.parse.tokenBuffer) {}

  void Run(const char* position);

 private:
  const char* Collect(const char* s);
  void Store(uint8_t c) {
    // The longest DOS command tail fits; anything beyond is dropped rather
    // than written past the buffer.
    if (length_ + 1 < kTokenBufferSize) token_[length_++] = static_cast<char>(c);
  }
  void Positional();
  void Switch();
  bool MatchSynonym(const ParameterControl& c, const char* synonym, size_t* valueAt,
                    bool* colonOnly);
  void Value(const ParameterControl& c, char* text, const char* synonym);
  uint16_t Number(const ParameterControl& c, char* text, const char* synonym, bool isSigned);
  uint16_t String(const ParameterControl& c, char* text, const char* synonym);
  uint16_t Date(const ParameterControl& c, char* text, const char* synonym);
  void Fill(const ParameterControl& c, uint8_t type, uint8_t tag, const char* synonym,
            uint32_t value, char* text);
  void ApplyFunctionFlags(const ParameterControl& c, char* text);

  Program& p_;
  const ParseInput& in_;
  const ParameterLayout& layout_;
  ParseOutcome& out_;
  char* token_;
  size_t length_ = 0;
  bool isSwitch_ = false;
  bool containsEquals_ = false;
};

void ItemParser::Run(const char* position) {
  const char* s = position;
  while (IsBlank(static_cast<uint8_t>(*s))) ++s;
  if (IsEndOfLine(in_, static_cast<uint8_t>(*s))) {
    out_.next = s;
    // Too few positionals can only be known here, once the text has run out. next stays on the end
    // character, so a further call ends the same way.
    out_.returnCode =
        out_.positionalCount < layout_.minPositionals ? kParseMissingParameter : kParseEndOfLine;
    return;
  }
  if (IsHardDelimiter(in_, static_cast<uint8_t>(*s))) {
    // A hard delimiter with nothing before it is an empty item of its own.
    out_.terminator = *s;
    out_.next = s + 1;
    token_[0] = 0;
    Positional();
    return;
  }
  out_.next = Collect(s);
  token_[length_] = 0;
  // An item with "=" is a keyword, which this parser refuses, unless it starts with "/" or a
  // double quote.
  if (token_[0] == '/') Switch();
  else if (token_[0] == '"' || !containsEquals_) Positional();
  else out_.returnCode = kParseKeywordNotAllowed;
}

// Copies one item into the token buffer; returns where the next item starts.
const char* ItemParser::Collect(const char* s) {
  isSwitch_ = *s == '/';
  const char* c = s;
  for (;;) {
    const uint8_t ch = static_cast<uint8_t>(*c);
    // The end character is not consumed: the following call must find it to report the end of the
    // line.
    if (IsEndOfLine(in_, ch)) return c;
    // Both bytes are copied together, so a second byte that looks like "/" or a delimiter cannot
    // split the character. The test of c[1] keeps the scan from stepping over the NUL.
    if (IsLeadByte(p_, ch) && c[1] != 0) {
      Store(ch);
      Store(static_cast<uint8_t>(c[1]));
      c += 2;
      continue;
    }
    // A "/" starts the next switch, except between two digits (a date).
    if (ch == '/' && c != s &&
        !(IsDigit(static_cast<uint8_t>(c[-1])) && IsDigit(static_cast<uint8_t>(c[1]))))
      return c;
    if (IsBlank(ch) || (containsEquals_ && IsHardDelimiter(in_, ch))) {
      out_.terminator = IsBlank(ch) ? ' ' : static_cast<char>(ch);
      if (containsEquals_) {
        // After an item with "=", the whole run of blanks and delimiters is swallowed, so it
        // yields no empty positional.
        while (IsBlank(static_cast<uint8_t>(*c)) || IsHardDelimiter(in_, static_cast<uint8_t>(*c)))
          ++c;
        return c;
      }
      while (IsBlank(static_cast<uint8_t>(*c))) ++c;
      // In "1 ,2" the comma still belongs to the 1; left in place, it would count as an empty
      // positional. After a switch it is left in place and does count as one.
      if (IsHardDelimiter(in_, static_cast<uint8_t>(*c)) && !isSwitch_) {
        out_.terminator = *c;
        ++c;
      }
      return c;
    }
    if (IsHardDelimiter(in_, ch)) {
      out_.terminator = static_cast<char>(ch);
      // "1,2" goes on at the 2, while "1,,2" goes on at the second comma, which Run takes as an
      // empty item.
      return isSwitch_ ? c : c + 1;
    }
    if (ch == '=') containsEquals_ = true;
    Store(ch);
    ++c;
  }
}

void ItemParser::Positional() {
  if (out_.positionalCount >= layout_.maxPositionals) {
    out_.returnCode = kParseTooManyParameters;
    return;
  }
  const ParameterControl& c = *layout_.positionals[out_.positionalCount];
  // The place is used up before the value is checked, so a bad value still counts. A repeating
  // control does not advance and takes the later positionals too.
  if (!(c.matchFlags & kMatchRepeating)) ++out_.positionalCount;
  if (token_[0] != 0) {
    Value(c, token_, nullptr);
    return;
  }
  if (c.matchFlags & kMatchOptional) Fill(c, kResultString, kNoTag, nullptr, 0, token_);
  else out_.returnCode = kParseMissingParameter;
}

void ItemParser::Switch() {
  for (uint8_t k = 0; k < layout_.switchCount; ++k) {
    const ParameterControl& c = *layout_.switches[k];
    const char* synonym = c.synonyms;
    // Names lie back to back, so the step is the length plus the NUL: 5 bytes from "/PRI" to
    // "/EXT". The first match in table order wins.
    for (uint8_t n = 0; n < c.synonymCount; ++n, synonym += std::strlen(synonym) + 1) {
      size_t valueAt = 0;
      bool colonOnly = false;
      if (!MatchSynonym(c, synonym, &valueAt, &colonOnly)) continue;
      char* value = token_ + valueAt;
      if (*value != 0) {
        Value(c, value, synonym);
        return;
      }
      // The result is filled even when an error follows, so the caller can see which name was
      // given. With only kMatchUnsigned set, "/PRI" ends as a missing parameter and "/PRI:" as a
      // syntax error; a control with no match flags needs no value.
      Fill(c, kResultString, kNoTag, synonym, 0, value);
      if (colonOnly) out_.returnCode = kParseSyntaxError;
      else if (c.matchFlags != 0 && !(c.matchFlags & kMatchOptional))
        out_.returnCode = kParseMissingParameter;
      return;
    }
  }
  out_.returnCode = kParseInvalidSwitch;
}

// The item is upper-cased as it is compared; the synonym is taken as stored.
bool ItemParser::MatchSynonym(const ParameterControl& c, const char* synonym, size_t* valueAt,
                              bool* colonOnly) {
  size_t i = 0;
  size_t j = 0;
  while (synonym[j] != 0) {
    const uint8_t t = static_cast<uint8_t>(token_[i]);
    // The item ended before the synonym did. That still matches if only the synonym's final ":" is
    // left and the control tolerates its absence.
    if (t == 0) {
      const bool tolerated = (c.matchFlags & kMatchColonTolerant) && synonym[j] == ':' &&
                             synonym[j + 1] == 0;
      if (!tolerated) return false;
      *valueAt = i;
      return true;
    }
    // Double-byte characters must match byte for byte; upper-casing either half could turn it into
    // another character.
    if (IsLeadByte(p_, t) && token_[i + 1] != 0) {
      if (token_[i] != synonym[j] || synonym[j + 1] == 0 || token_[i + 1] != synonym[j + 1])
        return false;
      i += 2;
      j += 2;
      continue;
    }
    if (UpperCase(p_, t, kCharTableId) != static_cast<uint8_t>(synonym[j])) return false;
    ++i;
    ++j;
  }
  const bool colonSynonym = j > 0 && synonym[j - 1] == ':';
  // For "/PRI:100" against "/PRI", i stops at 4 on the colon, and the value starts at 5 with
  // "100".
  if (token_[i] == ':' && !colonSynonym) {
    *valueAt = i + 1;
    *colonOnly = token_[i + 1] == 0;
    return true;
  }
  // A synonym ending in ":" carries its colon; the value follows it, and
  // an item that stops at that colon has a colon with no value.
  const bool goesOn = colonSynonym || (c.functionFlags & kFunctionValueWithoutColon);
  // Leftover text without a colon means another name: "/QX" is not "/Q". Only a colon synonym or
  // kFunctionValueWithoutColon lets the value follow directly.
  if (token_[i] != 0 && !goesOn) return false;
  *valueAt = i;
  *colonOnly = colonSynonym && token_[i] == 0;
  return true;
}

void ItemParser::Value(const ParameterControl& c, char* text, const char* synonym) {
  if (c.matchFlags == 0) {
    Fill(c, kResultString, kNoTag, synonym, 0, text);
    out_.returnCode = kParseSyntaxError;
    return;
  }
  if (!(c.matchFlags & kValueKinds)) return;  // accepted, nothing recorded
  // Kinds run from strictest to loosest, and only a syntax error passes the text on. A number out
  // of range therefore stops here and is never taken as a string. A later kind's Fill overwrites
  // what a failed one recorded.
  uint16_t rc = kParseSyntaxError;
  if (c.matchFlags & kMatchDate) rc = Date(c, text, synonym);
  if (rc == kParseSyntaxError && (c.matchFlags & kMatchUnsigned))
    rc = Number(c, text, synonym, false);
  if (rc == kParseSyntaxError && (c.matchFlags & kMatchSigned))
    rc = Number(c, text, synonym, true);
  if (rc == kParseSyntaxError && (c.matchFlags & kMatchString)) rc = String(c, text, synonym);
  out_.returnCode = rc;
}

// Limits are stored unsigned and reinterpreted for signed values: a low of 0xFFFFFFFB then means
// -5.
bool InRange(const ValueRange& r, uint32_t value, bool isSigned) {
  if (!isSigned) return r.low <= value && value <= r.high;
  const auto v = static_cast<int32_t>(value);
  return static_cast<int32_t>(r.low) <= v && v <= static_cast<int32_t>(r.high);
}

uint16_t ItemParser::Number(const ParameterControl& c, char* text, const char* synonym,
                            bool isSigned) {
  const char* s = text;
  bool negative = false;
  if (isSigned && (*s == '+' || *s == '-')) negative = *s++ == '-';
  uint64_t value = 0;
  // An empty text or a lone sign is no number.
  bool good = *s != 0;
  for (; good && *s != 0; ++s) {
    good = IsDigit(static_cast<uint8_t>(*s));
    value = value * 10 + static_cast<uint8_t>(*s - '0');
    // The check after every digit keeps the 64-bit sum from wrapping, and a number over 32 bits
    // becomes a syntax error.
    if (value > 0xFFFFFFFFu) good = false;
  }
  // The negative side reaches one further, to -2147483648.
  if (good && isSigned) good = value <= (negative ? 0x80000000u : 0x7FFFFFFFu);
  if (!good) {
    Fill(c, kResultString, kNoTag, synonym, 0, text);
    return kParseSyntaxError;
  }
  // "-5" is recorded as 0xFFFFFFFB, the same bits InRange and the choices compare.
  const auto v = static_cast<uint32_t>(negative ? (0 - value) : value);
  const ValueList* list = c.valueList;
  if (list == nullptr || list->definitions == 0) {
    Fill(c, kResultNumber, kNoTag, synonym, v, nullptr);
    return kParseOk;
  }
  if (list->rangeCount > 0) {
    for (uint8_t k = 0; k < list->rangeCount; ++k) {
      if (!InRange(list->ranges[k], v, isSigned)) continue;
      Fill(c, kResultNumber, list->ranges[k].itemTag, synonym, v, nullptr);
      return kParseOk;
    }
    // The value is recorded even when refused, with kNoTag because no range claimed it.
    Fill(c, kResultNumber, kNoTag, synonym, v, nullptr);
    return kParseOutOfRange;
  }
  for (uint8_t k = 0; k < list->choiceCount; ++k) {
    if (list->choices[k].value != v) continue;
    Fill(c, kResultNumber, list->choices[k].itemTag, synonym, v, nullptr);
    return kParseOk;
  }
  Fill(c, kResultNumber, kNoTag, synonym, v, nullptr);
  return kParseValueNotAllowed;
}

uint16_t ItemParser::String(const ParameterControl& c, char* text, const char* synonym) {
  Fill(c, kResultString, kNoTag, synonym, 0, text);
  const bool noList = c.valueList == nullptr || c.valueList->definitions == 0;
  // Value lists hold only numbers, so a string is accepted only where there is no list.
  return noList ? kParseOk : kParseSyntaxError;
}

// Two or three numbers separated by "-", "/" or ".", in the country's order.
uint16_t ItemParser::Date(const ParameterControl& c, char* text, const char* synonym) {
  uint32_t fields[3] = {0, 0, 0};
  int count = 0;
  bool digitSeen = false;
  for (const char* s = text;; ++s) {
    const uint8_t ch = static_cast<uint8_t>(*s);
    if (IsDigit(ch)) {
      fields[count] = fields[count] * 10 + (ch - '0');
      digitSeen = true;
      // This bound keeps the next multiplication within 32 bits and the year within its 16 bits.
      if (fields[count] > 0xFFFF) break;
      continue;
    }
    const bool separator = ch == '-' || ch == '/' || ch == '.';
    // Every field needs a digit, so "1--2" and "1-2-" are refused.
    if (!digitSeen || !(separator || ch == 0)) break;
    ++count;
    digitSeen = false;
    // A lone number is no date: it is left to the number kinds.
    if (ch == 0 && count < 2) break;
    if (ch == 0) {
      uint32_t month = 0, day = 0, year = 0;
      const uint16_t format = DateFormat(p_);
      // With two numbers fields[2] is still 0, so format 2 reads "95-12" as year and month with
      // day 0.
      if (format == 1) { day = fields[0]; month = fields[1]; year = fields[2]; }
      else if (format == 2) { year = fields[0]; month = fields[1]; day = fields[2]; }
      else { month = fields[0]; day = fields[1]; year = fields[2]; }
      if (month > 12 || day > 31) break;
      // Two numbers leave the year out (0) unless the year comes first.
      const bool yearGiven = count == 3 || format == 2;
      if (yearGiven && year < 100) year += 1900;
      // In month-day-year order "12-31-95" gives 1995, 12 and 31, packed as 0x1F0C07CB.
      Fill(c, kResultDate, kNoTag, synonym, year | (month << 16) | (day << 24), nullptr);
      return kParseOk;
    }
    // A separator after the third number ends the attempt before a fourth could be stored past the
    // array.
    if (count == 3) break;
  }
  Fill(c, kResultString, kNoTag, synonym, 0, text);
  return kParseSyntaxError;
}

void ItemParser::Fill(const ParameterControl& c, uint8_t type, uint8_t tag,
                      const char* synonym, uint32_t value, char* text) {
  // With no result to fill, out_.result stays null and the text is left unedited.
  if (c.result == nullptr) return;
  if (type == kResultString && text != nullptr) ApplyFunctionFlags(c, text);
  *c.result = ParseResult{type, tag, synonym, value, text};
  // Callers compare this pointer with their own results to learn which control matched, as
  // ParseCommandLine does.
  out_.result = c.result;
}

void ItemParser::ApplyFunctionFlags(const ParameterControl& c, char* text) {
  uint8_t tableId = 0;
  // The file-name table wins when both upper-case flags are set.
  if (c.functionFlags & kFunctionFileNameUpper) tableId = kFileNameTableId;
  else if (c.functionFlags & kFunctionCharUpper) tableId = kCharTableId;
  if (tableId != 0) {
    for (char* s = text; *s != 0; ++s) {
      if (IsLeadByte(p_, static_cast<uint8_t>(*s)) && s[1] != 0) {
        ++s;  // a double-byte character stays as it is
        continue;
      }
      *s = static_cast<char>(UpperCase(p_, static_cast<uint8_t>(*s), tableId));
    }
  }
  const size_t n = std::strlen(text);
  // The text is edited in place and loses one colon at most: "C:" becomes "C".
  if ((c.functionFlags & kFunctionStripColon) && n > 0 && text[n - 1] == ':') text[n - 1] = 0;
}

}  // namespace

void SetSynonyms(ParameterControl* control, std::initializer_list<const char*> synonyms) {
  size_t at = 0;
  control->synonymCount = 0;
  for (const char* s : synonyms) {
    const size_t n = std::strlen(s) + 1;
    // A name that does not fit with its NUL is dropped along with those after it, and synonymCount
    // covers only what was copied. Names must be upper case, because MatchSynonym converts only
    // the item.
    if (at + n > sizeof(control->synonyms)) break;
    std::memcpy(control->synonyms + at, s, n);
    at += n;
    ++control->synonymCount;
  }
}

ParseOutcome ParseNextItem(Program& p, const char* position, const ParseInput& input,
                           uint8_t positionalCount) {
  ParseOutcome out;
  out.next = position;
  out.positionalCount = positionalCount;
  // input.layout must not be null, as the constructor dereferences it. returnCode starts as
  // kParseOk and changes only where a step sets it.
  ItemParser(p, input, &out).Run(position);
  return out;
}

}  // namespace quelm
