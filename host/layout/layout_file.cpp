/*
 * Reads the layout format into steps and writes steps back as text. ReadLayoutText fetches the
 * bytes, and ParseLayout feeds them line by line to a Parser, which carries the current disk from
 * a "disk" line to the steps below it. The first bad line ends the parse with its number and
 * reason. Only the form, number ranges and order of lines are judged here; whether a step fits its
 * disk is left to the code that applies it. LayoutStepText is the way back, in words the parser
 * accepts.
 */
#include "host/layout/layout_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quelm {

namespace {

// A layout is a few lines; anything much larger is not one.
constexpr size_t kMaxLayoutBytes = 1 << 20;
constexpr int kMaxDiskNumber = 8;
// The highest number that fits the 10-bit cylinder field of a partition table entry.
constexpr uint32_t kMaxCylinder = 1023;
// Nine digits reach at most 999999999, which fits 32 bits; ten could overflow the sum in Digits.
constexpr size_t kMaxDigits = 9;

const char kSizeForms[] = "Mbytes (200), a percent (30%), cylinders (150cyl) or max";

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string Lower(std::string word) {
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return word;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    // The carriage return counts as a blank, so files with CR LF line ends parse like the others.
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Takes digits alone, with no sign or blanks, and leaves `value` unset on failure.
bool Digits(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *value = v;
  return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  // The length is compared first, because the subtraction would wrap around for a text shorter
  // than the tail.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The ending picks the unit and the rest must be digits: "150cyl" gives 150 cylinders, "30%" gives
// 30 percent. A bare "cyl" fails on its empty number, and "200mb" fails because it is tried as
// plain Mbytes.
bool ParseSize(const std::string& word, LayoutSize* size) {
  const std::string w = Lower(word);
  if (w == "max") {
    *size = LayoutSize{LayoutSizeUnit::kMax, 0};
    return true;
  }
  if (EndsWith(w, "%")) {
    size->unit = LayoutSizeUnit::kPercent;
    return Digits(w.substr(0, w.size() - 1), &size->value);
  }
  if (EndsWith(w, "cyl")) {
    size->unit = LayoutSizeUnit::kCylinders;
    return Digits(w.substr(0, w.size() - 3), &size->value);
  }
  size->unit = LayoutSizeUnit::kMbytes;
  return Digits(w, &size->value);
}

// State kept from line to line of one parse. ParseLayout advances `line` before it calls Line, so
// that errors and steps carry the right number.
struct Parser {
  Layout* layout;
  LayoutError* error;
  int line = 0;
  bool haveDisk = false;
  // Cleared by DiskLine and set by StepLine; this is how ClearLine notices that it comes too late.
  bool stepsSinceDisk = false;
  uint8_t disk = 0;

  // Returns false so that a caller can record the error and leave in one statement.
  bool Fail(const std::string& reason) {
    error->line = line;
    error->reason = reason;
    return false;
  }

  bool DiskLine(const std::vector<std::string>& words) {
    uint32_t n = 0;
    if (words.size() != 2 || !Digits(words[1], &n) || n < 1 || n > kMaxDiskNumber)
      return Fail("\"disk\" needs one disk number, 1 to 8.");
    // A disk may be named once, so its steps stand in one block and its "clear" cannot follow
    // steps given further up.
    for (const LayoutDiskLine& d : layout->disks)
      if (d.disk == n - 1)
        return Fail("disk " + std::to_string(n) + " is already given on line " +
                    std::to_string(d.line) + ".");
    disk = static_cast<uint8_t>(n - 1);
    haveDisk = true;
    stepsSinceDisk = false;
    // The current disk is thus the last element, which ClearLine relies on when it takes
    // disks.back().
    layout->disks.push_back({line, disk});
    return true;
  }

  // Reads one option at words[*i]. For "at" and "slot" it also moves *i onto the value, and the
  // caller's loop then steps past it: in "primary 200 at 5 active", *i goes from 2 to 3 and the
  // loop goes on at 4.
  bool Option(const std::vector<std::string>& words, size_t* i, LayoutStep* step) {
    const std::string w = Lower(words[*i]);
    const bool partition = step->kind != LayoutStepKind::kLogical;
    if (w == "active") {
      if (step->kind != LayoutStepKind::kPrimary)
        return Fail("only a primary partition can be made active.");
      if (step->active) return Fail("\"active\" is given twice.");
      step->active = true;
      return true;
    }
    if (w == "at" || w == "slot") {
      uint32_t n = 0;
      const bool hasValue = *i + 1 < words.size() && Digits(words[*i + 1], &n);
      if (w == "at") {
        if (step->atGiven) return Fail("\"at\" is given twice.");
        if (!hasValue || n > kMaxCylinder)
          return Fail("\"at\" needs the number of the first cylinder, 0 to 1023.");
        step->atGiven = true;
        step->atCylinder = static_cast<uint16_t>(n);
      } else {
        if (!partition) return Fail("a logical drive has no table slot: \"slot\" is for partitions.");
        // kAnySlot doubles as the mark for "not given yet"; the stored values 0 to 3 cannot be
        // mistaken for it.
        if (step->slot != kAnySlot) return Fail("\"slot\" is given twice.");
        if (!hasValue || n < 1 || n > 4) return Fail("\"slot\" needs a table slot, 1 to 4.");
        step->slot = static_cast<uint8_t>(n - 1);
      }
      ++*i;
      return true;
    }
    return Fail("\"" + words[*i] + "\" is not understood here; after the size a line may say " +
                (step->kind == LayoutStepKind::kPrimary ? "active, at CYLINDER and slot N."
                 : partition                            ? "at CYLINDER and slot N."
                                                        : "at CYLINDER."));
  }

  // "clear" empties the disk before its steps; it must come before them,
  // so that a layout says at its top what it throws away.
  bool ClearLine(const std::vector<std::string>& words) {
    // haveDisk also guarantees that disks.back() below has an element to return.
    if (!haveDisk || stepsSinceDisk)
      return Fail("\"clear\" goes right after its \"disk N\" line, before the steps.");
    if (words.size() != 1) return Fail("\"clear\" takes nothing after it.");
    LayoutDiskLine& d = layout->disks.back();
    if (d.clearLine != 0)
      return Fail("\"clear\" is already given on line " + std::to_string(d.clearLine) + ".");
    d.clearLine = line;
    return true;
  }

  bool StepLine(const std::vector<std::string>& words, LayoutStepKind kind) {
    if (!haveDisk) return Fail("\"" + words[0] + "\" comes before any \"disk N\" line.");
    stepsSinceDisk = true;
    LayoutStep step;
    step.line = line;
    step.disk = disk;
    step.kind = kind;
    if (words.size() < 2) return Fail("\"" + Lower(words[0]) + "\" needs a size: " + kSizeForms + ".");
    if (!ParseSize(words[1], &step.size))
      return Fail("\"" + words[1] + "\" is not a size: give " + kSizeForms + ".");
    for (size_t i = 2; i < words.size(); ++i)
      if (!Option(words, &i, &step)) return false;
    // Reached only when the size and the options were all understood, so no half-read step enters
    // the layout.
    layout->steps.push_back(step);
    return true;
  }

  bool Line(const std::string& raw) {
    // The comment is cut off first, so a NUL byte is refused only in the part that counts. Without
    // a "#", find gives npos and the whole line is kept.
    std::string text = raw.substr(0, raw.find('#'));
    if (text.find('\0') != std::string::npos) return Fail("the line holds a NUL byte.");
    const std::vector<std::string> words = Words(text);
    if (words.empty()) return true;
    const std::string first = Lower(words[0]);
    if (first == "disk") return DiskLine(words);
    if (first == "clear") return ClearLine(words);
    if (first == "primary") return StepLine(words, LayoutStepKind::kPrimary);
    if (first == "extended") return StepLine(words, LayoutStepKind::kExtended);
    if (first == "logical") return StepLine(words, LayoutStepKind::kLogical);
    return Fail("\"" + words[0] +
                "\" is not a step: a line is disk N, clear, primary SIZE, extended SIZE or "
                "logical SIZE.");
  }
};

// The reverse of ParseSize; Mbytes have no suffix and leave the switch for the plain number.
std::string SizeText(const LayoutSize& size) {
  switch (size.unit) {
    case LayoutSizeUnit::kMax: return "max";
    case LayoutSizeUnit::kPercent: return std::to_string(size.value) + "%";
    case LayoutSizeUnit::kCylinders: return std::to_string(size.value) + "cyl";
    case LayoutSizeUnit::kMbytes: break;
  }
  return std::to_string(size.value);
}

}  // namespace

bool ParseLayout(const std::string& text, Layout* layout, LayoutError* error) {
  *layout = Layout();
  Parser parser{layout, error};
  size_t at = 0;
  // Unlike a test with "<=", this gives no extra empty line after a final newline. Empty text runs
  // no line at all and ends in the "names no disk" error.
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    ++parser.line;
    if (!parser.Line(text.substr(at, end - at))) return false;
    at = end + 1;
  }
  if (layout->disks.empty()) {
    error->line = 0;
    error->reason = "the layout names no disk: it needs a \"disk N\" line and the steps for it.";
    return false;
  }
  return true;
}

bool ReadLayoutText(const std::string& path, std::string* text, std::string* error) {
  const bool standardInput = path == "-";
  // Standard input is descriptor 0 and belongs to the process, so the exits below close only a
  // file opened here.
  const int fd = standardInput ? 0 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "layout " + LayoutSourceName(path) + " cannot be read: " + std::strerror(errno) + ".";
    return false;
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has transferred nothing and is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = "layout " + LayoutSourceName(path) + " cannot be read: " + std::strerror(errno) + ".";
      // Closed after the message is built, because close may change errno.
      if (!standardInput) close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
    // Checked after each chunk, so endless input stops at no more than one buffer past the limit.
    if (text->size() > kMaxLayoutBytes) {
      *error = "layout " + LayoutSourceName(path) + " is larger than 1 Mbyte: it is not a layout.";
      if (!standardInput) close(fd);
      return false;
    }
  }
  if (!standardInput) close(fd);
  return true;
}

std::string LayoutSourceName(const std::string& path) {
  return path == "-" ? "standard input" : path;
}

std::string LayoutStepText(const LayoutStep& step) {
  // Indexed by the value of LayoutStepKind, so the names must stay in the order of that enum.
  static const char* const kKinds[] = {"primary", "extended", "logical"};
  std::string line = kKinds[static_cast<int>(step.kind)];
  line += " " + SizeText(step.size);
  if (step.active) line += " active";
  if (step.atGiven) line += " at " + std::to_string(step.atCylinder);
  // Back to the 1-based number of the format. A primary step of 150 cylinders, active, at cylinder
  // 0 and slot index 1 reads "primary 150cyl active at 0 slot 2".
  if (step.slot != kAnySlot) line += " slot " + std::to_string(step.slot + 1);
  return line;
}

}  // namespace quelm
