/*
 * Answers disk, screen, keyboard, DOS and restart requests from plain data that a test sets
 * beforehand and inspects afterwards. A sector call turns its registers into a Chs, finds the disk
 * through DiskFor, applies the configured faults and then records its outcome in diskCalls. Writes
 * that land and barriers that hold also enter the journal, from which WritesBetweenBarriers and
 * ApplyWrites rebuild what a power cut could leave. Key reads share one queue, and requests that
 * would end the process throw FakeExit, so a test regains control with the recorded state intact.
 */
#include "fake/fake_platform.h"

#include <algorithm>
#include <cstring>

#include "formats/sector_address.h"
#include "platform/dos_message_table.h"
#include "platform/upper_case_437.h"

namespace quelm {

Chs ChsOf(const DiskRegisters& r) {
  const ChsAddress a = ChsOfRegisters(r);
  Chs at;
  at.cylinder = static_cast<uint16_t>(a.cylinder);
  at.head = a.head;
  at.sector = a.sector;
  return at;
}

uint32_t FakeDisk::Lba(const Chs& at) const {
  return static_cast<uint32_t>(
      SectorOfChs({at.cylinder, at.head, at.sector}, heads, sectorsPerTrack));
}

bool FakeDisk::Contains(const Chs& at) const {
  return at.cylinder < cylinders &&
         IsOnTrackOf({at.cylinder, at.head, at.sector}, {cylinders, heads, sectorsPerTrack});
}

// A lookup by find leaves the map sparse: reading a sector never written yields zeros and adds no
// entry.
Sector FakeDisk::Read(const Chs& at) const {
  auto it = sectors.find(Lba(at));
  return it == sectors.end() ? Sector{} : it->second;
}

void FakeDisk::Write(const Chs& at, const Sector& data) { sectors[Lba(at)] = data; }

FakePlatform::FakePlatform() {
  parseErrorTable_.bytes = BuildMessageTable(0x02, DosParseErrorTexts());
  // The attribute is taken at construction, so changing initialAttribute on a finished object does
  // not repaint the grid.
  for (auto& row : grid)
    for (auto& cell : row) cell = Cell{' ', initialAttribute};
}

// The returned index plus 80h is the drive number the disk calls use. Growing the vector can move
// the disks, so a pointer from DiskFor must not be kept across this call.
int FakePlatform::AddDisk(uint16_t cylinders, uint16_t heads, uint8_t sectorsPerTrack) {
  FakeDisk d;
  d.cylinders = cylinders;
  d.heads = heads;
  d.sectorsPerTrack = sectorsPerTrack;
  disks.push_back(d);
  return static_cast<int>(disks.size()) - 1;
}

// Replaces whatever keys were left. Clearing the pending flag makes the first new byte count as
// the start of a key, even if the old script stopped between the 0 and its scan code.
void FakePlatform::SetKeys(const std::string& text) {
  keys.assign(text.begin(), text.end());
  scanCodePending_ = false;
}

// Goes straight to the stored sectors: injected faults do not apply and no disk call is recorded.
// An unknown index throws from at().
Sector FakePlatform::ReadDiskSector(int disk, const Chs& at) const {
  return disks.at(disk).Read(at);
}

// Lets a test prepare a disk without moving writesSeen or the journal, so killAtWrite and
// failWritesFrom count only writes made through WriteSectors.
void FakePlatform::WriteDiskSector(int disk, const Chs& at, const Sector& data) {
  disks.at(disk).Write(at, data);
}

std::string FakePlatform::Row(int row) const {
  std::string text;
  for (const Cell& c : grid[row]) text.push_back(static_cast<char>(c.character));
  return text;
}

std::string FakePlatform::ScreenText() const {
  std::string text;
  for (int r = 0; r < 25; ++r) {
    std::string line = Row(r);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole line is
    // erased and only the newline remains.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

uint8_t FakePlatform::AttributeAt(int row, int column) const {
  return grid[row][column].attribute;
}

// Failed calls count too, since the disk services record them with ok set to false.
int FakePlatform::CountCalls(char service) const {
  return static_cast<int>(std::count_if(diskCalls.begin(), diskCalls.end(),
                                        [&](const DiskCall& c) { return c.service == service; }));
}

// --- Fixed disks -------------------------------------------------------------

FakeDisk* FakePlatform::DiskFor(uint8_t drive) {
  // Fixed disks start at 80h: 81h gives index 1. Lower numbers must be turned away before the
  // subtraction, which would otherwise wrap to a huge index.
  if (drive < 0x80) return nullptr;
  const size_t index = drive - 0x80;
  return index < disks.size() ? &disks[index] : nullptr;
}

bool FakePlatform::GetDriveParameters(uint8_t drive, DiskRegisters* out) {
  FakeDisk* d = DiskFor(drive);
  bool ok = d != nullptr && !d->failParameters;
  if (ok) {
    *out = ParametersOfGeometry(
        {d->cylinders, d->heads, d->sectorsPerTrack},
        reportedDiskCount ? *reportedDiskCount : static_cast<uint8_t>(disks.size()));
  } else if (drive >= 0x80 && reportedDiskCount && d == nullptr && drive == 0x80) {
    // A BIOS that says it has no disks still answers for 80h with DL = 0.
    *out = DiskRegisters{};
    out->dl = *reportedDiskCount;
    ok = true;
  }
  // Recorded on success and failure alike; the only register filled in is the drive number. On
  // failure `out` is left as the caller had it.
  diskCalls.push_back({'P', DiskRegisters{0, 0, 0, drive}, 0, ok});
  return ok;
}

bool FakePlatform::ReadSectors(const DiskRegisters& at, uint8_t count, uint8_t* buffer) {
  FakeDisk* d = DiskFor(at.dl);
  const Chs chs = ChsOf(at);
  // Only single-sector transfers succeed; a larger count fails and leaves the buffer untouched.
  bool ok = d != nullptr && count == 1 && d->Contains(chs) && !d->failAllReads &&
            !d->failReads.count(chs);
  if (ok) {
    const Sector s = d->Read(chs);
    std::memcpy(buffer, s.data(), kSectorSize);
  }
  diskCalls.push_back({'R', at, count, ok});
  return ok;
}

bool FakePlatform::WriteSectors(const DiskRegisters& at, uint8_t count,
                                const uint8_t* buffer) {
  // Counted before any check, so attempts that fail also advance the numbers that killAtWrite and
  // failWritesFrom refer to. With failWritesFrom = 3, writes 1 and 2 may land and the third and
  // later ones fail.
  ++writesSeen;
  // Thrown before the sector, the journal or diskCalls change, so the killed write leaves no trace
  // but the counter. The default 0 never matches, as the counter is already at least 1. The code
  // follows the shell convention of 128 plus the signal number.
  if (writesSeen == killAtWrite) throw FakeExit{FakeExit::Kind::kKilled, 128 + 9};
  FakeDisk* d = DiskFor(at.dl);
  const Chs chs = ChsOf(at);
  bool ok = d != nullptr && count == 1 && d->Contains(chs) && !d->failAllWrites &&
            !d->failWrites.count(chs) && (failWritesFrom == 0 || writesSeen < failWritesFrom);
  if (ok) {
    Sector s;
    std::memcpy(s.data(), buffer, kSectorSize);
    d->Write(chs, s);
    // The journal stores the disk index, not the drive number, together with a copy of the data,
    // so later writes to the same sector do not alter this entry.
    journal.push_back({at.dl - 0x80, false, d->Lba(chs), s});
  }
  diskCalls.push_back({'W', at, count, ok});
  return ok;
}

bool FakePlatform::FlushDrive(uint8_t drive) {
  FakeDisk* d = DiskFor(drive);
  const bool ok = d != nullptr && !d->failFlushes;
  // A failed flush adds no barrier, so the writes before and after it stay in one group and may be
  // lost independently.
  if (ok) journal.push_back({drive - 0x80, true, 0, Sector{}});
  diskCalls.push_back({'F', DiskRegisters{0, 0, 0, drive}, 0, ok});
  return ok;
}

std::vector<std::vector<size_t>> WritesBetweenBarriers(const std::vector<JournalEntry>& journal,
                                                       int disk) {
  // Starts with one open group. A barrier closes it only if it holds a write, so repeated barriers
  // make no empty groups: write 0, barriers 1 and 2, write 3 gives {0} and {3}. The numbers are
  // positions in the whole journal, entries of other disks included.
  std::vector<std::vector<size_t>> groups(1);
  for (size_t i = 0; i < journal.size(); ++i) {
    if (journal[i].disk != disk) continue;
    if (!journal[i].barrier) {
      groups.back().push_back(i);
    } else if (!groups.back().empty()) {
      groups.emplace_back();
    }
  }
  // Drops the group left open by a final barrier; with no writes at all the result is empty.
  if (groups.back().empty()) groups.pop_back();
  return groups;
}

// Works on a copy, so one starting disk can serve many simulated power cuts. Each index must name
// a write to this same disk: neither the disk nor the barrier flag is checked here.
FakeDisk ApplyWrites(const FakeDisk& before, const std::vector<JournalEntry>& journal,
                     const std::vector<size_t>& landed) {
  FakeDisk after = before;
  std::vector<size_t> inOrder = landed;
  // Ascending indices restore journal order, so when two landed writes hit the same sector the
  // later one wins, whatever order the caller listed them in.
  std::sort(inOrder.begin(), inOrder.end());
  for (size_t i : inOrder) after.sectors[journal.at(i).lba] = journal[i].data;
  return after;
}

bool FakePlatform::VerifySectors(const DiskRegisters& at, uint8_t count) {
  FakeDisk* d = DiskFor(at.dl);
  Chs chs = ChsOf(at);
  // The run must end on its own track: with 17 sectors, a count of 17 passes from sector 1 but
  // fails from sector 2, where it would end at 18.
  bool ok = d != nullptr && count >= 1 && d->Contains(chs) &&
            chs.sector + count - 1 <= d->sectorsPerTrack;
  if (ok) {
    // Faults are keyed by sector 1 of the track, so a verify starting at another sector of that
    // track meets the same fault.
    Chs track{chs.cylinder, chs.head, 1};
    auto it = d->failVerifies.find(track);
    if (it != d->failVerifies.end() && it->second != 0) {
      // A positive count is used up one failure at a time: 2 fails twice and the third attempt
      // passes. A negative count is never lowered, so it keeps failing.
      if (it->second > 0) --it->second;
      ok = false;
    }
  }
  diskCalls.push_back({'V', at, count, ok});
  return ok;
}

// --- Video -------------------------------------------------------------------

VideoModeInfo FakePlatform::GetVideoMode() {
  return VideoModeInfo{videoMode, 80, videoPage};
}

// Clears to attribute 07h rather than initialAttribute and homes the cursor. The selected page
// stays as it was.
void FakePlatform::SetVideoMode(uint8_t mode) {
  videoMode = mode;
  modesSet.push_back(mode);
  for (auto& row : grid)
    for (auto& cell : row) cell = Cell{' ', 0x07};
  cursorRow = cursorColumn = 0;
}

void FakePlatform::SelectPage(uint8_t page) { videoPage = page; }

void FakePlatform::SetCursor(uint8_t page, uint8_t row, uint8_t column) {
  // The grid models page 0 alone, so cursor moves on other pages are dropped. Positions are stored
  // unchecked; the calls that use them do the bounds test.
  if (page != 0) return;
  cursorRow = row;
  cursorColumn = column;
}

uint16_t FakePlatform::ReadCharAndAttribute(uint8_t) {
  if (cursorRow >= 25 || cursorColumn >= 80) return 0;
  const Cell& c = grid[cursorRow][cursorColumn];
  // The attribute goes in the high byte: 'A' in attribute 07h reads as 0741h.
  return static_cast<uint16_t>((c.attribute << 8) | c.character);
}

void FakePlatform::WriteCharAndAttribute(uint8_t page, uint8_t character, uint8_t attribute,
                                         uint16_t count) {
  if (page != 0) return;
  // Local copies keep the cursor where it was, however many cells are written. The run wraps at
  // column 80 and stops below row 24: from row 24, column 78, a count of 5 fills two cells.
  int row = cursorRow, column = cursorColumn;
  for (uint16_t i = 0; i < count && row < 25; ++i) {
    if (column < 80) grid[row][column] = Cell{character, attribute};
    if (++column >= 80) {
      column = 0;
      ++row;
    }
  }
}

void FakePlatform::ScrollUp(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                            uint8_t bottom, uint8_t right) {
  // Clamping keeps the loops inside the grid when a caller names a window larger than the screen.
  bottom = std::min<uint8_t>(bottom, 24);
  right = std::min<uint8_t>(right, 79);
  if (top > bottom || left > right) return;
  const int height = bottom - top + 1;
  // Zero lines, or at least as many as the window is high, blanks the window instead of moving it.
  if (lines == 0 || lines >= height) {
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) grid[r][c] = Cell{' ', attribute};
    return;
  }
  // Going from top to bottom reads each source row before it is overwritten. For rows 5 to 10
  // scrolled by 2, rows 5 to 8 take 7 to 10, and rows 9 and 10 become blank.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      grid[r][c] = (r + lines <= bottom) ? grid[r + lines][c] : Cell{' ', attribute};
}

void FakePlatform::SoundTone(uint16_t divisor, uint16_t duration) {
  tones.emplace_back(divisor, duration);
}

// --- Keyboard ----------------------------------------------------------------

uint8_t FakePlatform::NextKey() {
  // An empty queue ends the run instead of waiting, so a script that is too short cannot hang a
  // test.
  if (keys.empty()) throw FakeExit{FakeExit::Kind::kKeysExhausted, 3};
  const uint8_t k = keys.front();
  keys.pop_front();
  ++keysRead;
  // A 0 opens an extended key only if it is not itself a scan code. For the bytes 0, 0 the first
  // sets the flag and the second clears it.
  scanCodePending_ = k == 0 && !scanCodePending_;
  return k;
}

uint8_t FakePlatform::FlushAndReadKey() {
  ++flushes;
  // An extended key's scan code still waiting is part of the type-ahead,
  // and goes with it; the keys a script types later are not.
  if (scanCodePending_ && !keys.empty()) keys.pop_front();
  // The next byte is then read as the start of a key, so a 0 there opens a new extended key.
  scanCodePending_ = false;
  return NextKey();
}

uint8_t FakePlatform::ReadKeyNoEcho() { return NextKey(); }
uint8_t FakePlatform::ConsoleInputNoEcho() { return NextKey(); }

// --- Country -----------------------------------------------------------------

bool FakePlatform::GetCountryInfo(CountryInfo* out) {
  if (countryFails) return false;
  // Only these two fields are filled in; the rest of the block keeps the caller's values.
  out->dateFormat = dateFormat;
  out->thousandsSeparator = thousandsSeparator;
  return true;
}

bool FakePlatform::GetLeadByteTable(std::vector<LeadByteRange>* out) {
  *out = leadBytes;
  return true;
}

bool FakePlatform::GetUpperCaseTable(uint8_t, std::vector<uint8_t>* out) {
  if (upperCaseTableFails) return false;
  *out = UpperCaseTable437();
  return true;
}

uint8_t FakePlatform::UpperCaseChar(uint8_t character) { return UpperCase437(character); }

// Case does not matter: 'y' and 'Y' give 1, 'n' and 'N' give 0, and anything else gives 2. The
// call itself succeeds in every case.
bool FakePlatform::YesNoTest(uint8_t character, uint8_t* answer) {
  const uint8_t c = UpperCase437(character);
  *answer = c == 'Y' ? 1 : c == 'N' ? 0 : 2;
  return true;
}

// --- Drives ------------------------------------------------------------------

bool FakePlatform::GetMediaId(uint8_t driveNumber, MediaIdBlock* block) {
  // Drive numbers start at 1 for A, so 3 + 40h finds 'C'. The map must therefore be keyed by
  // capital letters.
  auto it = drives.find(static_cast<char>(driveNumber + 0x40));
  if (it == drives.end() || !it->second.hasMediaId) return false;
  std::string type = it->second.fileSystemType;
  // The field is exactly eight bytes with no terminator: "FAT12" gains three blanks, and a longer
  // name is cut.
  type.resize(8, ' ');
  std::memcpy(block->fileSystemType, type.data(), 8);
  return true;
}

bool FakePlatform::GetAccessFlag(uint8_t driveNumber, AccessFlagBlock* block) {
  auto it = drives.find(static_cast<char>(driveNumber + 0x40));
  if (it == drives.end()) return false;
  // An inaccessible drive still answers successfully, with flag 0; the call fails only for a drive
  // not in the map.
  block->accessFlag = it->second.accessible ? 1 : 0;
  return true;
}

bool FakePlatform::IsBlockDeviceRemote(uint8_t driveNumber, uint16_t* dx) {
  auto it = drives.find(static_cast<char>(driveNumber + 0x40));
  if (it == drives.end()) return false;
  *dx = it->second.remote ? 0x1000 : 0;
  return true;
}

bool FakePlatform::FindFirst(const std::string& path, uint8_t attribute, std::string* name) {
  // Only a volume label search (attribute 08h) is answered, and only the first character of the
  // path is used, so its case must match the key in drives.
  if (path.empty() || attribute != 0x08) return false;
  auto it = drives.find(path[0]);
  if (it == drives.end() || it->second.volumeName.empty()) return false;
  *name = it->second.volumeName;
  return true;
}

bool FakePlatform::DiskReadFailed(uint8_t drive) { return dosReadFailures.count(drive) != 0; }

// --- Console -----------------------------------------------------------------

bool FakePlatform::WriteHandle(uint16_t handle, const uint8_t* data, uint16_t size,
                               uint16_t* written) {
  if (handle == 1 && failStdoutWrites) {
    // The code stays set until something else changes it; GetExtendedError does not clear it.
    extendedError = 0x1D;  // write fault
    *written = 0;
    return false;
  }
  // A short write still returns true, so the caller must compare `written`: 10 bytes with
  // shortWriteBy 3 stores and reports 7. A size not above shortWriteBy gives 0 rather than
  // wrapping.
  const uint16_t n = size > shortWriteBy ? size - shortWriteBy : 0;
  std::string text(reinterpret_cast<const char*>(data), n);
  if (handle == 1) stdoutText += text;
  else if (handle == 2) stderrText += text;
  *written = n;
  return true;
}

void FakePlatform::WriteCharacter(uint8_t character) {
  consoleText.push_back(static_cast<char>(character));
}

uint16_t FakePlatform::GetExtendedError() { return extendedError; }

bool FakePlatform::GetDeviceInformation(uint16_t handle, uint16_t* info) {
  // Handles that were never set share one default word; after SetDeviceInformation the stored
  // value is returned.
  auto it = deviceInfo_.find(handle);
  *info = it == deviceInfo_.end() ? 0x80D3 : it->second;
  return true;
}

bool FakePlatform::SetDeviceInformation(uint16_t handle, uint16_t info) {
  deviceInfo_[handle] = info;
  return true;
}

// --- System ------------------------------------------------------------------

DosVersion FakePlatform::GetVersion() { return version; }
std::string FakePlatform::GetCommandTail() { return commandTail; }
void FakePlatform::IgnoreCtrlBreak() { ctrlBreakIgnored = true; }
uint32_t FakePlatform::GetInterruptVector(uint8_t number) {
  return number == 0x15 ? interrupt15Vector : 0;
}
uint8_t FakePlatform::GetBootDriveNumber() { return bootDrive; }
void FakePlatform::QueryNetwork(uint8_t* al, uint8_t* bl) {
  *al = networkAl;
  *bl = networkBl;
}

const DosMessageTable* FakePlatform::GetDosMessageTable(uint8_t dl) {
  // Tables supplied by the test come first, so an entry for 02h replaces the built-in one and is
  // returned even when provideParseErrorTable is false. The caller gets a pointer into this
  // object, not a copy.
  auto it = extraMessageTables.find(dl);
  if (it != extraMessageTables.end()) return &it->second;
  if (dl == 0x02 && provideParseErrorTable) return &parseErrorTable_;
  return nullptr;
}

bool FakePlatform::HasMessageFetchRoutine() { return false; }
bool FakePlatform::FetchDosMessage(uint16_t, std::string*) { return false; }
bool FakePlatform::HasCriticalErrorHandler() { return false; }
bool FakePlatform::GetCriticalErrorText(uint16_t, std::string*) { return false; }

// Terminate and Exit carry the same code but different kinds, so a test can tell which way the
// program ended.
void FakePlatform::Terminate(uint8_t code) { throw FakeExit{FakeExit::Kind::kTerminate, code}; }
void FakePlatform::Exit(uint8_t code) { throw FakeExit{FakeExit::Kind::kExit, code}; }

// Pokes are logged in call order and change no other state.
void FakePlatform::PokeBiosDataWord(uint16_t offset, uint16_t value) {
  biosDataWords.emplace_back(offset, value);
}
void FakePlatform::PokeBiosDataByte(uint16_t offset, uint8_t value) {
  biosDataBytes.emplace_back(offset, value);
}
void FakePlatform::KeyboardIntercept(uint16_t ax) { keyboardIntercepts.push_back(ax); }
void FakePlatform::JumpToReset() { throw FakeExit{FakeExit::Kind::kReset, 0}; }

void FakePlatform::SetPresentation(Presentation p) { presentation = p; }
std::string FakePlatform::ForeignContents(uint8_t drive) {
  const size_t index = static_cast<size_t>(drive) - 0x80;
  // For a drive below 80h the index above has wrapped, so the drive number is tested before the
  // index is used.
  if (drive < 0x80 || index >= disks.size()) return "";
  return disks[index].foreignContents;
}

void FakePlatform::RefuseChange(uint8_t disk, const char* reason) {
  // The reason is copied into a string, so the caller's text need not outlive the call.
  refusals.push_back({disk, reason});
}

}  // namespace quelm
