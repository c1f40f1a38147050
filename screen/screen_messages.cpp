/*
 * Holds the fixed wording of the screens as constant tables and hands it out by number. A message
 * is one string in which six-character line controls place the lines and tags in angle brackets
 * carry the colours, insert fields and the input position. ScreenMessageText returns that
 * marked-up form, which the drawing code needs, while ScreenMessageSentence reads the same string
 * through it and strips the markup, so screen and report share one wording. SystemNameLabel serves
 * a separate small table of padded names. Nothing here changes at run time, so the calls need no
 * set-up and no order.
 */
#include "screen/screen_messages.h"

#include <cassert>
#include <string>

namespace quelm {
namespace {

// A line control: move RR rows down from the row before, then go to
// column CC. Both are written as two decimal digits.
#define AT(rr, cc) "\x06" #rr #cc "\x06"

// Our own notice on the banner's third line (row 2, column 4).
#define COPYRIGHT_LINE "<R>                      Copyright 2026 QUELM project "

// One row of the partition table: drive text, partition number, status,
// type label, volume label, Mbytes, file system, usage (38 cells).
#define PARTITION_ROW \
  "<R> <II> <HI>         <RI>    <IIIIIII>   <IIIIIIIIIII>   <IIII>   <IIIIIIII>   <IIII>"

// One row of the logical-drive table: drive letter and colon, volume
// label, Mbytes, file system, usage (29 cells).
#define LOGICAL_DRIVE_ROW "<H><II>  <RIIIIIIIIIII>    <IIII>  <IIIIIIII>  <IIII>"

// One row of the disk status table: disk number, drive, Mbytes, free,
// usage (15 cells).
#define DISK_ROW "<HI>     <RII>    <IIII>    <IIII>    <IIII>"

// Indexed by message number; the indexes of messages that are never drawn
// stay taken so that the numbering never moves.
constexpr const char* kScreenMessages[kScreenMessageCount] = {
    // 0
    AT(00, 04) "<R>                           VELOR Version 7.0 "
    AT(01, 04) "<R>                         Fixed Disk Setup Program "
    AT(01, 04) COPYRIGHT_LINE,
    // 1
    AT(04, 04) "<H>                             QUELM Options "
    AT(06, 04) "<H>1. <R>Create DOS partition or Logical DOS Drive "
    AT(01, 04) "<H>2. <R>Set active partition "
    AT(01, 04) "<H>3. <R>Delete partition or Logical DOS Drive "
    AT(01, 04) "<H>4. <R>Display partition information "
    AT(11, 04) "<R>Press <H>Esc<R> to exit QUELM",
    // 2
    AT(08, 04) "<R>Choose one of the following:",
    // 3
    AT(14, 04) "<H>5. <R>Change current fixed disk drive",
    // 4
    AT(06, 04) "<R>Current fixed disk drive: <H><I>",
    // 5
    AT(20, 04) "<H>WARNING! <R>No partitions are set active - disk 1 is not startable unless "
    AT(01, 04) "<R>a partition is set active",
    // 6
    AT(17, 04) "<R>Enter choice: <H>[<S> ]",
    // 7
    AT(04, 04) "<H>                Create DOS Partition or Logical DOS Drive",
    // 8
    AT(10, 04) "<H>1. <R>Create Primary DOS Partition "
    AT(01, 04) "<H>2. <R>Create Extended DOS Partition",
    // 9
    AT(12, 04) "<H>3. <R>Create Logical DOS Drive(s) in the Extended DOS Partition",
    // 10
    AT(24, 04) "<R>Press <H>Esc<R> to return to QUELM Options",
    // 11
    AT(04, 04) "<H>                      Create Primary DOS Partition",
    // 12
    AT(08, 04) "<R>Do you wish to use the maximum available size for a Primary DOS Partition "
    AT(01, 04) "<R>and make the partition active (<Y>/<N>).....................? <H>[<S> ]",
    // 13
    AT(08, 04) "<R>Do you wish to use the maximum available size for a Primary DOS Partition "
    AT(01, 04) "<R>(<Y>/<N>)...................................................? <H>[<S> ]",
    // 14
    AT(08, 04) "<R>Partition  Status   Type    Volume Label  Mbytes   System   Usage "
    AT(01, 04) PARTITION_ROW " "
    AT(01, 04) PARTITION_ROW " "
    AT(01, 04) PARTITION_ROW " "
    AT(01, 04) PARTITION_ROW,
    // 15
    AT(14, 04) "<R>Total disk space is <HIIIIR> Mbytes (1 Mbyte = 1048576 bytes)",
    // 16
    AT(15, 04) "<RC>Maximum space available for partition is <HIIIIR> Mbytes (<HIIIIR>)",
    // 17
    AT(18, 04) "<RC>Enter partition size in Mbytes or percent of disk space (%) to "
    AT(01, 04) "<RC>create a Primary DOS Partition.................................: <H>[<IIISI>]",
    // 18
    AT(04, 04) "<H>                      Create Extended DOS Partition",
    // 19
    AT(18, 04) "<RC>Enter partition size in Mbytes or percent of disk space (%) to "
    AT(01, 04) "<RC>create an Extended DOS Partition..............................: <H>[<IIISI>]",
    // 20
    AT(24, 04) "<R>Press <H>Esc<R> to continue<S>",
    // 21
    AT(01, 04) "<HC>       Create Logical DOS Drive(s) in the Extended DOS Partition",
    // 22
    AT(03, 00) "<R>Drv Volume Label  Mbytes  System  Usage"
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW,
    // 23
    AT(10, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW
    AT(01, 00) LOGICAL_DRIVE_ROW,
    // 24
    AT(03, 41) "<R>Drv Volume Label  Mbytes  System  Usage"
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW,
    // 25
    AT(10, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW
    AT(01, 41) LOGICAL_DRIVE_ROW,
    // 26
    AT(17, 04) "<RC>Total Extended DOS Partition size is <HIIIIR> Mbytes (1 MByte = 1048576 bytes)",
    // 27
    AT(18, 04) "<RC>Maximum space available for logical drive is <HIIIIR> Mbytes <H>(<IIII>)",
    // 28
    AT(20, 04) "<RC>Enter logical drive size in Mbytes or percent of disk space (%)...<H>[<IIISI>]",
    // 29
    AT(04, 04) "<H>                          Set Active Partition",
    // 30
    AT(16, 04) "<R>Enter the number of the partition you want to make active...........: <H>[<S> ]",
    // 31
    AT(04, 04) "<H>                Delete DOS Partition or Logical DOS Drive",
    // 32
    AT(10, 04) "<HC>1.  <R>Delete Primary DOS Partition "
    AT(01, 04) "<HC>2.  <R>Delete Extended DOS Partition",
    // 33
    AT(12, 04) "<HC>3.  <R>Delete Logical DOS Drive(s) in the Extended DOS Partition",
    // 34
    AT(13, 04) "<HC>4.  <R>Delete Non-DOS Partition",
    // 35
    AT(04, 04) "<H>                      Delete Primary DOS Partition",
    // 36
    AT(19, 04) "<HBC>WARNING! <OR>Data in the deleted Primary DOS Partition will be lost.",
    // 37
    AT(19, 04) "<HBC>WARNING! <OR>Data in the deleted Primary DOS Partition will be lost. "
    AT(01, 04) "<R>What primary partition do you want to delete..? <H>[<S> ]<R>",
    // 38
    AT(22, 04) "<RC>Do you wish to continue (<Y>/<N>).................? <H>[<S> ]",
    // 39
    AT(04, 04) "<H>                      Delete Extended DOS Partition",
    // 40
    AT(16, 04) "<HBC>WARNING! <OR>Data in the deleted Extended DOS Partition will be lost. "
    AT(01, 04) "<RC>Do you wish to continue (<Y>/<N>).................? <H>[<S> ]",
    // 41
    AT(01, 04) "<H>        Delete Logical DOS Drive(s) in the Extended DOS Partition",
    // 42
    AT(19, 04) "<HBC>WARNING! <OR>Data in a deleted Logical DOS Drive will be lost. "
    AT(01, 04) "<RC>What drive do you want to delete...............................? <H>[<S> ]",
    // 43
    AT(22, 04) "<R>Are you sure (<Y>/<N>)..............................? <H>[<S> ]",
    // 44
    AT(21, 04) "<R>Enter Volume Label..............................? <H>[<S>           ]",
    // 45
    AT(04, 04) "<H>                        Delete Non-DOS Partition",
    // 46
    AT(16, 04) "<HBC>WARNING! <OR>Data in the deleted Non-DOS Partition will be lost. "
    AT(01, 04) "<RC>What Non-DOS partition do you want to delete..? <H>[<S> ]<R>",
    // 47
    AT(04, 04) "<H>                      Display Partition Information",
    // 48
    AT(17, 04) "<RC>The Extended DOS Partition contains Logical DOS Drives. "
    AT(01, 04) "<RC>Do you want to display the logical drive information (<Y>/<N>)......?<H>[<S> ]",
    // 49
    AT(01, 04) "<H>                  Display Logical DOS Drive Information",
    // 50
    AT(00, 04) "<H>                     Change Current Fixed Disk Drive",
    // 51
    AT(02, 00) "<R>  Disk   Drv   Mbytes   Free   Usage"
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW,
    // 52
    AT(11, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW
    AT(01, 04) DISK_ROW,
    // 53
    AT(02, 41) "<R>  Disk   Drv   Mbytes   Free   Usage"
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW,
    // 54
    AT(11, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW
    AT(01, 45) DISK_ROW,
    // 55
    AT(20, 04) "<R>(1 MByte = 1048576 bytes)",
    // 56
    AT(21, 04) "<R>Enter Fixed Disk Drive Number (1-<I>).......................<H>[<SI>]",
    // 57
    AT(01, 04) "<H>                         Fixed Disk Drive Status",
    // 58
    AT(13, 04) "<H>System will now restart "
    AT(02, 04) "<R>Insert DOS system diskette in drive A: "
    AT(01, 04) "<R>Press any key when ready . . .<S>",
    // 59
    AT(13, 04) "<H>System will now restart "
    AT(03, 04) "<R>Press any key when ready . . .<S>",
    // 60
    AT(21, 04) "<CH>Primary DOS Partition deleted "
    AT(01, 00) "<CW>",
    // 61
    AT(21, 04) "<CH>Extended DOS Partition deleted "
    AT(01, 00) "<CW>",
    // 62
    AT(00, 04) "<H>Drive deleted",
    // 63
    AT(21, 04) "<CH>Partition <I> made active "
    AT(01, 00) "<CW>",
    // 64
    AT(21, 04) "<CH>Primary DOS Partition created "
    AT(01, 00) "<CW>",
    // 65
    AT(21, 04) "<CH>Extended DOS Partition created "
    AT(01, 00) "<CW>",
    // 66
    AT(22, 04) "<CH>Logical DOS Drive created, drive letters changed or added<W>",
    // 67
    AT(21, 04) "<CH>No partitions defined "
    AT(01, 00) "<C>",
    // 68
    AT(10, 04) "<CH>No logical drives defined "
    AT(01, 00) "<C>",
    // 69
    AT(18, 04) "<CH>Drive letters have been changed or deleted<W>",
    // 70
    AT(00, 04) "<H>Drive redirected",
    // 71
    AT(21, 04) "<CH>Primary DOS Partition created, drive letters changed or added "
    AT(01, 00) "<CW>",
    // 72
    AT(21, 04) "<CH>Non-DOS Partition deleted "
    AT(01, 00) "<CW>",
    // 73
    AT(00, 04) "<CH>No fixed disks present. "
    AT(01, 00) "<CW>",
    // 74
    AT(22, 04) "<CH>Error reading fixed disk. "
    AT(01, 00) "<CW>",
    // 75
    AT(22, 04) "<CH>Error writing fixed disk. "
    AT(01, 00) "<CW>",
    // 76
    AT(00, 04) "<CHW>Incorrect DOS version.",
    // 77
    AT(00, 04) "<CHW>Cannot QUELM with network loaded.",
    // 78
    AT(22, 04) "<CH>No Primary DOS Partition to delete. "
    AT(01, 00) "<CW>",
    // 79
    AT(22, 04) "<CH>No Extended DOS Partition to delete. "
    AT(01, 00) "<CW>",
    // 80
    AT(22, 04) "<CH>Primary DOS Partition already exists. "
    AT(01, 00) "<CW>",
    // 81
    AT(22, 04) "<CH>Extended DOS Partition already exists. "
    AT(01, 00) "<CW>",
    // 82
    AT(22, 04) "<CH>No space to create a DOS partition. "
    AT(01, 00) "<CW>",
    // 83
    AT(22, 04) "<CH>Requested logical drive size exceeds the maximum available space.<W> "
    AT(01, 00) "<CW>",
    // 84
    AT(22, 04) "<CH>Requested partition size exceeds the maximum available space.<W> "
    AT(01, 00) "<CW>",
    // 85
    AT(22, 04) "<CH>No partitions to delete. "
    AT(01, 00) "<CW>",
    // 86
    AT(22, 04) "<CH>The only startable partition on Drive 1 is already set active.<W> "
    AT(01, 00) "<CW>",
    // 87
    AT(22, 04) "<CH>No partitions to make active. "
    AT(01, 00) "<CW>",
    // 88
    AT(22, 04) "<CH>Partition selected (<I>) is not startable, active partition not changed.<W>",
    // 89
    AT(22, 04) "<CH>Cannot create Extended DOS Partition without "
    AT(01, 04) "<CH>Primary DOS Partition on disk 1.<W>",
    // 90
    AT(22, 04) "<CH>All available space in the Extended DOS Partition "
    AT(01, 04) "<CH>is assigned to logical drives.<W>",
    // 91
    AT(22, 04) "<CH>Cannot delete Extended DOS Partition while logical drives exist.<W>",
    // 92
    AT(22, 04) "<CH>All logical drives deleted in the Extended DOS Partition.<W>",
    // 93
    AT(22, 04) "<C> "
    AT(01, 04) "<CHI> is not a choice. Please enter <III>.<W>",
    // 94
    AT(22, 04) "<CH>WARNING! The partition set active is not startable.<W>",
    // 95
    AT(22, 04) "<CH> Only non-startable partitions exist. "
    AT(01, 00) "<CW>",
    // 96
    AT(22, 04) "<CH>Only partitions on Drive 1 can be made active.<W>",
    // 97
    AT(22, 04) "<CH>Maximum number of Logical DOS Drives installed.<W>",
    // 98
    AT(22, 04) "<CH>Cannot create a zero size partition. "
    AT(01, 00) "<CW>",
    // 99
    AT(22, 04) "<CH>Drive <II> already deleted. "
    AT(01, 00) "<CW>",
    // 100
    AT(22, 04) "<CHB>Unable to access Drive <I>.<OW>",
    // 101
    AT(23, 04) "<CH>Invalid entry, please enter <III>.<W>",
    // 102
    AT(22, 04) "<CH>Cannot delete Primary DOS Partition on drive 1  "
    AT(01, 04) "<CH>when an Extended DOS Partition exists.<W>",
    // 103
    AT(22, 00) "<C> "
    AT(01, 04) "<CH>Invalid entry.<W>",
    // 104
    AT(22, 04) "<CH>Volume label does not match.<W>",
    // 105
    AT(22, 04) "<CH>Cannot create Logical DOS Drive without "
    AT(01, 04) "<CH>an Extended DOS Partition on the current drive.<W>",
    // 106
    AT(22, 04) "<CH>No Logical DOS Drive(s) to delete. "
    AT(01, 00) "<CW>",
    // 107
    AT(22, 04) "<CH>Partition selected is not a Primary DOS Partition "
    AT(01, 00) "<CW>",
    // 108
    AT(22, 04) "<CH>No Non-DOS Partition to delete. "
    AT(01, 00) "<CW>",
    // 109
    AT(22, 04) "<CH>Partition selected is not a Non-DOS Partition "
    AT(01, 00) "<CW>",
    // 110
    AT(22, 00) "<HWB>Message string error <I>. See header of QUELMC.MSG for error definition",
    // 111
    AT(22, 04) "<HBW>Internal error",
};

#undef AT
#undef COPYRIGHT_LINE
#undef PARTITION_ROW
#undef LOGICAL_DRIVE_ROW
#undef DISK_ROW

// Entry 0 stands in the volume-label field of a redirected drive; entries 1
// to 9 fill the seven-character "Type" field of the partition table.
constexpr const char* kSystemNameLabels[kSystemNameLabelCount] = {
    "* Remote * ", "PRI DOS", " XENIX ", "EXT DOS", " Table ",
    " ORTUS ",     " HPFS  ", "NOVELL ", " CP/M  ", "Non-DOS",
};

}  // namespace

// Looks the message up directly by its number, so a text must stay at its index: inserting one in
// the middle would make each later number name another message. The pointer leads to a string
// literal, which lives as long as the program, so callers neither free it nor write to it.
// kScreenMessageCount fixes the size of the table; raising it without adding a text would leave a
// null pointer at the end, which the range check here lets through.
const char* ScreenMessageText(int index) {
  // The valid range is half open: 111 passes and 112 fails. The index is signed, so the lower
  // bound needs its own test. The assert stops a build that has assertions on at the wrong call;
  // with NDEBUG defined it vanishes, which is why the same range is tested again below before the
  // table is read.
  assert(index >= 0 && index < kScreenMessageCount);
  // An empty text is reported by the renderer as a message string error.
  if (index < 0 || index >= kScreenMessageCount) return "";
  // The lines of an entry are adjacent literals that the language joins into one string, so a
  // single pointer covers them all, and the comma after the last line is what ends the entry. A
  // comma dropped between two messages would merge them and move the later ones down by one. Row
  // numbers inside an entry add up: message 14 starts with 08 and goes on with four times 01, so
  // its lines stand on rows 8 to 12, the rows of kPartitionTable.
  return kScreenMessages[index];
}

// Makes one pass over the marked-up text, treating each character as the start of a line control,
// the start of a tag, or plain text. What stands in a tag is lost, not only colours: the
// "(<Y>/<N>)" of message 12 would come out as "(/)", and the "(<I>)" of message 88 as "()". A
// message suits this function only if it reads properly without its tags, as message 89 does:
// "Cannot create Extended DOS Partition without Primary DOS Partition on disk 1."
std::string ScreenMessageSentence(int index) {
  // Being empty has a meaning during the pass: no plain character has been copied yet, so a line
  // control met now belongs to the first line and must not add a blank.
  std::string text;
  // Each branch leaves c on the last character it has used up, and the ++c here steps past it. The
  // skipping loops therefore look ahead at c[1] and stop before the terminating zero; if they
  // moved onto it, this step would carry c beyond the end of the string. An index out of range
  // gives an empty text with assertions off, so the body does not run and the result is empty.
  for (const char* c = ScreenMessageText(index); *c != 0; ++c) {
    // A control opens and closes with the same character, so it has to be skipped as a whole: five
    // steps lead from the opening \x06 over four digits to the closing one. Stopping earlier would
    // take the closing mark for a new control and swallow the first characters of the line. The
    // length is constant because AT turns its arguments into text as written, so 08 stays two
    // characters; an argument written as 8 would break the count.
    if (*c == '\x06') {
      // A line control, \x06RRCC\x06: the next line follows after a blank.
      for (int i = 0; i < 5 && c[1] != 0; ++i) ++c;
      // Many lines already end in a blank before the next control, as "without " does in message
      // 89, and the test of the last character keeps that from becoming two.
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else if (*c == '<') {
      while (c[1] != 0 && *c != '>') ++c;
    } else {
      // Blanks are copied as they stand, also at the front: the heading of message 29 keeps the
      // blanks that centre it, and message 103 gives " Invalid entry." with the blank from its
      // first line. A '<' never gets here, so message wording cannot contain one as an ordinary
      // character.
      text += *c;
    }
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // The trimming above matters for messages that close with a line holding just a tag. Message 60
  // collects "Primary DOS Partition deleted " and its last line, "<CW>", adds nothing, so the
  // blank before that line would otherwise end the sentence. A text of blanks alone shrinks to an
  // empty string.
  return text;
}

// Works like ScreenMessageText, with a static string that the caller must not free, but the labels
// hold no controls or tags and can be copied cell by cell.
const char* SystemNameLabel(int index) {
  // Valid indexes are 0 to 9. They are positions in this table, not the system id bytes of a
  // partition entry, so a caller has to map an id to an index first.
  assert(index >= 0 && index < kSystemNameLabelCount);
  // The fallback has no characters at all, not even padding, so code that copies a fixed seven or
  // eleven cells must not rely on it.
  if (index < 0 || index >= kSystemNameLabelCount) return "";
  // The blanks belong to the label and are returned untrimmed: index 4 gives " Table ", seven
  // characters with a blank at both ends, and index 0 gives eleven, the width of the volume-label
  // field. A new label needs the same padding to cover its field.
  return kSystemNameLabels[index];
}

}  // namespace quelm
