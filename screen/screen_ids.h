// The catalogue indexes of the screen messages, by meaning: every message
// drawn anywhere has its one name here.
#ifndef QUELM_SCREEN_SCREEN_IDS_H_
#define QUELM_SCREEN_SCREEN_IDS_H_

namespace quelm::screen_id {

constexpr int kBanner = 0;
constexpr int kMainOptions = 1;
constexpr int kChooseOne = 2;
// Drawn by itself on row 14, directly below option 4 of kMainOptions: that message steps to row 4,
// then 6 more to row 10, then one row at a time to row 13.
constexpr int kChangeDiskChoice = 3;
constexpr int kCurrentDisk = 4;
constexpr int kNoActiveWarning = 5;
// Also sets the input position. The 14 characters of the prompt start at column 4 and the bracket
// takes column 18, so the answer belongs at row 17, column 19.
constexpr int kEnterChoice = 6;
constexpr int kCreateTitle = 7;
constexpr int kCreateChoices = 8;
constexpr int kCreateLogicalChoice = 9;
constexpr int kEscToReturn = 10;
constexpr int kCreatePrimaryTitle = 11;
constexpr int kUseMaximumActive = 12;
constexpr int kUseMaximum = 13;
// Takes 38 insertion cells for each of its four rows, 152 in all, counted from the insertion
// pointer.
constexpr int kPartitionTable = 14;
constexpr int kTotalDiskSpace = 15;
constexpr int kMaximumForPartition = 16;
// The size field is four insertion cells with the input position on the last of them, after the
// three that come before it.
constexpr int kPrimarySizePrompt = 17;
constexpr int kCreateExtendedTitle = 18;
constexpr int kExtendedSizePrompt = 19;
constexpr int kPressEscToContinue = 20;
constexpr int kCreateLogicalTitle = 21;
// The four messages hold 6, 6, 6 and 5 drive rows, 23 in all. At 29 insertion cells a row that is
// 174 cells for each of the first three and 145 for the last.
constexpr int kDriveTableFirst = 22;  // 22 to 25 tile one table
constexpr int kExtendedSize = 26;
constexpr int kMaximumForLogical = 27;
constexpr int kLogicalSizePrompt = 28;
constexpr int kSetActiveTitle = 29;
constexpr int kEnterActiveNumber = 30;
constexpr int kDeleteTitle = 31;
constexpr int kDeleteChoices = 32;
constexpr int kDeleteLogicalChoice = 33;
constexpr int kDeleteNonDosChoice = 34;
constexpr int kDeletePrimaryTitle = 35;
// Follows 35 with a gap: text 36 is the same warning without the question that this one adds.
constexpr int kWhichPrimary = 37;
constexpr int kContinueNonDos = 38;
constexpr int kDeleteExtendedTitle = 39;
constexpr int kContinueExtended = 40;
constexpr int kDeleteLogicalTitle = 41;
constexpr int kWhichDrive = 42;
constexpr int kAreYouSure = 43;
constexpr int kEnterVolumeLabel = 44;
constexpr int kDeleteNonDosTitle = 45;
constexpr int kWhichNonDos = 46;
constexpr int kDisplayTitle = 47;
constexpr int kShowLogicalQuestion = 48;
constexpr int kDisplayLogicalTitle = 49;
constexpr int kChangeDiskTitle = 50;
// Each of the four messages has 8 disk rows of 15 insertion cells, so 120 cells a message and 32
// disks in all.
constexpr int kStatusTableFirst = 51;  // 51 to 54 tile one table
constexpr int kMbyteNote = 55;
constexpr int kEnterDiskNumber = 56;
constexpr int kStatusTitle = 57;
constexpr int kRestartWithDiskette = 58;
constexpr int kRestart = 59;
constexpr int kPrimaryDeleted = 60;
constexpr int kExtendedDeleted = 61;
constexpr int kDriveDeleted = 62;
constexpr int kMadeActive = 63;
constexpr int kPrimaryCreated = 64;
constexpr int kExtendedCreated = 65;
constexpr int kLogicalCreated = 66;
constexpr int kNoPartitions = 67;
constexpr int kNoLogicalDrives = 68;
constexpr int kLettersChanged = 69;
constexpr int kPrimaryCreatedLetters = 71;
constexpr int kNonDosDeleted = 72;
constexpr int kNoFixedDisks = 73;
// Also the screen of a failed write: message 75 is never drawn.
constexpr int kErrorReadingDisk = 74;
constexpr int kNoPrimaryToDelete = 78;
constexpr int kNoExtendedToDelete = 79;
constexpr int kPrimaryExists = 80;
constexpr int kExtendedExists = 81;
constexpr int kNoSpace = 82;
constexpr int kLogicalTooLarge = 83;
constexpr int kPartitionTooLarge = 84;
constexpr int kNoPartitionsToDelete = 85;
constexpr int kOnlyStartableActive = 86;
constexpr int kNoPartitionsToActivate = 87;
constexpr int kNotStartable = 88;
constexpr int kExtendedNeedsPrimary = 89;
constexpr int kExtendedFull = 90;
constexpr int kLogicalDrivesExist = 91;
constexpr int kAllDrivesDeleted = 92;
// Takes four insertion cells: the refused character, then the range. Cells '5', '1', '-', '4' read
// "5 is not a choice. Please enter 1-4."
constexpr int kNotAChoice = 93;  // "<c> is not a choice. Please enter <l>-<h>."
constexpr int kActiveNotStartable = 94;
constexpr int kOnlyNonStartable = 95;
constexpr int kOnlyDrive1Active = 96;
constexpr int kMaximumDrives = 97;
constexpr int kZeroSize = 98;
constexpr int kAlreadyDeleted = 99;
constexpr int kUnableToAccess = 100;
constexpr int kInvalidRange = 101;  // "Invalid entry, please enter <l>-<h>."
constexpr int kPrimaryWithExtended = 102;
constexpr int kInvalidEntry = 103;
constexpr int kLabelMismatch = 104;
constexpr int kLogicalNeedsExtended = 105;
constexpr int kNoLogicalToDelete = 106;
constexpr int kNotPrimaryDos = 107;
constexpr int kNoNonDosToDelete = 108;
constexpr int kNotNonDos = 109;
// The renderer reports malformed texts through this entry, so its own text must stay well formed,
// or the report would call itself again. Its one insertion cell is the error digit.
constexpr int kMessageStringError = 110;
constexpr int kInternalError = 111;

}  // namespace quelm::screen_id

#endif  // QUELM_SCREEN_SCREEN_IDS_H_
