/*
 * Renders rows of the screen grid as text and appends whole screens to a log file. ScreenLog::Open
 * must succeed before Append has any effect; Append builds a screen's header and rows as one
 * string and hands it to WriteAll. The first write error is kept in error_, from which Problem
 * later makes its sentence.
 */
#include "host/terminal/screen_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/terminal/cp437.h"

namespace quelm {
namespace {

bool IsBlank(uint8_t character) { return character == ' ' || character == 0; }

// False, with errno set, when the text could not all be written.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted before anything was written: the same remainder is tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so one is supplied for the caller to report.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string RowText(const ScreenGrid& grid, int row) {
  std::string text;
  for (int c = 0; c < kScreenColumns; ++c) text += Cp437Glyph(CellAt(grid, row, c).character);
  return text;
}

std::string TrimmedRowText(const ScreenGrid& grid, int row) {
  // One past the last cell that is not blank; it reaches 0 on a blank row, which gives an empty
  // string.
  int end = kScreenColumns;
  while (end > 0 && IsBlank(CellAt(grid, row, end - 1).character)) --end;
  std::string text;
  for (int c = 0; c < end; ++c) text += Cp437Glyph(CellAt(grid, row, c).character);
  return text;
}

bool IsBlankRow(const ScreenGrid& grid, int row) {
  for (int c = 0; c < kScreenColumns; ++c)
    if (!IsBlank(CellAt(grid, row, c).character)) return false;
  return true;
}

ScreenLog::~ScreenLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScreenLog::Open(const std::string& path, std::string* error) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    *error = "cannot create the screen log " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ScreenLog::Append(const ScreenGrid& grid, int cursorRow, int cursorColumn) {
  if (fd_ < 0) return;
  // The number goes up even if the write then fails, so a lost screen leaves a gap in the
  // numbering.
  std::string text = "--- screen " + std::to_string(++screens_) + ", cursor " +
                     std::to_string(cursorRow) + "," + std::to_string(cursorColumn) + " ---\n";
  for (int r = 0; r < kScreenRows; ++r) text += RowText(grid, r) + "\n";
  // A full disk loses the log, never the run; the end of the run says so.
  if (!WriteAll(fd_, text) && error_ == 0) error_ = errno;
}

std::string ScreenLog::Problem() const {
  if (error_ == 0) return "";
  return "the screen log \"" + path_ + "\" could not be written: " + std::strerror(error_) + ".";
}

}  // namespace quelm
