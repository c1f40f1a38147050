#include "host/terminal/host_colour_terminfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace quelm {
namespace {

constexpr int kLegacyMagic = 0432;
constexpr size_t kLegacyMaxSize = 4096;  // what readers of the format accept
constexpr int kAbsent = -1;
constexpr const char* kEntryName = "quelm-colour";

void PutShort(std::string* out, int value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

int IndexOf(const char* const* names, const char* name) {
  for (int i = 0; names[i] != nullptr; ++i) {
    if (std::strcmp(names[i], name) == 0) return i;
  }
  return -1;
}

// The loaded description's standard capabilities, in the lists' order.
struct Capabilities {
  std::vector<char> flags;
  std::vector<int> numbers;
  std::vector<std::optional<std::string>> strings;
};

Capabilities ReadCapabilities() {
  Capabilities c;
  for (int i = 0; boolnames[i] != nullptr; ++i) c.flags.push_back(tigetflag(boolnames[i]) > 0);
  for (int i = 0; numnames[i] != nullptr; ++i) {
    const int n = tigetnum(numnames[i]);
    c.numbers.push_back(n < 0 ? kAbsent : (n > 0x7FFF ? 0x7FFF : n));
  }
  for (int i = 0; strnames[i] != nullptr; ++i) {
    const char* s = tigetstr(strnames[i]);
    const bool present = s != nullptr && s != reinterpret_cast<char*>(-1);
    c.strings.push_back(present ? std::optional<std::string>(s) : std::nullopt);
  }
  return c;
}

bool AddAnsiColours(Capabilities* c) {
  const int colours = IndexOf(numnames, "colors"), pairs = IndexOf(numnames, "pairs");
  const int foreground = IndexOf(strnames, "setaf"), background = IndexOf(strnames, "setab");
  const int reset = IndexOf(strnames, "op");
  if (colours < 0 || pairs < 0 || foreground < 0 || background < 0 || reset < 0) return false;
  c->numbers[colours] = 8;
  c->numbers[pairs] = 64;
  c->strings[foreground] = "\x1b[3%p1%dm";
  c->strings[background] = "\x1b[4%p1%dm";
  c->strings[reset] = "\x1b[39;49m";
  return true;
}

// Legacy layout: six little-endian shorts (magic, sizes of the names, flag,
// number and string sections, string table size), the names, the flags, a
// pad byte to an even offset, the numbers, the string offsets, the table.
std::string Compile(const std::string& names, Capabilities c) {
  while (!c.strings.empty() && !c.strings.back()) c.strings.pop_back();
  std::string table;
  std::vector<int> offsets;
  for (const auto& s : c.strings) {
    offsets.push_back(s ? static_cast<int>(table.size()) : kAbsent);
    if (s) table += *s + '\0';
  }
  if (table.size() > 0x7FFF) return {};
  std::string out;
  for (const int v : {kLegacyMagic, static_cast<int>(names.size() + 1),
                      static_cast<int>(c.flags.size()), static_cast<int>(c.numbers.size()),
                      static_cast<int>(offsets.size()), static_cast<int>(table.size())}) {
    PutShort(&out, v);
  }
  out += names + '\0';
  out.append(c.flags.begin(), c.flags.end());
  if (out.size() % 2 != 0) out.push_back('\0');
  for (const int n : c.numbers) PutShort(&out, n);
  for (const int o : offsets) PutShort(&out, o);
  out += table;
  return out.size() <= kLegacyMaxSize ? out : std::string();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

// A private directory holding `entry` under both layouts that terminfo
// readers use: the first letter and its hexadecimal code.
class EntryDirectory {
 public:
  ~EntryDirectory() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::remove(it->c_str());
  }
  bool Make(const std::string& name, const std::string& entry) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") +
                          "/quelm-terminfo-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    made_.push_back(path_);
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    for (const std::string& leaf : {std::string(1, name[0]), std::string(hex)}) {
      const std::string dir = path_ + "/" + leaf;
      if (::mkdir(dir.c_str(), 0700) != 0) return false;
      made_.push_back(dir);
      if (!WriteFile(dir + "/" + name, entry)) return false;
      made_.push_back(dir + "/" + name);
    }
    return true;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> made_;  // in the order made, removed in reverse
};

}  // namespace

std::string CompiledColourEntry(const std::string& name) {
  if (cur_term == nullptr) return {};
  Capabilities c = ReadCapabilities();
  if (!AddAnsiColours(&c)) return {};
  const char* type = std::getenv("TERM");
  return Compile(name + "|" + (type != nullptr ? type : "terminal") + " with ANSI colours", c);
}

SCREEN* NewTermWithColours(FILE* out, FILE* in) {
  int status = 0;
  if (setupterm(nullptr, fileno(out), &status) != OK) return newterm(nullptr, out, in);
  const bool hasColours = tigetnum("colors") > 0;
  const std::string entry = hasColours ? std::string() : CompiledColourEntry(kEntryName);
  del_curterm(cur_term);
  EntryDirectory directory;
  if (entry.empty() || !directory.Make(kEntryName, entry)) return newterm(nullptr, out, in);
  // TERMINFO is searched first; it is set only while newterm reads the entry.
  const char* previous = std::getenv("TERMINFO");
  const std::optional<std::string> saved =
      previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
  setenv("TERMINFO", directory.path().c_str(), 1);
  SCREEN* screen = newterm(kEntryName, out, in);
  if (saved) setenv("TERMINFO", saved->c_str(), 1);
  else unsetenv("TERMINFO");
  return screen != nullptr ? screen : newterm(nullptr, out, in);
}

}  // namespace quelm
