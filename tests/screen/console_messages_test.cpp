/*
 * Loads the console messages on a fake DOS, displays them and compares the text captured per
 * output handle. A test first shapes the fake's tables, version or failures, then loads, because
 * the DOS tables are requested during loading, and then displays. The message class picks the
 * source: utility texts belong to the program, while parse and extended errors take their text
 * from DOS and fall back to a numbered catch-all. The later tests replace the plain fake by
 * DosWithHandlers, which adds a fetch routine and a critical-error handler as further sources of
 * text.
 */
#include "screen/console_messages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dos_message_table.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

struct Console : ::testing::Test {
  FakeMachine m;
  // A failed ASSERT_TRUE leaves only Load, not the test that called it, so one failed load can be
  // followed by more failures from the same test.
  void Load() {
    ConsoleMessageCall failure;
    ASSERT_TRUE(LoadConsoleMessages(m.p(), &failure));
  }
  // Takes the count from the list and passes null for an empty one. The list's records live until
  // the calling expression ends, which covers the display call but nothing that would keep the
  // pointer longer.
  bool Show(uint16_t number, uint8_t messageClass, std::initializer_list<SubstitutionRecord> subs = {},
            uint16_t handle = kStandardError, uint16_t* error = nullptr) {
    return DisplayConsoleMessage(m.p(), number, handle, static_cast<uint16_t>(subs.size()),
                                 messageClass, 0, subs.size() ? subs.begin() : nullptr, error);
  }
};

// The record keeps the pointer, so s must outlive the display. An id of 1 or more fills the
// matching %1, %2 and so on; id 0 belongs to no placeholder and is appended to the message after "
// - ".
SubstitutionRecord Text(uint8_t id, const char* s, uint8_t maxWidth = 0, uint8_t minWidth = 0,
                        uint8_t flags = kSubString) {
  SubstitutionRecord r;
  r.value = s;
  r.id = id;
  r.flags = flags;
  r.maxWidth = maxWidth;
  r.minWidth = minWidth;
  return r;
}

TEST_F(Console, DosBeforeFiveIsRefused) {
  struct Case { uint8_t major, minor; bool accepted; };
  const Case kCases[] = {{3, 30, false}, {4, 0, false}, {4, 99, false},
                         {5, 0, true},   {6, 22, true}, {7, 10, true}};
  for (const Case& c : kCases) {
    // Each version gets its own machine, so neither an earlier load nor earlier output can leak
    // into the comparison.
    FakeMachine fresh;
    fresh.platform.version = DosVersion{c.major, c.minor};
    ConsoleMessageCall failure;
    EXPECT_EQ(c.accepted, LoadConsoleMessages(fresh.p(), &failure)) << int(c.major);
    if (c.accepted) continue;
    // A refused load fills failure with a complete call for message 1, and that call can be
    // displayed although loading did not succeed.
    EXPECT_EQ(1, failure.number);
    EXPECT_EQ(kStandardError, failure.handle);
    EXPECT_EQ(kUtilityClass, failure.messageClass);
    EXPECT_EQ(0, failure.substitutionCount);
    EXPECT_TRUE(DisplayConsoleMessage(fresh.p(), failure));
    EXPECT_EQ("Incorrect DOS version\r\n", fresh.platform.stderrText);
    EXPECT_EQ("", fresh.platform.stdoutText);
  }
}

TEST_F(Console, UtilityTextsAsWritten) {
  Load();
  struct Case { uint16_t number; const char* text; };
  const Case kCases[] = {
      {4, "Cannot QUELM with network loaded\r\n"},
      {8, "Invalid parameter\r\n"},
      {11, "The master boot code has NOT been updated.\r\n"},
  };
  for (const Case& c : kCases) {
    m.platform.stderrText.clear();
    EXPECT_TRUE(Show(c.number, kUtilityClass));
    EXPECT_EQ(c.text, m.platform.stderrText);
  }
}

TEST_F(Console, UsageTextOnStandardOutput) {
  Load();
  // The usage text is spread over three messages, so the expected text holds only when they are
  // shown in this order.
  for (uint16_t n : {300, 301, 302}) EXPECT_TRUE(Show(n, kUtilityClass, {}, kStandardOutput));
  EXPECT_EQ(
      "Configures a hard disk for use with VELOR.\r\n\r\n"
      "QUELM [/STATUS]\r\n\r\n"
      "    /STATUS     Displays the status of the fixed disk drive\r\n",
      m.platform.stdoutText);
  EXPECT_EQ("", m.platform.stderrText);
}

TEST_F(Console, AnswerCharactersAreYAndN) {
  Load();
  const uint8_t* text = nullptr;
  uint8_t length = 0;
  ASSERT_TRUE(GetConsoleMessage(m.p(), 9, kUtilityClass, &text, &length));
  // The length counts the zero byte behind the letter: 'Y' and 0 make 2.
  EXPECT_EQ(2, length);
  EXPECT_EQ('Y', text[0]);
  EXPECT_EQ(0, text[1]);
  ASSERT_TRUE(GetConsoleMessage(m.p(), 10, kUtilityClass, &text, &length));
  EXPECT_EQ('N', text[0]);
}

TEST_F(Console, UnknownUtilityMessageFailsAndWritesNothing) {
  Load();
  // Utility messages have no catch-all, unlike the error classes: an unknown number makes the call
  // return false.
  EXPECT_FALSE(Show(999, kUtilityClass));
  const uint8_t* text = nullptr;
  uint8_t length = 0;
  EXPECT_FALSE(GetConsoleMessage(m.p(), 12, kUtilityClass, &text, &length));
  EXPECT_EQ("", m.platform.stderrText);
}

TEST_F(Console, ParseErrorWithDosText) {
  Load();
  EXPECT_TRUE(Show(3, kParseErrorClass, {Text(0, " /X", 80, 1)}));
  // One of the two spaces before /X comes from the " - " separator, the other from the value
  // itself.
  EXPECT_EQ("Invalid switch -  /X\r\n", m.platform.stderrText);
}

TEST_F(Console, ParseErrorWithoutDosTableUsesTheCatchAll) {
  m.platform.provideParseErrorTable = false;
  Load();
  EXPECT_TRUE(Show(3, kParseErrorClass, {Text(0, " /X", 80, 1)}));
  // The catch-all ends in a blank line and leaves out the appended value, so " /X" does not show
  // up here.
  EXPECT_EQ("Parse Error 3\r\n\r\n", m.platform.stderrText);
  // The remembered number is forgotten: the next display is DOS-less too.
  m.platform.stderrText.clear();
  EXPECT_TRUE(Show(9, kParseErrorClass, {Text(0, "x")}));
  EXPECT_EQ("Parse Error 9\r\n\r\n", m.platform.stderrText);
}

TEST_F(Console, ParseErrorWithoutDosTextForThatNumber) {
  Load();
  // Here the table exists but has no text for 5. The fallback is decided per number, not per
  // table.
  EXPECT_TRUE(Show(5, kParseErrorClass, {Text(0, "x")}));
  EXPECT_EQ("Parse Error 5\r\n\r\n", m.platform.stderrText);
}

TEST_F(Console, ExtendedErrorsUseTheCatchAllAndDosTables) {
  // The key 04h is one of the table request numbers asked for at load; the 01h passed to the
  // builder is a separate value. For parse errors both happen to be 02h.
  m.platform.extraMessageTables[0x04].bytes =
      BuildMessageTable(0x01, {{21, "Drive not ready"}});
  Load();
  EXPECT_TRUE(Show(21, kExtendedErrorClass));
  EXPECT_TRUE(Show(5, kExtendedErrorClass));
  EXPECT_EQ("Drive not ready\r\nExtended Error 5\r\n\r\n", m.platform.stderrText);
}

TEST_F(Console, TwoPercentSignsBeforeADigitStayAsTheyAre) {
  m.platform.extraMessageTables[0x02].bytes =
      BuildMessageTable(0x02, {{20, "50%%1 done %1"}, {21, "%1%%2"}});
  Load();
  // In "50%%1 done %1" only the last %1 is replaced. The doubled sign shields the digit behind it
  // and is itself written out as two signs.
  EXPECT_TRUE(Show(20, kParseErrorClass, {Text(1, "now")}));
  // The value for id 2 is supplied but goes unused, since %%2 is no placeholder.
  EXPECT_TRUE(Show(21, kParseErrorClass, {Text(1, "a"), Text(2, "b")}));
  EXPECT_EQ("50%%1 done now\r\na%%2\r\n", m.platform.stderrText);
}

TEST_F(Console, UtilityTextKeepsItsLineEndAfterAnAppendedValue) {
  Load();
  // The appended value goes in front of the message's own line end: "Invalid parameter", then " -
  // /Z", then CR LF. Message 2 has a placeholder and gets its value in place.
  EXPECT_TRUE(Show(8, kUtilityClass, {Text(0, "/Z")}));
  EXPECT_TRUE(Show(2, kUtilityClass, {Text(1, "SHARE")}));
  EXPECT_EQ("Invalid parameter - /Z\r\nSHARE already installed\r\n", m.platform.stderrText);
}

// The record points at the caller's variable, and the size flag decides how many bytes are read
// from it, so the two must agree. Unlike in Text, the minimum width comes before the maximum.
SubstitutionRecord Number(uint8_t id, const void* value, uint8_t flags, uint8_t minWidth = 0,
                          char pad = ' ', uint8_t maxWidth = 0) {
  SubstitutionRecord r;
  r.value = value;
  r.id = id;
  r.flags = flags;
  r.minWidth = minWidth;
  r.maxWidth = maxWidth;
  r.padChar = pad;
  return r;
}

TEST_F(Console, ValuesAreFormattedByKindSizeAndWidth) {
  m.platform.thousandsSeparator = '.';
  m.platform.extraMessageTables[0x02].bytes = BuildMessageTable(0x02, {{30, "[%1]"}});
  Load();
  const uint8_t byte = 200;
  const uint16_t word = 0xBEEF;
  const uint32_t dword = 1234567;
  const uint8_t negative = 0xFE;
  const char letter[] = "Q";
  struct Case { SubstitutionRecord r; const char* text; };
  // Without a size flag a value is read as a byte, so FEh as a signed value gives -2. A minimum
  // width pads on the right unless kSubRightAlign is set, for numbers too: 1234567 in width 9 with
  // '0' becomes 123456700, and right-aligned 001234567. A maximum width cuts the end off, so
  // "abcdef" at 3 leaves "abc".
  const Case kCases[] = {
      {Number(1, &byte, kSubUnsigned), "[200]\r\n"},
      {Number(1, &byte, kSubUnsigned | kSubByte), "[200]\r\n"},
      {Number(1, &word, kSubHex | kSubWord), "[BEEF]\r\n"},
      {Number(1, &dword, kSubUnsigned | kSubDword | kSubThousands), "[1.234.567]\r\n"},
      {Number(1, &dword, kSubUnsigned | kSubDword, 9, '0', 0), "[123456700]\r\n"},
      {Number(1, &dword, kSubUnsigned | kSubDword | kSubRightAlign, 9, '0'), "[001234567]\r\n"},
      {Number(1, &negative, kSubSigned), "[-2]\r\n"},
      {Text(1, "abcdef", 3), "[abc]\r\n"},
      {Text(1, letter, 0, 3, kSubChar), "[Q  ]\r\n"},
      {Text(1, "ab", 0, 4, kSubString | kSubRightAlign), "[  ab]\r\n"},
  };
  for (const Case& c : kCases) {
    m.platform.stderrText.clear();
    EXPECT_TRUE(Show(30, kParseErrorClass, {c.r}));
    EXPECT_EQ(c.text, m.platform.stderrText);
  }
}

TEST_F(Console, CountryFailureGroupsWithComma) {
  // Without country information there is no separator to ask for, and the grouping falls back to a
  // comma: 65536 becomes 65,536.
  m.platform.countryFails = true;
  m.platform.extraMessageTables[0x02].bytes = BuildMessageTable(0x02, {{30, "%1"}});
  Load();
  const uint32_t value = 65536;
  EXPECT_TRUE(Show(30, kParseErrorClass, {Number(1, &value, kSubUnsigned | kSubDword | kSubThousands)}));
  EXPECT_EQ("65,536\r\n", m.platform.stderrText);
}

TEST_F(Console, LongTextsGoOutWhole) {
  // With the value between the two halves the message is 241 characters plus its line end. The
  // halves must arrive uncut and in order around the value.
  const std::string longText(120, 'x');
  m.platform.extraMessageTables[0x02].bytes =
      BuildMessageTable(0x02, {{40, longText + "%1" + longText}});
  Load();
  EXPECT_TRUE(Show(40, kParseErrorClass, {Text(1, "-")}));
  EXPECT_EQ(longText + "-" + longText + "\r\n", m.platform.stderrText);
}

TEST_F(Console, FailedAndShortWritesFail) {
  Load();
  m.platform.failStdoutWrites = true;
  uint16_t error = 0;
  EXPECT_FALSE(Show(300, kUtilityClass, {}, kStandardOutput, &error));
  // 1Dh is the DOS code for a write fault; it reaches the caller unchanged.
  EXPECT_EQ(0x1D, error);
  m.platform.failStdoutWrites = false;
  // A short write is one that DOS reports as successful but that took fewer bytes than asked.
  // There is no DOS error to pass on, so kShortWriteError stands in for it.
  m.platform.shortWriteBy = 1;
  EXPECT_FALSE(Show(8, kUtilityClass, {}, kStandardError, &error));
  EXPECT_EQ(kShortWriteError, error);
}

TEST_F(Console, ConsoleHandleWritesCharacterByCharacter) {
  Load();
  // The console handle has its own way out: the text collects in consoleText and bypasses standard
  // error.
  EXPECT_TRUE(Show(8, kUtilityClass, {}, kConsoleHandle));
  EXPECT_EQ("Invalid parameter\r\n", m.platform.consoleText);
  EXPECT_EQ("", m.platform.stderrText);
}

TEST_F(Console, DamagedDosTableYieldsTheCatchAll) {
  // An entry whose offset points past the end of the table.
  m.platform.extraMessageTables[0x02].bytes = {0x02, 7, 0, 1, 3, 0, 0xF0, 0};
  // The bad entry spoils neither the load nor the display; number 3 is treated as if the table had
  // no text for it.
  Load();
  EXPECT_TRUE(Show(3, kParseErrorClass, {Text(0, "x")}));
  EXPECT_EQ("Parse Error 3\r\n\r\n", m.platform.stderrText);
}

}  // namespace
}  // namespace quelm

namespace quelm {
namespace {

// DOS with the pieces the plain fake leaves out: a message fetch routine
// behind a segment-1 table and an installed critical-error handler. It also
// notes the order of the table requests.
class DosWithHandlers : public FakePlatform {
 public:
  std::vector<int> requests;  // DL of each table request, 8 for the routine
  // Texts by message number. A number missing here makes FetchDosMessage return false, which is
  // how a test plays a routine that does not know the message.
  std::map<uint16_t, std::string> fetchable;
  std::map<uint16_t, std::string> criticalTexts;

  const DosMessageTable* GetDosMessageTable(uint8_t dl) override {
    // Noted before the base class answers, so a request is on record whatever the answer is.
    requests.push_back(dl);
    return FakePlatform::GetDosMessageTable(dl);
  }
  bool HasMessageFetchRoutine() override {
    // 8 differs from the DL values 0, 2, 4 and 6 of the table requests, so one list can show the
    // order of both kinds of call.
    requests.push_back(8);
    return true;
  }
  bool FetchDosMessage(uint16_t number, std::string* text) override {
    const auto it = fetchable.find(number);
    if (it == fetchable.end()) return false;
    *text = it->second;
    return true;
  }
  // The handler counts as installed in every test with this class; whether it has a text is
  // decided per number by GetCriticalErrorText.
  bool HasCriticalErrorHandler() override { return true; }
  bool GetCriticalErrorText(uint16_t number, std::string* text) override {
    const auto it = criticalTexts.find(number);
    if (it == criticalTexts.end()) return false;
    *text = it->second;
    return true;
  }
};

TEST(ConsoleLoad, AsksForDosTablesInOrderThenTheRoutine) {
  DosWithHandlers dos;
  Program p(dos);
  ConsoleMessageCall failure;
  ASSERT_TRUE(LoadConsoleMessages(p, &failure));
  // Each table is requested once, and the routine is looked for only after the last of them.
  EXPECT_EQ((std::vector<int>{0x00, 0x02, 0x04, 0x06, 8}), dos.requests);
}

TEST(ConsoleLoad, StandardHandlesGetTheirDeviceInformationBack) {
  FakeMachine m;  // the fake reports 80D3h for every handle
  ConsoleMessageCall failure;
  ASSERT_TRUE(LoadConsoleMessages(m.p(), &failure));
  uint16_t info = 0;
  ASSERT_TRUE(m.platform.GetDeviceInformation(0, &info));
  EXPECT_EQ(0x01D3, info);  // high byte 01h
  // From the same 80D3h, handle 0 has its high byte replaced and so loses the 80h bit, while
  // handle 1 keeps it: 80h with 01h added is 81h.
  ASSERT_TRUE(m.platform.GetDeviceInformation(1, &info));
  EXPECT_EQ(0x81D3, info);  // bit 0 of the high byte added
}

TEST(ConsoleLoad, SegmentOneTableIsReadThroughTheRoutine) {
  DosWithHandlers dos;
  // The table now only signals that texts come from the routine, so number 3 has to be answered
  // from fetchable. The fetched text is then treated like one from a table, with " - /X" appended.
  dos.extraMessageTables[0x02].fetchThroughRoutine = true;
  dos.fetchable[3] = "Switch not known";
  Program p(dos);
  ConsoleMessageCall failure;
  ASSERT_TRUE(LoadConsoleMessages(p, &failure));
  SubstitutionRecord item = Text(0, "/X", 80, 1);
  EXPECT_TRUE(DisplayConsoleMessage(p, 3, kStandardError, 1, kParseErrorClass, 0, &item));
  // A number the routine does not know falls to the catch-all.
  EXPECT_TRUE(DisplayConsoleMessage(p, 4, kStandardError, 1, kParseErrorClass, 0, &item));
  EXPECT_EQ("Switch not known - /X\r\nParse Error 4\r\n\r\n", dos.stderrText);
}

TEST(ConsoleLoad, CriticalErrorHandlerTextReplacesTheFoundOne) {
  DosWithHandlers dos;
  dos.criticalTexts[21] = "Not ready";
  dos.criticalTexts[5] = "Access denied";
  Program p(dos);
  ConsoleMessageCall failure;
  ASSERT_TRUE(LoadConsoleMessages(p, &failure));
  EXPECT_TRUE(DisplayConsoleMessage(p, 21, kStandardError, 0, kExtendedErrorClass, 0, nullptr));
  // The handler's text is whole: the catch-all number is not added to it.
  EXPECT_TRUE(DisplayConsoleMessage(p, 5, kStandardError, 0, kExtendedErrorClass, 0, nullptr));
  // Without an answer the catch-all stays.
  EXPECT_TRUE(DisplayConsoleMessage(p, 6, kStandardError, 0, kExtendedErrorClass, 0, nullptr));
  // Parse errors never ask the handler.
  EXPECT_TRUE(DisplayConsoleMessage(p, 5, kStandardError, 0, kParseErrorClass, 0, nullptr));
  // Number 5 appears twice: as an extended error it gets the handler's "Access denied", as a parse
  // error the catch-all. The class, not the number, decides whether the handler is asked.
  EXPECT_EQ("Not ready\r\nAccess denied\r\nExtended Error 6\r\n\r\nParse Error 5\r\n\r\n",
            dos.stderrText);
}

}  // namespace
}  // namespace quelm
