#include "host/cli/host_options.h"

#include <cctype>

namespace quelm {

namespace {

bool Fail(const std::string& message, HostError* error) {
  error->exitCode = kExitUsage;
  error->message = message;
  return false;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Split(const std::string& text, char separator) {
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
  if (text.empty() || text.size() > 9) return false;
  unsigned v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v < low || v > high) return false;
  *value = v;
  return true;
}

bool ParseChs(const std::string& text, DiskGeometry* geometry, HostError* error) {
  const std::vector<std::string> parts = Split(text, '/');
  unsigned c = 0, h = 0, s = 0;
  if (parts.size() != 3 || !ParseNumber(parts[0], 1, 1024, &c) ||
      !ParseNumber(parts[1], 1, 255, &h) || !ParseNumber(parts[2], 1, 63, &s)) {
    return Fail("chs=" + text +
                    " is not a geometry: give cylinders/heads/sectors with cylinders 1-1024, "
                    "heads 1-255 and sectors 1-63.",
                error);
  }
  geometry->cylinders = static_cast<uint16_t>(c);
  geometry->heads = static_cast<uint16_t>(h);
  geometry->sectorsPerTrack = static_cast<uint8_t>(s);
  return true;
}

bool IsDiskSuboption(const std::string& part) {
  return StartsWith(part, "chs=") || part == "create" || StartsWith(part, "create=");
}

bool ParseCreateFormat(const std::string& part, CreateFormat* format, HostError* error) {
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
  size_t first = 1;
  while (first < parts.size() && !IsDiskSuboption(parts[first])) ++first;
  for (size_t i = 0; i < first; ++i) disk->path += (i ? "," : "") + parts[i];
  if (disk->path.empty())
    return Fail("--disk needs a path: --disk=PATH[,chs=C/H/S][,create].", error);
  for (size_t i = first; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "create" || StartsWith(part, "create=")) {
      if (disk->create) return Fail("--disk=" + value + " gives create twice.", error);
      if (!ParseCreateFormat(part, &disk->createFormat, error)) return false;
      disk->create = true;
    } else if (StartsWith(part, "chs=")) {
      if (disk->geometryGiven) return Fail("--disk=" + value + " gives chs= twice.", error);
      if (!ParseChs(part.substr(4), &disk->geometry, error)) return false;
      disk->geometryGiven = true;
    } else {
      return Fail("--disk=" + value + " has an unknown part \"" + part +
                      "\" (known: chs=C/H/S and create[=vhd|vhd-dynamic]).",
                  error);
    }
  }
  if (disk->create && !disk->geometryGiven) {
    return Fail("--disk=" + value + ": create needs chs=C/H/S to know the size to make.", error);
  }
  return true;
}

bool ParseBootDrive(const std::string& value, uint8_t* number, HostError* error) {
  std::string letter = value;
  if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
    return Fail("--boot-drive=" + value + " is not a drive letter A to Z.", error);
  }
  *number = static_cast<uint8_t>(std::toupper(static_cast<unsigned char>(letter[0])) - 'A' + 1);
  return true;
}

bool SetOnce(const std::string& name, const std::string& value, bool* seen, std::string* out,
             HostError* error) {
  if (*seen) return Fail(name + " is given twice.", error);
  if (value.empty()) return Fail(name + " needs a value: " + name + "=FILE.", error);
  *seen = true;
  *out = value;
  return true;
}

// --color alone means always, as for ls and grep.
bool ParseColour(const std::string& arg, bool hasValue, const std::string& value,
                 ColourChoice* colour, HostError* error) {
  if (!hasValue || value == "always") {
    *colour = ColourChoice::kAlways;
  } else if (value == "auto") {
    *colour = ColourChoice::kAuto;
  } else if (value == "never") {
    *colour = ColourChoice::kNever;
  } else {
    return Fail(arg + " is not a colour choice: give auto, always or never.", error);
  }
  return true;
}

struct ParseState {
  bool keysSeen = false;
  bool screenLogSeen = false;
  bool bootDriveSeen = false;
  bool colourSeen = false;
  bool layoutSeen = false;
  bool backupSeen = false;
  bool restoreSeen = false;
};

// A flag option that takes no value and may be given once.
bool SetFlagOnce(const std::string& name, bool hasValue, bool* flag, HostError* error) {
  if (hasValue) return Fail(name + " takes no value.", error);
  if (*flag) return Fail(name + " is given twice.", error);
  *flag = true;
  return true;
}

bool ParseSafetyOption(const std::string& name, bool hasValue, const std::string& value,
                       HostOptions* options, ParseState* state, HostError* error) {
  if (name == "--dry-run") return SetFlagOnce(name, hasValue, &options->dryRun, error);
  if (name == "--wipe") return SetFlagOnce(name, hasValue, &options->wipe, error);
  if (name == "--force") return SetFlagOnce(name, hasValue, &options->force, error);
  if (!hasValue) return Fail(name + " needs a value: " + name + "=FILE.", error);
  if (name == "--backup")
    return SetOnce(name, value, &state->backupSeen, &options->backupPath, error);
  return SetOnce(name, value, &state->restoreSeen, &options->restorePath, error);
}

bool IsSafetyOption(const std::string& name) {
  return name == "--backup" || name == "--dry-run" || name == "--restore" || name == "--force" ||
         name == "--wipe";
}

// A restore runs no program: it takes the disks (paths only, the geometry is
// the backup's) and the other safety options, nothing that drives a run.
bool CheckSafetyOptions(const HostOptions& o, const ParseState& state, bool programArgs,
                        HostError* error) {
  if (o.restorePath.empty()) {
    if (o.force) return Fail("--force goes only with --restore=FILE.", error);
    if ((o.json || o.check) && (o.dryRun || !o.backupPath.empty())) {
      return Fail(std::string(o.json ? "--json" : "--check") +
                      " only reads the disks: --backup and --dry-run do not go with it.",
                  error);
    }
    if ((o.json || o.check) && o.wipe) {
      return Fail(std::string(o.json ? "--json" : "--check") +
                      " only reads the disks: --wipe does not go with it.",
                  error);
    }
    return true;
  }
  if (programArgs || state.keysSeen || state.screenLogSeen || state.bootDriveSeen ||
      state.colourSeen || state.layoutSeen || o.json || o.check || o.dumpLayout || o.format ||
      o.labelGiven || o.wipe) {
    return Fail(
        "--restore runs no program: it takes only --disk=PATH, --force, --dry-run and "
        "--backup=FILE.",
        error);
  }
  for (const DiskSpec& d : o.disks) {
    if (d.geometryGiven || d.create) {
      return Fail("with --restore, --disk takes only a path: the geometry is the backup's.", error);
    }
  }
  return true;
}

bool ParseHostOption(const std::string& arg, HostOptions* options, ParseState* state,
                     HostError* error) {
  const size_t eq = arg.find('=');
  const std::string name = arg.substr(0, eq);
  const bool hasValue = eq != std::string::npos;
  const std::string value = hasValue ? arg.substr(eq + 1) : std::string();
  if (name == "--disk" && hasValue) {
    if (options->disks.size() >= kMaxHostDisks) {
      return Fail("at most 8 fixed disks can be given; --disk=" + value + " is the ninth.", error);
    }
    DiskSpec disk;
    if (!ParseDisk(value, &disk, error)) return false;
    options->disks.push_back(disk);
    return true;
  }
  if (name == "--keys" && hasValue) {
    return SetOnce(name, value, &state->keysSeen, &options->keyScriptPath, error);
  }
  if (name == "--screen-log" && hasValue) {
    return SetOnce(name, value, &state->screenLogSeen, &options->screenLogPath, error);
  }
  if (name == "--boot-drive" && hasValue) {
    if (state->bootDriveSeen) return Fail("--boot-drive is given twice.", error);
    state->bootDriveSeen = true;
    return ParseBootDrive(value, &options->bootDriveNumber, error);
  }
  if (IsSafetyOption(name)) return ParseSafetyOption(name, hasValue, value, options, state, error);
  if (name == "--color") {
    if (state->colourSeen) return Fail("--color is given twice.", error);
    state->colourSeen = true;
    return ParseColour(arg, hasValue, value, &options->colour, error);
  }
  if ((name == "--json" || name == "--check") && !hasValue) {
    bool& flag = name == "--json" ? options->json : options->check;
    if (flag) return Fail(name + " is given twice.", error);
    flag = true;
    return true;
  }
  if (name == "--layout" && hasValue) {
    return SetOnce(name, value, &state->layoutSeen, &options->layoutPath, error);
  }
  if (name == "--label" && hasValue) {
    if (options->labelGiven) return Fail("--label is given twice.", error);
    options->labelGiven = true;
    options->label = value;
    return true;
  }
  if ((name == "--dump-layout" || name == "--format") && !hasValue) {
    bool& flag = name == "--format" ? options->format : options->dumpLayout;
    if (flag) return Fail(name + " is given twice.", error);
    flag = true;
    return true;
  }
  if (name == "--dump-layout" || name == "--format") return Fail(name + " takes no value.", error);
  if (name == "--disk" || name == "--keys" || name == "--screen-log" || name == "--boot-drive" ||
      name == "--layout" || name == "--label") {
    return Fail(name + " needs a value: " + name + "=...; see quelm --help.", error);
  }
  if ((name == "--help" || name == "--version" || name == "--json" || name == "--check") &&
      hasValue) {
    return Fail(name + " takes no value.", error);
  }
  return Fail("unknown option " + arg + "; see quelm --help.", error);
}

bool BuildTail(const std::vector<std::string>& programArgs, std::string* tail, HostError* error) {
  tail->clear();
  for (const std::string& a : programArgs) *tail += " " + a;
  // DOS ends the tail at its first carriage return: one inside an argument
  // would cut the line short without a word.
  if (tail->find('\r') != std::string::npos) {
    return Fail(
        "a program argument holds a carriage return, which would end the DOS command "
        "line there.",
        error);
  }
  if (tail->size() > kMaxCommandTail) {
    return Fail("the program arguments make a command line of " + std::to_string(tail->size()) +
                    " characters; DOS allows at most 127.",
                error);
  }
  return true;
}

bool IsStatusSwitch(const std::string& arg) {
  std::string upper;
  for (char c : arg) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper == "/STATUS";
}

// --json and --check only read: they run no screen and make no change, so
// whatever would drive or change something is refused rather than ignored.
bool CheckReadOnlyRun(const std::vector<std::string>& programArgs, HostOptions* options,
                      HostError* error) {
  if (!options->json && !options->check) return true;
  const std::string name = options->json ? "--json" : "--check";
  bool status = false;
  for (const std::string& a : programArgs) {
    if (!IsStatusSwitch(a))
      return Fail(
          name + " only reads the disks; its only program argument is /STATUS, not " + a + ".",
          error);
    status = true;
  }
  if (options->json && !options->check && !status)
    return Fail("--json goes with /STATUS (the report) or --check (the findings).", error);
  if (!options->keyScriptPath.empty() || !options->screenLogPath.empty())
    return Fail(name + " draws no screen: --keys and --screen-log do not go with it.", error);
  for (DiskSpec& disk : options->disks) {
    if (disk.create)
      return Fail(
          name + " only reads the disks: create does not go with it (--disk=" + disk.path + ").",
          error);
    disk.readOnly = true;
  }
  return true;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions* options,
                      HostError* error) {
  *options = HostOptions();
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help") options->help = true;
    if (a == "--version") options->version = true;
  }
  if (options->help || options->version) return true;

  ParseState state;
  std::vector<std::string> programArgs;
  bool optionsEnded = false;
  for (const std::string& a : args) {
    if (optionsEnded || !StartsWith(a, "--")) {
      programArgs.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (!ParseHostOption(a, options, &state, error)) {
      return false;
    }
  }
  return BuildTail(programArgs, &options->commandTail, error) &&
         CheckReadOnlyRun(programArgs, options, error) &&
         CheckSafetyOptions(*options, state, !programArgs.empty(), error);
}

std::string HostUsageText() {
  return "Usage: quelm [HOST OPTIONS] [PROGRAM ARGUMENTS...]\n"
         "\n"
         "Runs the VELOR fixed-disk setup program on disk images or block devices.\n"
         "\n"
         "Host options (anywhere on the line; -- ends them):\n"
         "  --disk=PATH[,chs=C/H/S][,create[=vhd|vhd-dynamic]]\n"
         "                      a fixed disk: a raw image, a fixed, dynamic or differencing\n"
         "                      VHD, a VMDK monolithic flat descriptor or a block device;\n"
         "                      the first is disk 1 (BIOS drive 80h), at most 8.\n"
         "                      chs= sets the geometry (C 1-1024, H 1-255, S 1-63);\n"
         "                      create makes a missing image of that size (needs chs=):\n"
         "                      raw, or with =vhd a fixed and =vhd-dynamic a dynamic VHD;\n"
         "                      a comma of PATH may be written twice (a,,b for a,b)\n"
         "  --keys=FILE         read the keys from a key script (- for standard input)\n"
         "                      and run without drawing on the terminal\n"
         "  --screen-log=FILE   append the screen to FILE at every key wait and at the end\n"
         "  --boot-drive=LETTER the drive DOS was started from (default C)\n"
         "  --color[=WHEN]      colours on the full screen: auto (the default: as the\n"
         "                      terminal reports, none when NO_COLOR is set), always\n"
         "                      (also the bare option) or never\n"
         "  --json              with /STATUS: the report as one JSON document\n"
         "  --check             say what keeps the disks from booting DOS or from being\n"
         "                      changed (exit 1 on an error or warning); with --json as\n"
         "                      JSON. Both only read the disks\n"
         "  --layout=FILE       make the partitions and logical drives a layout file\n"
         "                      lists (- for standard input), all or nothing; with\n"
         "                      /STATUS the status report follows\n"
         "  --dump-layout       print each disk's layout in that format, sizes in\n"
         "                      cylinders (with /STATUS, after the report as comments)\n"
         "  --format            format every DOS partition and logical drive the run\n"
         "                      makes with mkfs.fat (dosfstools), as DOS lays them out\n"
         "  --label=TEXT        the volume label --format gives them (DOS rules)\n"
         "  --backup=FILE       save each sector in FILE (a new file) before a write\n"
         "                      changes it; quelm --restore=FILE puts them back\n"
         "  --dry-run           write nothing: the run sees its writes in memory; at the\n"
         "                      end list the sectors it would change and the tables\n"
         "  --wipe              replace what a disk holds besides a DOS table (another\n"
         "                      partition table, a file system on the whole disk):\n"
         "                      it is read as empty and its signatures are wiped when\n"
         "                      the run first writes to it; without --wipe such a\n"
         "                      disk is shown and never written\n"
         "  --restore=FILE      write back the sectors saved in FILE, once the disks are\n"
         "                      checked to be those backed up (--disk=PATH... instead\n"
         "                      of the paths saved; --force for a disk changed since)\n"
         "  --help              show this text and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Every other argument goes to the program as its DOS command line;\n"
         "run 'quelm /?' for the program's own switches.\n"
         "\n"
         "Exit codes: 0, 1, 2 from the program; 3 key script ended; 64 usage error\n"
         "(also a bad key script); 65 a change refused (a layout that cannot be made,\n"
         "a disk that must not be changed), a backup that is no whole backup or a disk\n"
         "changed since it; 66 image missing or unusable; 69 mkfs.fat missing for\n"
         "--format; 73 image, screen log or backup cannot be made; 74 I/O error;\n"
         "75 image in use.\n";
}

}  // namespace quelm
