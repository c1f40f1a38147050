/*
 * Turns the command line into a HostOptions, or into one refusal with the usage exit code.
 * ParseHostOptions separates host options from program arguments; each option is looked up in
 * kHostOptions, whose row says whether it takes a value and whether it sets a flag, a path or goes
 * to a parser. The names given collect in a GivenSet, to which AddFacts adds what the program
 * arguments and disks say, and only then does CheckConflicts go through its table. HostUsageText
 * prints the same rows as help. Everything is decided from the text alone; no disk is opened.
 */
#include "host/cli/host_options.h"

#include <cctype>
#include <initializer_list>
#include <map>
#include <string_view>

#include "host/base/bios_geometry.h"

namespace quelm {

namespace {

// Returns false in every case, so a parser can refuse and leave in one statement.
bool Fail(const std::string& message, HostError* error) {
  error->exitCode = kExitUsage;
  error->message = message;
  return false;
}

// compare takes no more than the prefix's length from the text, so a text shorter than the prefix
// is simply unequal.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  // Starts with one empty part and opens another at every separator, so empty fields are kept:
  // "615//17" gives three parts, the middle one empty. ParseGeometry counts on this, as its test
  // for exactly three parts also catches a trailing slash.
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// A decimal number in [low, high]; no sign, no blanks.
bool ParseNumber(const std::string& text, unsigned low, unsigned high, unsigned* value) {
  // Nine digits keep the value below 10^9, which a 32-bit unsigned holds, so the loop cannot
  // overflow. Leading zeros count toward the nine.
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (char c : text) {
    // The cast is needed where char is signed: a byte above 7Fh would become negative, for which
    // isdigit is not defined.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

// C/H/S with C 1-1024, H 1-255, S 1-63; `name` is what the message calls it
// ("chs=615/4/17", "--retarget=615/4/17").
bool ParseGeometry(const std::string& name, const std::string& text, DiskGeometry* geometry,
                   HostError* error) {
  const std::vector<std::string> parts = Split(text, '/');
  unsigned c = 0, h = 0, s = 0;
  // The count comes first: only with exactly three parts may parts[0] to parts[2] be read. The
  // ranges also make the narrowing casts below lossless.
  if (parts.size() != 3 || !ParseNumber(parts[0], 1, 1024, &c) ||
      !ParseNumber(parts[1], 1, 255, &h) || !ParseNumber(parts[2], 1, 63, &s)) {
    // The hint about chs=ata is added only for a name that starts with chs=, because --retarget
    // shares this function and has no such form.
    return Fail(name +
                    " is not a geometry: give cylinders/heads/sectors with cylinders 1-1024, "
                    "heads 1-255 and sectors 1-63" +
                    (StartsWith(name, "chs=") ? " (or chs=ata for the device's own)." : "."),
                error);
  }
  // Written only after all three numbers have passed, so a refusal leaves the geometry as it was.
  geometry->cylinders = static_cast<uint16_t>(c);
  geometry->heads = static_cast<uint16_t>(h);
  geometry->sectorsPerTrack = static_cast<uint8_t>(s);
  return true;
}

bool ParseChs(const std::string& text, DiskGeometry* geometry, HostError* error) {
  // The caller has cut off "chs="; it goes back on for the message.
  return ParseGeometry("chs=" + text, text, geometry, error);
}

bool IsDiskSuboption(const std::string& part) {
  // "create" must stand alone or be followed by '=', so a path part such as "created.img" stays in
  // the path. chs= and size= match on the prefix alone: a bad value after them is refused later,
  // not taken as path.
  return StartsWith(part, "chs=") || StartsWith(part, "size=") || part == "create" ||
         StartsWith(part, "create=");
}

// SIZE is a whole number of mebibytes (M, 2^20 bytes: the program's Mbyte)
// or gibibytes (G, 2^30 bytes), e.g. 504M or 2G. The geometry is the one a
// BIOS gives a disk of that many sectors, whole cylinders only: a size that
// is not a whole number of cylinders is rounded down.
bool ParseSize(const std::string& text, DiskGeometry* geometry, HostError* error) {
  const std::string bad = "size=" + text +
                          " is not a size: give a whole number of mebibytes or gibibytes, as "
                          "504M or 2G (M is 2^20 bytes, G 2^30).";
  // One digit and a unit are the least a size can have. The test also keeps text.back() from being
  // called on an empty text.
  if (text.size() < 2) return Fail(bad, error);
  // The unit may be written in either case: 504m is 504M.
  const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
  unsigned count = 0;
  // With at most 999999 units, even gibibytes stay below 2^50 bytes, so the shift below fits in 64
  // bits.
  if ((unit != 'M' && unit != 'G') ||
      !ParseNumber(text.substr(0, text.size() - 1), 1, 999999, &count))
    return Fail(bad, error);
  // 504M is 1032192 sectors, exactly what 1024/16/63 holds. 505M is more than that, so it gets 32
  // heads and 513 cylinders, and its last 32 sectors are left out.
  const uint64_t bytes = static_cast<uint64_t>(count) << (unit == 'M' ? 20 : 30);
  // Asking for the largest 64-bit sector count yields the upper limit itself: 1024/255/63, or
  // 8422686720 bytes. So 8032M passes and 8G is refused.
  const DiskGeometry largest = BiosGeometryOfSize(~uint64_t{0});
  const uint64_t largestBytes =
      static_cast<uint64_t>(largest.cylinders) * largest.heads * largest.sectorsPerTrack * 512;
  if (bytes > largestBytes)
    return Fail("size=" + text + " is more than a BIOS reaches: at most " +
                    std::to_string(largestBytes >> 20) + "M (" + std::to_string(largest.cylinders) +
                    "/" + std::to_string(largest.heads) + "/" +
                    std::to_string(largest.sectorsPerTrack) + ").",
                error);
  *geometry = BiosGeometryOfSize(bytes / 512);
  if (geometry->cylinders == 0)
    return Fail("size=" + text + " is less than one cylinder of " +
                    std::to_string(geometry->heads) + " heads and " +
                    std::to_string(geometry->sectorsPerTrack) + " sectors.",
                error);
  return true;
}

bool ParseCreateFormat(const std::string& part, CreateFormat* format, HostError* error) {
  // The whole part is compared, so "create=" with nothing after it is refused rather than taken as
  // a raw image.
  if (part == "create") {
    *format = CreateFormat::kRaw;
  } else if (part == "create=vhd") {
    *format = CreateFormat::kFixedVhd;
  } else if (part == "create=vhd-dynamic") {
    *format = CreateFormat::kDynamicVhd;
  } else {
    return Fail(part +
                    " is not a format to make: give create (a raw image), create=vhd (a fixed "
                    "VHD) or create=vhd-dynamic (a dynamic VHD).",
                error);
  }
  return true;
}

// The parts between single commas; a doubled comma stands for a comma that
// belongs to the part, as in QEMU's option syntax.
std::vector<std::string> SplitDiskValue(const std::string& text) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ',') {
      parts.back() += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == ',') {
      parts.back() += ',';
      // Steps over the second comma of the pair. Pairs are taken from the left, so three commas in
      // a row give one literal comma and then a separator.
      ++i;
    } else {
      parts.emplace_back();
    }
  }
  return parts;
}

// PATH may itself hold commas: the suboptions are the trailing parts from the
// first one that names a suboption on. A comma written twice is always part
// of the path, so any path can be named ("a,,create.img" is "a,create.img").
bool ParseDisk(const std::string& value, DiskSpec* disk, HostError* error) {
  const std::vector<std::string> parts = SplitDiskValue(value);
  // The search starts at 1 because the first part is path whatever it says: --disk=create names a
  // file called "create".
  size_t first = 1;
  while (first < parts.size() && !IsDiskSuboption(parts[first])) ++first;
  // Puts back the single commas that were split away: "a,b.img,create" gives the path "a,b.img"
  // and one suboption.
  for (size_t i = 0; i < first; ++i) disk->path += (i ? "," : "") + parts[i];
  if (disk->path.empty())
    return Fail("--disk needs a path: --disk=PATH[,chs=C/H/S][,create].", error);
  // Both geometries are kept apart until all parts are read, because chs= and size= may come in
  // either order and chs= must win.
  DiskGeometry chs;
  DiskGeometry fromSize;
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "create" || StartsWith(part, "create=")) {
      // disk->create doubles as the mark that create has been seen, so "create,create=vhd" is
      // refused as well.
      if (disk->create) return Fail("--disk=" + value + " gives create twice.", error);
      if (!ParseCreateFormat(part, &disk->createFormat, error)) return false;
      disk->create = true;
    } else if (StartsWith(part, "chs=")) {
      // chs=C/H/S and chs=ata share one place: either after the other counts as given twice.
      // Inside this loop geometryGiven still means chs= in numbers alone; size= joins it only at
      // the end.
      if (disk->geometryGiven || disk->geometryFromAta)
        return Fail("--disk=" + value + " gives chs= twice.", error);
      if (part == "chs=ata") {
        disk->geometryFromAta = true;
        continue;
      }
      if (!ParseChs(part.substr(4), &chs, error)) return false;
      disk->geometryGiven = true;
    } else if (StartsWith(part, "size=")) {
      if (disk->sizeGiven) return Fail("--disk=" + value + " gives size= twice.", error);
      if (!ParseSize(part.substr(5), &fromSize, error)) return false;
      disk->sizeGiven = true;
      disk->sizeText = part.substr(5);
    } else {
      // Reached when a part after the first suboption is none itself, as in "a.img,create,b":
      // nothing that late goes back to the path.
      return Fail("--disk=" + value + " has an unknown part \"" + part +
                      "\" (known: chs=C/H/S, chs=ata, size=SIZE and create[=vhd|vhd-dynamic]).",
                  error);
    }
  }
  // These checks wait for the end of the loop because the suboptions may come in any order.
  // chs=ata beside size= is refused, while chs= in numbers beside size= passes.
  if (disk->sizeGiven && disk->geometryFromAta)
    return Fail("--disk=" + value +
                    ": chs=ata asks a block device for its geometry, size= says how large a new "
                    "image is; give one of them.",
                error);
  if (disk->sizeGiven && !disk->create)
    return Fail(
        "--disk=" + value + ": size= says how large an image create makes; give create too.",
        error);
  // "create,chs=ata" ends here too, since chs=ata sets neither geometryGiven nor sizeGiven.
  if (disk->create && !disk->geometryGiven && !disk->sizeGiven) {
    return Fail(
        "--disk=" + value + ": create needs chs=C/H/S or size=SIZE to know the size to make.",
        error);
  }
  // chs= wins over size=.
  disk->chsGiven = disk->geometryGiven;
  if (disk->geometryGiven)
    disk->geometry = chs;
  else if (disk->sizeGiven)
    disk->geometry = fromSize;
  // From here on geometryGiven means that disk->geometry is set, by either suboption. chsGiven
  // must be copied before this line, or a disk with only size= would look as if chs= had been
  // given.
  disk->geometryGiven = disk->geometryGiven || disk->sizeGiven;
  return true;
}

bool ParseBootDrive(const std::string& value, uint8_t* number, HostError* error) {
  std::string letter = value;
  // Drops the colon, so C: is taken like C.
  if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
  // Exactly one letter must be left, so an empty value, ":" and "CD" are refused. The number
  // counts from 1: "c" gives 'C' - 'A' + 1, which is 3.
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    return Fail("--boot-drive=" + value + " is not a drive letter A to Z.", error);
  }
  *number = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(letter[0])) - 'A' + 1);
  return true;
}

// What one argument of the form NAME[=VALUE] gives its row.
struct OptionArgument {
  // The strings are references to those of the ParseHostOption call that builds this, so a parser
  // must copy what it wants to keep.
  const std::string& text;  // the whole argument, as given
  const std::string& name;
  // Tells --color from --color=: the value is empty in both, but the first means always and the
  // second is refused.
  bool hasValue;
  const std::string& value;
};

bool ParseDiskOption(const OptionArgument& a, HostOptions* options, HostError* error) {
  // Tested before the value is parsed, so a ninth disk is refused for its number even when its
  // value is bad too.
  if (options->disks.size() >= kMaxHostDisks) {
    return Fail("at most 8 fixed disks can be given; --disk=" + a.value + " is the ninth.", error);
  }
  // Parsed into a local and added only on success, so the list never holds a half-read disk.
  DiskSpec disk;
  if (!ParseDisk(a.value, &disk, error)) return false;
  options->disks.push_back(disk);
  return true;
}

bool ParseBootDriveOption(const OptionArgument& a, HostOptions* options, HostError* error) {
  return ParseBootDrive(a.value, &options->bootDriveNumber, error);
}

// --color alone means always, as for ls and grep.
bool ParseColourOption(const OptionArgument& a, HostOptions* options, HostError* error) {
  if (!a.hasValue || a.value == "always") {
    options->colour = ColourChoice::kAlways;
  } else if (a.value == "auto") {
    options->colour = ColourChoice::kAuto;
  } else if (a.value == "never") {
    options->colour = ColourChoice::kNever;
  } else {
    // Quotes the whole argument, so an empty value shows up as --color=.
    return Fail(a.text + " is not a colour choice: give auto, always or never.", error);
  }
  return true;
}

bool ParseRetargetOption(const OptionArgument& a, HostOptions* options, HostError* error) {
  // Noted for the check in ParseHostOptions that there is exactly one disk, which has to wait
  // because --disk may come after this option.
  options->retargetGiven = true;
  return ParseGeometry(a.text, a.value, &options->retarget, error);
}

bool ParseLabelOption(const OptionArgument& a, HostOptions* options, HostError*) {
  // Any text is stored, an empty one included; labelGiven is what tells --label= from no --label
  // at all. No rule for labels is applied at this point.
  options->labelGiven = true;
  options->label = a.value;
  return true;
}

// kNone refuses any '=', even with nothing after it. kRequired asks only for the '=', so an empty
// value still reaches the row's own handling. kOptional takes both forms.
enum class OptionValue : uint8_t { kNone, kRequired, kOptional };

// One host option: how it is written, what it sets, its lines in --help.
// It sets a flag, a file name (not empty) or whatever its parser makes of
// the value; each may be given once, --disk up to eight times.
struct HostOptionRow {
  // The name with its dashes and without '='. It is compared in full, so letter case counts and
  // there are no abbreviations. The given set keeps views of this text, which therefore has to
  // outlive it, as the literals of the table do.
  std::string_view name;
  OptionValue value = OptionValue::kNone;
  // Turns off the test for an option given twice. A limit is then up to the row's parser, as with
  // --disk.
  bool repeatable = false;
  // A row sets exactly one of flag, file and parse. ParseHostOption tries flag, then file, and
  // otherwise calls parse without testing it, so a row with none of them would call through a null
  // pointer.
  bool HostOptions::*flag = nullptr;
  std::string HostOptions::*file = nullptr;
  bool (*parse)(const OptionArgument&, HostOptions*, HostError*) = nullptr;
  // The refusal of the name without a value; empty: the usual pointer to
  // --help.
  std::string_view withoutValue;
  // --force is the one row without it; the help of --restore mentions it instead.
  std::string_view helpName;  // empty: not listed on its own
  std::string_view help;      // its lines, each ending in a line break
};

// In the order --help lists them.
constexpr HostOptionRow kHostOptions[] = {
    {.name = "--disk",
     .value = OptionValue::kRequired,
     .repeatable = true,
     .parse = ParseDiskOption,
     .helpName = "--disk=PATH[,chs=C/H/S][,size=SIZE][,create[=vhd|vhd-dynamic]]",
     .help = "a fixed disk: a raw image, a fixed, dynamic or differencing\n"
             "VHD, a VMDK monolithic flat descriptor or a block device;\n"
             "the first is disk 1 (BIOS drive 80h), at most 8.\n"
             "chs= sets the geometry (C 1-1024, H 1-255, S 1-63);\n"
             "chs=ata takes a block device's own (ATA IDENTIFY);\n"
             "create makes a missing image of that size: raw, or with\n"
             "=vhd a fixed and =vhd-dynamic a dynamic VHD. Instead of\n"
             "chs=, size= (504M, 2G; M is 2^20 bytes, G 2^30) gives\n"
             "create the geometry a BIOS gives that size, in whole\n"
             "cylinders; chs= wins over it.\n"
             "a comma of PATH may be written twice (a,,b for a,b)\n"},
    {.name = "--keys",
     .value = OptionValue::kRequired,
     .file = &HostOptions::keyScriptPath,
     .helpName = "--keys=FILE",
     .help = "read the keys from a key script (- for standard input)\n"
             "and run without drawing on the terminal\n"},
    {.name = "--screen-log",
     .value = OptionValue::kRequired,
     .file = &HostOptions::screenLogPath,
     .helpName = "--screen-log=FILE",
     .help = "append the screen to FILE at every key wait and at the end\n"},
    {.name = "--boot-drive",
     .value = OptionValue::kRequired,
     .parse = ParseBootDriveOption,
     .helpName = "--boot-drive=LETTER",
     .help = "the drive DOS was started from (default C)\n"},
    {.name = "--color",
     .value = OptionValue::kOptional,
     .parse = ParseColourOption,
     .helpName = "--color[=WHEN]",
     .help = "colours on the full screen: auto (the default: as the\n"
             "terminal reports, none when NO_COLOR is set), always\n"
             "(also the bare option) or never\n"},
    {.name = "--json",
     .flag = &HostOptions::json,
     .helpName = "--json",
     .help = "with /STATUS: the report as one JSON document\n"},
    {.name = "--check",
     .flag = &HostOptions::check,
     .helpName = "--check",
     .help = "say what keeps the disks from booting DOS or from being\n"
             "changed (exit 1 on an error or warning); with --json as\n"
             "JSON. Both only read the disks\n"},
    {.name = "--layout",
     .value = OptionValue::kRequired,
     .file = &HostOptions::layoutPath,
     .helpName = "--layout=FILE",
     .help = "make the partitions and logical drives a layout file\n"
             "lists (- for standard input), all or nothing; with\n"
             "/STATUS the status report follows\n"},
    {.name = "--dump-layout",
     .flag = &HostOptions::dumpLayout,
     .helpName = "--dump-layout",
     .help = "print each disk's layout in that format, sizes in\n"
             "cylinders (with /STATUS, after the report as comments)\n"},
    {.name = "--format",
     .flag = &HostOptions::format,
     .helpName = "--format",
     .help = "format every DOS partition and logical drive the run\n"
             "makes with mkfs.fat (dosfstools), as DOS lays them out\n"},
    {.name = "--label",
     .value = OptionValue::kRequired,
     .parse = ParseLabelOption,
     .helpName = "--label=TEXT",
     .help = "the volume label --format gives them (DOS rules)\n"},
    {.name = "--retarget",
     .value = OptionValue::kRequired,
     .parse = ParseRetargetOption,
     .helpName = "--retarget=C/H/S",
     .help = "move the one disk's layout to another geometry: every\n"
             "table entry's CHS values and every FAT boot sector's\n"
             "heads and sectors per track, no data moved; refused\n"
             "as a whole when a partition cannot be reached the\n"
             "DOS way there\n"},
    {.name = "--backup",
     .value = OptionValue::kRequired,
     .file = &HostOptions::backupPath,
     .withoutValue = "--backup needs a value: --backup=FILE.",
     .helpName = "--backup=FILE",
     .help = "save each sector in FILE (a new file) before a write\n"
             "changes it; quelm --restore=FILE puts them back\n"},
    {.name = "--dry-run",
     .flag = &HostOptions::dryRun,
     .helpName = "--dry-run",
     .help = "write nothing: the run sees its writes in memory; at the\n"
             "end list the sectors it would change and the tables\n"},
    {.name = "--wipe",
     .flag = &HostOptions::wipe,
     .helpName = "--wipe",
     .help = "replace what a disk holds besides a DOS table (another\n"
             "partition table, a file system on the whole disk):\n"
             "it is read as empty and its signatures are wiped when\n"
             "the run first writes to it; without --wipe such a\n"
             "disk is shown and never written\n"},
    {.name = "--restore",
     .value = OptionValue::kRequired,
     .file = &HostOptions::restorePath,
     .withoutValue = "--restore needs a value: --restore=FILE.",
     .helpName = "--restore=FILE",
     .help = "write back the sectors saved in FILE, once the disks are\n"
             "checked to be those backed up (--disk=PATH... instead\n"
             "of the paths saved; --force for a disk changed since)\n"},
    {.name = "--force", .flag = &HostOptions::force},
    {.name = "--verbose",
     .flag = &HostOptions::verbose,
     .helpName = "--verbose",
     .help = "say on standard error each disk's geometry and where it\n"
             "came from, each change made, why a switch made nothing and\n"
             "what the run changed on each disk; with --dry-run and\n"
             "--restore also list every sector\n"},
    {.name = "--help",
     .flag = &HostOptions::help,
     .helpName = "--help",
     .help = "show this text and exit\n"},
    {.name = "--version",
     .flag = &HostOptions::version,
     .helpName = "--version",
     .help = "show the version and exit\n"},
};

const HostOptionRow* FindHostOption(const std::string& name) {
  // The result points into the constant table and stays valid for the whole run; null means an
  // unknown name.
  for (const HostOptionRow& row : kHostOptions)
    if (row.name == name) return &row;
  return nullptr;
}

// What a conflict rule can name beside the options: facts of the program
// arguments and of the disks. Each stands in the given set with the words
// its refusal quotes.
constexpr std::string_view kAnyArgument = "a program argument";
// Set by a program argument that IsStatusSwitch accepts.
constexpr std::string_view kStatusArgument = "/STATUS";
// Judged argument by argument: "/STATUS /Q" sets both this and kStatusArgument.
constexpr std::string_view kOtherArgument = "a program argument other than /STATUS";
// Judged on the whole line: set when it is neither blank nor /STATUS alone. "/STATUS /STATUS"
// therefore sets this but not kOtherArgument.
constexpr std::string_view kOtherTail = "a command line other than /STATUS";
constexpr std::string_view kCreateDisk = "create";
// Wider than its text: create, size= and chs=ata on a disk set it as well.
constexpr std::string_view kDiskGeometry = "chs=";

// kNotWith: the option is refused beside any of the others; kOnlyWith: it
// is refused unless one of them is given too.
enum class ConflictRule : uint8_t { kNotWith, kOnlyWith };

// One check of options that do not go together, made in table order once
// every option is read. "{}" in the refusal stands for the words of the
// other that was found.
struct HostOptionConflict {
  // The row is passed over unless this option was given.
  std::string_view option;
  ConflictRule rule;
  // For kNotWith, the first of these that was given, in the order listed, supplies the words of
  // the refusal.
  std::initializer_list<std::string_view> others;
  // The "{}" is filled in only for kNotWith. A kOnlyWith row fails because none of the others was
  // found, so it has no words to quote and its text is used as it stands.
  std::string_view refusal;
};

// --json and --check only read: they run no screen and make no change, so
// whatever would drive or change something is refused rather than ignored.
// A restore runs no program: it takes the disks (paths only, the geometry is
// the backup's) and the other safety options, nothing that drives a run.
const HostOptionConflict kHostOptionConflicts[] = {
    {"--json",
     ConflictRule::kNotWith,
     {kOtherArgument},
     "--json only reads the disks; its only program argument is /STATUS, not {}."},
    {"--check",
     ConflictRule::kNotWith,
     {kOtherArgument},
     "--check only reads the disks; its only program argument is /STATUS, not {}."},
    {"--json",
     ConflictRule::kOnlyWith,
     {kStatusArgument, "--check"},
     "--json goes with /STATUS (the report) or --check (the findings)."},
    {"--json",
     ConflictRule::kNotWith,
     {"--keys", "--screen-log"},
     "--json draws no screen: --keys and --screen-log do not go with it."},
    {"--check",
     ConflictRule::kNotWith,
     {"--keys", "--screen-log"},
     "--check draws no screen: --keys and --screen-log do not go with it."},
    // With no disk there is nothing to report on: an empty report would
    // read as disks without problems.
    {"--json", ConflictRule::kOnlyWith, {"--disk"}, "--json needs a --disk."},
    {"--check", ConflictRule::kOnlyWith, {"--disk"}, "--check needs a --disk."},
    {"--json",
     ConflictRule::kNotWith,
     {kCreateDisk},
     "--json only reads the disks: create does not go with it (--disk={})."},
    {"--check",
     ConflictRule::kNotWith,
     {kCreateDisk},
     "--check only reads the disks: create does not go with it (--disk={})."},
    {"--force", ConflictRule::kOnlyWith, {"--restore"}, "--force goes only with --restore=FILE."},
    {"--restore",
     ConflictRule::kNotWith,
     {kAnyArgument, "--keys", "--screen-log", "--boot-drive", "--color", "--layout", "--json",
      "--check", "--dump-layout", "--format", "--label", "--wipe"},
     "--restore runs no program: it takes only --disk=PATH, --force, --dry-run, "
     "--backup=FILE and --verbose."},
    {"--restore",
     ConflictRule::kNotWith,
     {kDiskGeometry},
     "with --restore, --disk takes only a path: the geometry is the backup's."},
    {"--json",
     ConflictRule::kNotWith,
     {"--dry-run", "--backup"},
     "--json only reads the disks: --backup and --dry-run do not go with it."},
    {"--check",
     ConflictRule::kNotWith,
     {"--dry-run", "--backup"},
     "--check only reads the disks: --backup and --dry-run do not go with it."},
    {"--json",
     ConflictRule::kNotWith,
     {"--wipe"},
     "--json only reads the disks: --wipe does not go with it."},
    {"--check",
     ConflictRule::kNotWith,
     {"--wipe"},
     "--check only reads the disks: --wipe does not go with it."},
    {"--json",
     ConflictRule::kNotWith,
     {"--layout", "--dump-layout", "--format", "--label"},
     "--json only reads the disks: --layout, --dump-layout, --format and --label do not go "
     "with it."},
    {"--check",
     ConflictRule::kNotWith,
     {"--layout", "--dump-layout", "--format", "--label"},
     "--check only reads the disks: --layout, --dump-layout, --format and --label do not go "
     "with it."},
    {"--layout",
     ConflictRule::kNotWith,
     {"--dump-layout"},
     "--layout and --dump-layout cannot be given together."},
    {"--layout",
     ConflictRule::kNotWith,
     {"--keys"},
     "--layout runs without keys; --keys cannot be given with it."},
    {"--dump-layout",
     ConflictRule::kNotWith,
     {"--keys"},
     "--dump-layout runs without keys; --keys cannot be given with it."},
    {"--layout",
     ConflictRule::kNotWith,
     {kOtherTail},
     "--layout takes no program arguments but /STATUS; \"{}\" cannot be given with it."},
    {"--dump-layout",
     ConflictRule::kNotWith,
     {kOtherTail},
     "--dump-layout takes no program arguments but /STATUS; \"{}\" cannot be given with it."},
    {"--layout", ConflictRule::kOnlyWith, {"--disk"}, "--layout needs a --disk."},
    {"--dump-layout", ConflictRule::kOnlyWith, {"--disk"}, "--dump-layout needs a --disk."},
    {"--dump-layout",
     ConflictRule::kNotWith,
     {"--format"},
     "--dump-layout makes nothing that --format could format."},
    {"--label",
     ConflictRule::kOnlyWith,
     {"--format"},
     "--label names the label --format gives; give --format too."},
    // --retarget rewrites one disk's tables and boot sectors for another
    // geometry and runs nothing else; its geometry is the one the disk is
    // read with, so chs= cannot be given beside it.
    {"--retarget",
     ConflictRule::kOnlyWith,
     {"--disk"},
     "--retarget works on one disk: give exactly one --disk."},
    {"--retarget",
     ConflictRule::kNotWith,
     {kDiskGeometry},
     "--retarget gives the disk its geometry; chs= and create do not go with it (--disk={})."},
    {"--retarget",
     ConflictRule::kNotWith,
     {"--json", "--check", "--layout", "--dump-layout", "--format", "--label", "--restore",
      "--keys", "--screen-log"},
     "--retarget only moves the disk to another geometry: --json, --check, --layout, "
     "--dump-layout, --format, --label, --restore, --keys and --screen-log do not go with it."},
    {"--retarget",
     ConflictRule::kNotWith,
     {"--wipe"},
     "--retarget keeps the disk's layout where it is: --wipe does not go with it."},
    {"--retarget",
     ConflictRule::kNotWith,
     {kOtherTail},
     "--retarget takes no program arguments but /STATUS; \"{}\" cannot be given with it."},
};

// What was given: the options by name and the facts the conflict rules
// name, each with the words a refusal quotes.
using GivenSet = std::map<std::string_view, std::string>;

bool IsStatusSwitch(const std::string& arg) {
  // Compared in capitals, so /status counts too, unlike the names of host options, which are
  // matched as written.
  std::string upper;
  for (char c : arg) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "/STATUS";
}

// The tail is the status switch alone, blanks at its ends aside.
bool IsStatusTail(const std::string& tail) {
  const size_t first = tail.find_first_not_of(' ');
  // An empty or blank tail has no first character to start from, and it is no /STATUS either.
  if (first == std::string::npos) return false;
  // The length is last - first + 1: in " /STATUS " these are 7 and 1, so 7 characters are
  // compared. Blanks inside are kept, so a second argument makes the comparison fail.
  return IsStatusSwitch(tail.substr(first, tail.find_last_not_of(' ') + 1 - first));
}

void AddFacts(const std::vector<std::string>& programArgs, const HostOptions& options,
              GivenSet* given) {
  for (const std::string& a : programArgs) {
    // emplace leaves an entry that is already there, so a refusal quotes the first argument that
    // fits: with "/PRI:10 /Q" it names /PRI:10.
    given->emplace(kAnyArgument, a);
    given->emplace(IsStatusSwitch(a) ? kStatusArgument : kOtherArgument, a);
  }
  // Relies on statusTail being set before the call. substr(1) drops the blank that BuildTail puts
  // before the first argument, so the refusal quotes the line without it.
  if (options.commandTail.find_first_not_of(' ') != std::string::npos && !options.statusTail)
    given->emplace(kOtherTail, options.commandTail.substr(1));
  for (const DiskSpec& d : options.disks) {
    if (d.create) given->emplace(kCreateDisk, d.path);
    // create counts as a geometry too, which is how --restore and --retarget come to refuse it
    // through this one fact.
    if (d.create || d.geometryGiven || d.geometryFromAta) given->emplace(kDiskGeometry, d.path);
  }
}

std::string Refusal(std::string_view refusal, const std::string& words) {
  std::string text(refusal);
  const size_t at = text.find("{}");
  // A refusal without "{}" stays as it is, which lets most rows name their options outright.
  if (at != std::string::npos) text.replace(at, 2, words);
  return text;
}

bool CheckConflicts(const GivenSet& given, HostError* error) {
  // The first broken rule decides the message, so the table's order is part of the behaviour:
  // --json with --layout=FILE and no /STATUS is told to add /STATUS or --check, not that --layout
  // does not go with it.
  for (const HostOptionConflict& c : kHostOptionConflicts) {
    if (!given.count(c.option)) continue;
    const std::string_view* found = nullptr;
    // Keeps the first match. The pointer goes into the table's own list, so it still holds after
    // the loop.
    for (const std::string_view& other : c.others)
      if (!found && given.count(other)) found = &other;
    // at() finds its key here, since found is set only for something in the given set. The words
    // are an option's value, or for a fact the argument, command line or disk path.
    if (c.rule == ConflictRule::kNotWith && found)
      return Fail(Refusal(c.refusal, given.at(*found)), error);
    if (c.rule == ConflictRule::kOnlyWith && !found) return Fail(std::string(c.refusal), error);
  }
  return true;
}

bool ParseHostOption(const std::string& arg, HostOptions* options, GivenSet* given,
                     HostError* error) {
  // Only the first '=' splits, so a value may hold more of them, as in --disk=a.img,chs=615/4/17.
  const size_t eq = arg.find('=');
  // Without an '=' eq is npos, and substr then takes the whole argument as the name.
  const std::string name = arg.substr(0, eq);
  const bool hasValue = eq != std::string::npos;
  const std::string value = hasValue ? arg.substr(eq + 1) : std::string();
  const HostOptionRow* row = FindHostOption(name);
  if (!row) return Fail("unknown option " + arg + "; see quelm --help.", error);
  if (row->value == OptionValue::kNone && hasValue) return Fail(name + " takes no value.", error);
  if (row->value == OptionValue::kRequired && !hasValue) {
    // A row's own text replaces the general one, which for --backup and --restore names FILE
    // instead of pointing to --help.
    if (!row->withoutValue.empty()) return Fail(std::string(row->withoutValue), error);
    return Fail(name + " needs a value: " + name + "=...; see quelm --help.", error);
  }
  // Looks in the set before this option is added below; the other order would refuse every option
  // at its first use.
  if (!row->repeatable && given->count(row->name)) return Fail(name + " is given twice.", error);
  // The key is the table's name, not the local one: the map holds only a view, and the local
  // string is gone when this function returns. For --disk the first value stays.
  given->emplace(row->name, value);
  if (row->flag) {
    // -> binds tighter than ->*, so row->flag is read first and then picks the member of options
    // to set.
    options->*row->flag = true;
    return true;
  }
  if (row->file) {
    // "--keys=" has its '=' and so passes the test for a required value; it is stopped here. A
    // lone "-" is stored like any other path.
    if (value.empty()) return Fail(name + " needs a value: " + name + "=FILE.", error);
    options->*row->file = value;
    return true;
  }
  return row->parse({arg, name, hasValue, value}, options, error);
}

bool BuildTail(const std::vector<std::string>& programArgs, std::string* tail, HostError* error) {
  tail->clear();
  // Each argument gets a blank before it, the first included, as in a command tail DOS hands to a
  // program. No arguments leave the tail empty. AddFacts relies on that leading blank.
  for (const std::string& a : programArgs) *tail += " " + a;
  // DOS ends the tail at its first carriage return: one inside an argument
  // would cut the line short without a word.
  if (tail->find('\r') != std::string::npos) {
    return Fail(
        "a program argument holds a carriage return, which would end the DOS command "
        "line there.",
        error);
  }
  // The added blanks count toward the limit: two arguments of 10 characters make a tail of 22.
  if (tail->size() > kMaxCommandTail) {
    return Fail("the program arguments make a command line of " + std::to_string(tail->size()) +
                    " characters; DOS allows at most 127.",
                error);
  }
  return true;
}

// A help line starts at column 22; a longer name stands on a line of its own.
std::string UsageLines(const HostOptionRow& row) {
  constexpr size_t kHelpColumn = 22;
  std::string text = "  " + std::string(row.helpName);
  // The strict comparison leaves at least one blank after the name: --boot-drive=LETTER takes 21
  // columns with its indent and still fits, while a name of 20 characters goes on its own line.
  if (text.size() < kHelpColumn) {
    text.resize(kHelpColumn, ' ');
  } else {
    text += "\n" + std::string(kHelpColumn, ' ');
  }
  for (char c : row.help) {
    text += c;
    // Indents the line that follows, and so adds one indent too many after the last break.
    if (c == '\n') text += std::string(kHelpColumn, ' ');
  }
  // Cuts off that surplus indent. The help text must therefore end in a line break; without it,
  // its own last 22 characters would go.
  text.resize(text.size() - kHelpColumn);
  return text;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      HostError* error) {
  *options = HostOptions();
  // --help and --version are looked for before anything is parsed, so a bad option beside them
  // cannot keep the text from being shown. After -- they belong to the program. Only the bare
  // forms match: --help=x goes on to the table and is refused there.
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help") options->help = true;
    if (a == "--version") options->version = true;
  }
  // Nothing else has been read yet, so apart from these two flags the options hold their defaults.
  if (options->help || options->version) return true;

  GivenSet given;
  std::vector<std::string> programArgs;
  bool optionsEnded = false;
  for (const std::string& a : args) {
    // Whatever does not start with two dashes goes to the program, wherever it stands among the
    // host options.
    if (optionsEnded || !StartsWith(a, "--")) {
      programArgs.push_back(a);
    } else if (a == "--") {
      // Only the first -- is dropped; a second one goes to the program like any other argument.
      optionsEnded = true;
    } else if (!ParseHostOption(a, options, &given, error)) {
      return false;
    }
  }
  // The order of these steps counts: IsStatusTail needs the finished tail, AddFacts reads
  // statusTail and the disks, and CheckConflicts needs every option and fact in the set.
  if (!BuildTail(programArgs, &options->commandTail, error)) return false;
  options->statusTail = IsStatusTail(options->commandTail);
  AddFacts(programArgs, *options, &given);
  if (!CheckConflicts(given, error)) return false;
  // The conflict table can tell only whether a --disk was given, not how many. It has already
  // refused none, so this catches two or more.
  if (options->retargetGiven && options->disks.size() != 1)
    return Fail("--retarget works on one disk: give exactly one --disk.", error);
  // Done once all arguments are read, because --json or --check may come after the disks they
  // apply to.
  if (options->json || options->check)
    for (DiskSpec& disk : options->disks) disk.readOnly = true;
  return true;
}

std::string HostUsageText() {
  std::string text =
      "Usage: quelm [HOST OPTIONS] [PROGRAM ARGUMENTS...]\n"
      "\n"
      "Runs the VELOR fixed-disk setup program on disk images or block devices.\n"
      "\n"
      "Host options (anywhere on the line; -- ends them):\n";
  // The options come from the table, so a new row appears here by itself. The program's switches
  // and the exit codes below are fixed text and have to be kept in step by hand.
  for (const HostOptionRow& row : kHostOptions)
    if (!row.helpName.empty()) text += UsageLines(row);
  return text +
         "\n"
         "Every other argument goes to the program as its DOS command line. Its\n"
         "switches (letter case does not matter):\n"
         "  N                   the disk number (1-8) /PRI, /EXT and /LOG work on\n"
         "  /PRI:SIZE           make an active primary DOS partition of SIZE Mbytes\n"
         "  /EXT:SIZE           make an extended DOS partition of SIZE Mbytes\n"
         "  /LOG:SIZE           make a logical DOS drive of SIZE Mbytes in it\n"
         "  /Q                  never restart; say through the exit code instead\n"
         "  /STATUS             print the fixed-disk status report\n"
         "  /MBR                rewrite the master boot code of disk 1\n"
         "  /?                  show the program's own usage\n"
         "\n"
         "Exit codes: 0, 1, 2 from the program; 3 key script ended; 64 usage error\n"
         "(also a bad key script or a switch the program refuses); 65 a change\n"
         "refused (a layout that cannot be made, a disk that must not be changed), a\n"
         "backup that is no whole backup or a disk changed since it; 66 image missing\n"
         "or unusable; 69 mkfs.fat missing for --format; 70 internal error; 73 image,\n"
         "screen log or backup cannot be made; 74 I/O error; 75 image in use; 130\n"
         "stopped by Ctrl-C, SIGINT or SIGTERM.\n";
}

}  // namespace quelm
