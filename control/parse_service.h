// A table-driven command-line parser: each call takes one item (positional,
// switch or keyword) from the text, checks it against the caller's
// description, fills the caller's result and reports a return code.
#ifndef QUELM_CONTROL_PARSE_SERVICE_H_
#define QUELM_CONTROL_PARSE_SERVICE_H_

#include <cstdint>
#include <initializer_list>

#include "state/program.h"

namespace quelm {

// Match flags: what an item's value may be.
constexpr uint16_t kMatchUnsigned = 0x8000;
constexpr uint16_t kMatchSigned = 0x4000;
constexpr uint16_t kMatchString = 0x2000;
constexpr uint16_t kMatchDate = 0x1000;
constexpr uint16_t kMatchColonTolerant = 0x0010;
constexpr uint16_t kMatchRepeating = 0x0002;
constexpr uint16_t kMatchOptional = 0x0001;

// Function flags: what is done to a string value.
constexpr uint16_t kFunctionFileNameUpper = 0x0001;
constexpr uint16_t kFunctionCharUpper = 0x0002;
constexpr uint16_t kFunctionStripColon = 0x0010;
constexpr uint16_t kFunctionValueWithoutColon = 0x0020;

// Return codes.
constexpr uint16_t kParseOk = 0;
constexpr uint16_t kParseTooManyParameters = 1;
constexpr uint16_t kParseMissingParameter = 2;
constexpr uint16_t kParseInvalidSwitch = 3;
constexpr uint16_t kParseKeywordNotAllowed = 4;
constexpr uint16_t kParseOutOfRange = 6;
constexpr uint16_t kParseValueNotAllowed = 7;
constexpr uint16_t kParseSyntaxError = 9;
constexpr uint16_t kParseEndOfLine = 0xFFFF;

// Result types.
constexpr uint8_t kResultNumber = 1;
constexpr uint8_t kResultString = 3;
constexpr uint8_t kResultDate = 7;
constexpr uint8_t kNoTag = 0xFF;

constexpr int kTokenBufferSize = 128;

struct ValueRange {
  uint8_t itemTag = 0;
  uint32_t low = 0;
  uint32_t high = 0;
};

struct ValueChoice {
  uint8_t itemTag = 0;
  uint32_t value = 0;
};

struct ValueList {
  uint8_t definitions = 0;  // 0: no list, any value of an allowed kind
  uint8_t rangeCount = 0;
  const ValueRange* ranges = nullptr;
  uint8_t choiceCount = 0;  // read only when rangeCount is 0
  const ValueChoice* choices = nullptr;
};

struct ParseResult {
  uint8_t type = 0;
  uint8_t itemTag = 0;
  const char* synonym = nullptr;  // inside the control; null for a positional
  // Number: the value. Date: year (low 16 bits), month, day (high byte).
  uint32_t value = 0;
  // String: the text in the service's token buffer, valid until the next call.
  const char* text = nullptr;
};

constexpr int kSynonymSpace = 64;

struct ParameterControl {
  uint16_t matchFlags = 0;
  uint16_t functionFlags = 0;
  ParseResult* result = nullptr;
  const ValueList* valueList = nullptr;
  uint8_t synonymCount = 0;
  // NUL-terminated names one after another, upper case, with the "/".
  char synonyms[kSynonymSpace] = {};
};

struct ParameterLayout {
  uint8_t minPositionals = 0;
  uint8_t maxPositionals = 0;
  const ParameterControl* const* positionals = nullptr;
  uint8_t switchCount = 0;
  const ParameterControl* const* switches = nullptr;
  uint8_t keywordCount = 0;
  const ParameterControl* const* keywords = nullptr;
};

struct ParseInput {
  const ParameterLayout* layout = nullptr;
  uint8_t extraEntries = 0;  // 1: delimiters follow; 2: and end-of-line characters
  uint8_t delimiterCount = 0;
  const char* delimiters = nullptr;
  uint8_t endOfLineCount = 0;
  const char* endOfLine = nullptr;
};

struct ParseOutcome {
  uint16_t returnCode = kParseOk;
  const char* next = nullptr;     // where the following call must start
  uint8_t positionalCount = 0;
  ParseResult* result = nullptr;  // the result filled, or null
  char terminator = ' ';          // the hard delimiter that ended the item, or a blank
};

// Copies `synonyms` (names separated by NULs) into `control`.
void SetSynonyms(ParameterControl* control, std::initializer_list<const char*> synonyms);

ParseOutcome ParseNextItem(Program& p, const char* position, const ParseInput& input,
                           uint8_t positionalCount);

}  // namespace quelm

#endif  // QUELM_CONTROL_PARSE_SERVICE_H_
