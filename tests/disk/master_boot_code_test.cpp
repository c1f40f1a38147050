// The master boot code image: its layout, and its behaviour run as real
// 16-bit code in an emulator with the BIOS services it calls played by the
// test.
#include "disk/master_boot_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#ifdef QUELM_HAVE_UNICORN
#include <unicorn/unicorn.h>
#endif

namespace quelm {
namespace {

constexpr char kInvalidTable[] = "Invalid partition table";
constexpr char kLoadError[] = "Error loading operating system";
constexpr char kMissingOs[] = "Missing operating system";

// Reads up to the terminating zero, or to the end of the sector if there is none.
std::string CString(const Sector& s, size_t offset) {
  std::string text;
  while (offset < s.size() && s[offset] != 0) text += static_cast<char>(s[offset++]);
  return text;
}

TEST(MasterBootCode, LayoutOfTheImage) {
  const Sector& image = MasterBootCodeImage();
  // The three messages follow the 139 bytes of code, back to back, each
  // with its terminating zero; zeros fill the rest up to the signature.
  EXPECT_EQ(kInvalidTable, CString(image, 139));
  EXPECT_EQ(kLoadError, CString(image, 163));
  EXPECT_EQ(kMissingOs, CString(image, 194));
  // Walks the messages by their own lengths, terminators included: 139 + 24 = 163, 163 + 31 = 194,
  // 194 + 25 = 219. Changing a text moves those behind it, and the fixed offsets above must
  // follow.
  size_t at = 139;
  for (const char* text : {kInvalidTable, kLoadError, kMissingOs}) {
    EXPECT_EQ(0, std::memcmp(image.data() + at, text, std::strlen(text) + 1)) << text;
    at += std::strlen(text) + 1;
  }
  EXPECT_EQ(219u, at);
  EXPECT_EQ(0, image[218]);
  // This range takes in the partition table at 446 to 509, so the image carries an empty table.
  for (size_t i = 219; i < 510; ++i) EXPECT_EQ(0, image[i]) << "byte " << i;
  EXPECT_EQ(0x55, image[510]);
  EXPECT_EQ(0xAA, image[511]);
  EXPECT_EQ(0xFA, image[0]) << "the code starts by disabling interrupts";
}

TEST(MasterBootCode, EmbeddedImageIsTheAssembledOne) {
  std::ifstream in(QUELM_MBR_BIN, std::ios::binary);
  ASSERT_TRUE(in) << QUELM_MBR_BIN;
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  const Sector& image = MasterBootCodeImage();
  // Must be fatal: the std::equal below takes no end for the file and would read past a shorter
  // one.
  ASSERT_EQ(image.size(), file.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));
}

#ifdef QUELM_HAVE_UNICORN

constexpr uint32_t kLoadAddress = 0x7C00;
constexpr uint32_t kMovedAddress = 0x0600;
// The table's offset 446 (1BEh) within the moved copy: 0600h + 1BEh = 07BEh.
constexpr uint32_t kMovedTable = 0x07BE;

// The first five bytes of a table entry, in their order on disk. The sectorCylinder byte has the
// sector in its low six bits and cylinder bits 8-9 in the top two.
struct RawEntry {
  uint8_t boot = 0;
  uint8_t head = 0;
  uint8_t sectorCylinder = 0;
  uint8_t cylinderLow = 0;
  uint8_t systemId = 0;
};

// The image with a table filled in.
Sector ImageWithTable(const RawEntry (&entries)[4]) {
  // A copy, so the shared image keeps its empty table.
  Sector s = MasterBootCodeImage();
  for (int slot = 0; slot < 4; ++slot) {
    uint8_t* e = TableEntry(s.data(), slot);
    e[0] = entries[slot].boot;
    e[1] = entries[slot].head;
    e[2] = entries[slot].sectorCylinder;
    e[3] = entries[slot].cylinderLow;
    e[4] = entries[slot].systemId;
    // An entry given as {} stays entirely zero, like an unused slot.
    if (entries[slot].systemId != 0) {
      e[5] = 3;
      e[6] = 17;
      e[7] = 100;
      e[8] = 17;   // relative sectors, never used by the boot code
      e[12] = 68;  // sector count
    }
  }
  return s;
}

// A partition boot sector the test recognises after loading.
Sector PartitionBootSector(bool signature) {
  Sector s{};
  // A pattern that varies from byte to byte, so a misplaced or partial load shows up when memory
  // is compared. Without the signature the last two bytes stay zero.
  for (size_t i = 0; i < 510; ++i) s[i] = static_cast<uint8_t>(0x90 ^ i);
  if (signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// The registers as the boot code set them for INT 13h, recorded before the answer changes them.
struct DiskCall {
  uint16_t ax, bx, cx, dx, es;
};

// One run of the boot code from 0000:7C00 until it hands over to the loaded
// sector or has spun in place for a while.
class BootRun {
 public:
  // failingReads is the number of reads, from the first on, that report an error. The mbr has no
  // default and must be filled in, as WithTable does.
  struct Options {
    Sector mbr;
    Sector partitionSector = PartitionBootSector(true);
    int failingReads = 0;
    uint8_t biosDrive = 0x80;
  };

  // The whole run takes place in the constructor, so a BootRun is ready to be inspected as soon as
  // it exists. The checks are EXPECTs because gtest's fatal ones cannot be used in a constructor.
  explicit BootRun(const Options& options) : options_(options) {
    EXPECT_EQ(UC_ERR_OK, uc_open(UC_ARCH_X86, UC_MODE_16, &uc_));
    // One megabyte from address 0, which covers the moved copy, the load address and the stack
    // below it.
    EXPECT_EQ(UC_ERR_OK, uc_mem_map(uc_, 0, 1 << 20, UC_PROT_ALL));
    uc_mem_write(uc_, kLoadAddress, options.mbr.data(), options.mbr.size());
    // Junk in the segment registers: the code must set them itself.
    SetReg(UC_X86_REG_CS, 0);
    SetReg(UC_X86_REG_DS, 0x1234);
    SetReg(UC_X86_REG_ES, 0x2345);
    SetReg(UC_X86_REG_SS, 0x3456);
    SetReg(UC_X86_REG_SP, 0xFFF0);
    // A BIOS passes the boot drive in DL. DH becomes 0 here.
    SetReg(UC_X86_REG_DX, options.biosDrive);
    uc_hook_add(uc_, &intrHook_, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this,
                1, 0);
    // A begin address above the end address (1, 0) tells Unicorn to call the hook for every
    // address.
    uc_hook_add(uc_, &codeHook_, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, 1, 0);
    // The end address is not expected to be reached. A run stops in Step at the hand-over, or at
    // the instruction limit when the code spins.
    const uc_err err = uc_emu_start(uc_, kLoadAddress, 0xFFFFF, 0, kInstructionLimit);
    EXPECT_EQ(UC_ERR_OK, err) << uc_strerror(err);
  }
  // The engine stays open until here, so Reg, Flags and Memory can still read the final state
  // after the run.
  ~BootRun() { uc_close(uc_); }

  uint16_t Reg(int reg) const {
    uint16_t v = 0;
    uc_reg_read(uc_, reg, &v);
    return v;
  }
  uint32_t Flags() const {
    uint32_t v = 0;
    uc_reg_read(uc_, UC_X86_REG_EFLAGS, &v);
    return v;
  }
  // Takes a linear address, not a segment and offset, and copies one full sector.
  Sector Memory(uint32_t address) const {
    Sector s{};
    uc_mem_read(uc_, address, s.data(), s.size());
    return s;
  }

  bool handedOver = false;
  std::string screen;
  // Failed reads are recorded too, so the size of reads is the number of attempts.
  std::vector<DiskCall> reads, resets;
  int noBootableDiskCalls = 0;
  bool badTeletypeAttributes = false;
  // Linear addresses of the INT instructions, and of every instruction run.
  std::vector<uint32_t> interruptSites;
  std::vector<uint32_t> trace;

  // True when the run ended spinning on one instruction.
  bool EndsInEndlessLoop() const {
    // A jump to itself puts the same address in the trace again and again. The last 100 entries
    // must agree, and a shorter trace proves nothing.
    if (handedOver || trace.size() < 100) return false;
    for (size_t i = trace.size() - 100; i < trace.size(); ++i)
      if (trace[i] != trace.back()) return false;
    return true;
  }

 private:
  // Ends runs that never hand over. It must leave room for the messages and the retries plus the
  // 100 repeats that EndsInEndlessLoop looks for.
  static constexpr uint64_t kInstructionLimit = 20000;

  void SetReg(int reg, uint16_t v) { uc_reg_write(uc_, reg, &v); }
  // Carry is bit 0 of the flags and is how the BIOS reports a disk error. The other bits are kept,
  // so the interrupt and direction flags tested at the hand-over are the boot code's own.
  void SetCarry(bool carry) {
    uint32_t flags = Flags();
    flags = carry ? (flags | 1u) : (flags & ~1u);
    uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
  }

  // Unicorn takes a plain function pointer, so the object travels as the user data and the call is
  // passed on to the member function.
  static void OnCode(uc_engine*, uint64_t address, uint32_t, void* self) {
    static_cast<BootRun*>(self)->Step(static_cast<uint32_t>(address));
  }
  void Step(uint32_t address) {
    // The first visit to 7C00h is the start of the run, when the trace is still empty. A later one
    // is the jump into the loaded sector. It is not added to the trace, which therefore holds boot
    // code instructions alone.
    if (address == kLoadAddress && !trace.empty()) {
      handedOver = true;
      uc_emu_stop(uc_);
      return;
    }
    trace.push_back(address);
  }

  static void OnInterrupt(uc_engine*, uint32_t number, void* self) {
    static_cast<BootRun*>(self)->Interrupt(number);
  }
  void Interrupt(uint32_t number) {
    // IP is already past the two-byte INT.
    interruptSites.push_back(Reg(UC_X86_REG_CS) * 16u + Reg(UC_X86_REG_IP) - 2);
    // All registers are captured before a service runs, because DiskService overwrites some of
    // them.
    const uint16_t ax = Reg(UC_X86_REG_AX);
    const DiskCall call{ax, Reg(UC_X86_REG_BX), Reg(UC_X86_REG_CX), Reg(UC_X86_REG_DX),
                        Reg(UC_X86_REG_ES)};
    switch (number) {
      case 0x10:
        // AH = 0Eh is teletype output with the character in AL. Other video functions are ignored
        // and leave the screen text as it is.
        if ((ax >> 8) != 0x0E) break;
        screen += static_cast<char>(ax & 0xFF);
        if (call.bx != 0x0007) badTeletypeAttributes = true;
        break;
      case 0x13:
        DiskService(call);
        break;
      // Returning from INT 18h lets the run show what the boot code does next.
      case 0x18:
        ++noBootableDiskCalls;
        break;
      default:
        ADD_FAILURE() << "unexpected interrupt " << number;
        // Stops at once, since going on without the service would only add misleading results.
        uc_emu_stop(uc_);
    }
  }
  void DiskService(const DiskCall& call) {
    const uint8_t function = call.ax >> 8;
    if (function == 0x00) {
      resets.push_back(call);
      SetReg(UC_X86_REG_AX, 0);
      SetCarry(false);
      return;
    }
    ASSERT_EQ(0x02, function);
    // Recorded before the decision to fail, so the size is the number of this attempt: with
    // failingReads = 4, attempts 1 to 4 fail and the fifth succeeds.
    reads.push_back(call);
    if (static_cast<int>(reads.size()) <= options_.failingReads) {
      SetReg(UC_X86_REG_AX, 0x8000);  // time-out
      SetReg(UC_X86_REG_DX, 0xFFFF);  // a BIOS may leave junk behind
      SetReg(UC_X86_REG_CX, 0xFFFF);
      SetCarry(true);
      return;
    }
    // Real-mode addressing: 0000:7C00 gives 0 * 16 + 7C00h.
    const uint32_t buffer = call.es * 16u + call.bx;
    // For a buffer at 7C00h this overwrites the code as first loaded, so the boot code has to be
    // running from its moved copy by now.
    uc_mem_write(uc_, buffer, options_.partitionSector.data(), kSectorSize);
    // AH = 0 means no error, and AL = 1 is the number of sectors read.
    SetReg(UC_X86_REG_AX, 0x0001);
    SetCarry(false);
  }

  Options options_;
  uc_engine* uc_ = nullptr;
  uc_hook intrHook_ = 0, codeHook_ = 0;
};

BootRun::Options WithTable(const RawEntry (&entries)[4]) {
  BootRun::Options o;
  o.mbr = ImageWithTable(entries);
  return o;
}

// The entry values the read must use, with cylinder bits 8-9 set in the
// sector byte so that a mix-up of the bytes shows.
constexpr RawEntry kActive{0x80, 2, 0xC5, 0x37, 0x06};
// Differs from kActive in each field, so a read that used the wrong entry shows in CX and DX.
constexpr RawEntry kOther{0x00, 0, 0x41, 0x80, 0x01};

TEST(MasterBootCodeRun, BootsTheActiveEntryInEverySlot) {
  for (int slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE("active slot " + std::to_string(slot));
    RawEntry entries[4] = {kOther, kOther, kOther, kOther};
    entries[slot] = kActive;
    BootRun::Options options = WithTable(entries);
    options.biosDrive = 0x00;  // the drive must come from the entry
    BootRun run(options);

    ASSERT_TRUE(run.handedOver);
    EXPECT_EQ("", run.screen);
    EXPECT_EQ(0, run.noBootableDiskCalls);
    ASSERT_EQ(1u, run.reads.size());
    // A reset belongs to a failed read, so a first read that succeeds leaves none.
    EXPECT_TRUE(run.resets.empty());
    const DiskCall& read = run.reads[0];
    EXPECT_EQ(0x0201, read.ax) << "one sector with service 02h";
    EXPECT_EQ(0x0280, read.dx) << "head 2, drive 80h";
    EXPECT_EQ(0x37C5, read.cx) << "cylinder low byte in CH, sector byte in CL";
    EXPECT_EQ(0, read.es);
    EXPECT_EQ(kLoadAddress, read.bx);

    // Hand-over state.
    EXPECT_EQ(0, run.Reg(UC_X86_REG_CS));
    EXPECT_EQ(kLoadAddress, run.Reg(UC_X86_REG_IP));
    // The loaded sector receives a pointer to its own entry in the moved table: for slot 2 this is
    // 07BEh + 32 = 07DEh.
    EXPECT_EQ(kMovedTable + 16 * slot, run.Reg(UC_X86_REG_SI));
    EXPECT_EQ(0x80, run.Reg(UC_X86_REG_DX) & 0xFF);
    EXPECT_EQ(0, run.Reg(UC_X86_REG_DS));
    EXPECT_EQ(0, run.Reg(UC_X86_REG_ES));
    EXPECT_EQ(0, run.Reg(UC_X86_REG_SS));
    // The stack grows down from 7C00h, away from the sector loaded there.
    EXPECT_EQ(kLoadAddress, run.Reg(UC_X86_REG_SP));
    EXPECT_TRUE(run.Flags() & 0x200) << "interrupts enabled";
    EXPECT_FALSE(run.Flags() & 0x400) << "string operations forward";
    EXPECT_EQ(PartitionBootSector(true), run.Memory(kLoadAddress));
    // Equality with the whole sector also shows that the code changed neither itself nor the table
    // while running.
    EXPECT_EQ(options.mbr, run.Memory(kMovedAddress)) << "the moved copy, table included";
  }
}

TEST(MasterBootCodeRun, RunsFromTheMovedCopy) {
  BootRun run(WithTable({kActive, {}, {}, {}}));
  ASSERT_TRUE(run.handedOver);
  // A few instructions at 7C00h (the copy repeats one) that end in the
  // jump, then only the copy.
  size_t i = 0;
  // A set, because a repeated copy instruction enters the trace many times under one address.
  std::set<uint32_t> before;
  while (i < run.trace.size() && run.trace[i] >= kLoadAddress) {
    EXPECT_LT(run.trace[i], kLoadAddress + 512);
    before.insert(run.trace[i++]);
  }
  EXPECT_LT(before.size(), 20u);
  ASSERT_LT(i, run.trace.size());
  // Runs to the end of the trace, so a return to 7C00h before the hand-over would fail too. The
  // upper bound, 446, is where the code area ends and the table begins.
  for (; i < run.trace.size(); ++i) {
    EXPECT_GE(run.trace[i], kMovedAddress) << i;
    EXPECT_LT(run.trace[i], kMovedAddress + 446) << i;
  }
  for (uint32_t site : run.interruptSites) {
    EXPECT_GE(site, kMovedAddress);
    EXPECT_LT(site, kMovedAddress + 446);
  }
}

TEST(MasterBootCodeRun, NoActiveEntryCallsTheBiosSilently) {
  // Two used entries with boot byte 0 and two empty ones: being in use does not make an entry
  // active.
  BootRun run(WithTable({{0, 0, 1, 0, 0x06}, {0, 1, 1, 0, 0x05}, {}, {}}));
  EXPECT_EQ(1, run.noBootableDiskCalls);
  EXPECT_EQ("", run.screen);
  EXPECT_TRUE(run.reads.empty());
  EXPECT_TRUE(run.EndsInEndlessLoop()) << "should the BIOS return";
}

TEST(MasterBootCodeRun, InvalidTables) {
  constexpr RawEntry kFlag01{0x01, 0, 1, 0, 0x06};
  struct Case {
    const char* name;
    RawEntry entries[4];
  };
  // A table is invalid if a boot byte is neither 00h nor 80h, or if a second entry has 80h. The
  // bad entry stands before, right after or further behind the active one, so a scan that stopped
  // at the first active entry would miss some cases.
  const Case kCases[] = {
      {"two active", {kActive, {}, kActive, {}}},
      {"two active, adjacent", {{}, {}, kActive, kActive}},
      {"01h before the active one", {kFlag01, kActive, {}, {}}},
      {"01h after the active one", {{}, kActive, {}, kFlag01}},
      {"01h right after the active one", {kActive, kFlag01, {}, {}}},
      {"01h alone", {{}, {}, kFlag01, {}}},
      {"7Fh", {{0x7F, 0, 1, 0, 6}, kActive, {}, {}}},
      {"81h after the active one", {kActive, {}, {0x81, 0, 1, 0, 6}, {}}},
      {"FFh", {{0xFF, 0, 1, 0, 6}, {}, {}, {}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BootRun run(WithTable(c.entries));
    EXPECT_EQ(kInvalidTable, run.screen);
    EXPECT_FALSE(run.badTeletypeAttributes) << "page 0, attribute 07h";
    // The table is rejected before the disk is touched.
    EXPECT_TRUE(run.reads.empty());
    EXPECT_EQ(0, run.noBootableDiskCalls);
    EXPECT_TRUE(run.EndsInEndlessLoop());
  }
}

TEST(MasterBootCodeRun, LoadedSectorWithoutSignature) {
  struct Case {
    const char* name;
    uint8_t byte510, byte511;
  };
  // The signature is 55h at byte 510 and AAh at 511. "swapped" catches a wrong byte order, and
  // "half" a check of the first byte alone.
  const Case kCases[] = {{"zeros", 0, 0}, {"swapped", 0xAA, 0x55}, {"half", 0x55, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    BootRun::Options options = WithTable({{}, kActive, {}, {}});
    options.partitionSector[510] = c.byte510;
    options.partitionSector[511] = c.byte511;
    BootRun run(options);
    EXPECT_EQ(kMissingOs, run.screen);
    EXPECT_FALSE(run.badTeletypeAttributes);
    // A missing signature is not a read error, so it causes no second attempt.
    EXPECT_EQ(1u, run.reads.size());
    EXPECT_TRUE(run.EndsInEndlessLoop());
  }
}

TEST(MasterBootCodeRun, FourFailedReadsThenSuccessBoots) {
  BootRun::Options options = WithTable({{}, {}, kActive, {}});
  // The highest number of failures that still boots, since the fifth read is the last one tried.
  options.failingReads = 4;
  BootRun run(options);
  ASSERT_TRUE(run.handedOver);
  EXPECT_EQ("", run.screen);
  ASSERT_EQ(5u, run.reads.size());
  ASSERT_EQ(4u, run.resets.size()) << "one reset between two attempts";
  for (const DiskCall& read : run.reads) {
    // The BIOS left junk in CX and DX after each failure.
    EXPECT_EQ(0x0201, read.ax);
    EXPECT_EQ(0x0280, read.dx);
    EXPECT_EQ(0x37C5, read.cx);
    EXPECT_EQ(kLoadAddress, read.bx);
  }
  for (const DiskCall& reset : run.resets) {
    EXPECT_EQ(0x00, reset.ax >> 8);
    EXPECT_EQ(0x80, reset.dx & 0xFF) << "the drive, despite the junk";
  }
  // SI still points at slot 2 (07BEh + 32 = 07DEh) after all the retries, and DL holds the entry's
  // drive again in spite of the junk.
  EXPECT_EQ(kMovedTable + 32, run.Reg(UC_X86_REG_SI));
  EXPECT_EQ(0x80, run.Reg(UC_X86_REG_DX) & 0xFF);
}

TEST(MasterBootCodeRun, FiveFailedReadsGiveLoadError) {
  BootRun::Options options = WithTable({kActive, {}, {}, {}});
  options.failingReads = 5;
  BootRun run(options);
  EXPECT_FALSE(run.handedOver);
  EXPECT_EQ(kLoadError, run.screen);
  EXPECT_FALSE(run.badTeletypeAttributes);
  EXPECT_EQ(5u, run.reads.size());
  // The fifth failure goes straight to the message, with no reset after it.
  EXPECT_EQ(4u, run.resets.size());
  EXPECT_TRUE(run.EndsInEndlessLoop());
}

#endif  // QUELM_HAVE_UNICORN

}  // namespace
}  // namespace quelm
