// The drive's own geometry: the IDENTIFY DEVICE codec, chs=ata on a block
// device whose answer the test gives (a loop device answers no SCSI
// command), and what --json and --check make of it.
#include "host/images/ata_identify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/machine/host_disks.h"
#include "host/report/disk_check.h"
#include "host/report/disk_survey.h"
#include "host/report/json_report.h"
#include "tests/test_support.h"

namespace quelm {
namespace {

// Stores the low byte first at byte offset 2 * word, whatever the byte order of the host. Word 255
// therefore fills bytes 510 and 511, the last two of the answer.
void SetWord(AtaIdentifyData* d, int word, uint16_t value) {
  (*d)[static_cast<size_t>(2 * word)] = static_cast<uint8_t>(value);
  (*d)[static_cast<size_t>(2 * word + 1)] = static_cast<uint8_t>(value >> 8);
}

// What QEMU's IDE disk answers for a geometry, checksum included.
AtaIdentifyData Answer(uint16_t c, uint16_t h, uint16_t s, bool checksum = true) {
  // Words not set below stay 0, so a test that needs another field must set it itself, and must do
  // so knowing that the checksum is already computed.
  AtaIdentifyData d{};
  SetWord(&d, 0, 0x0040);
  SetWord(&d, 1, c);
  SetWord(&d, 3, h);
  SetWord(&d, 6, s);
  // The field is 40 characters padded with blanks, two to a word from word 27. The first of each
  // pair goes into the high byte, so "QE" lies in memory as "EQ" and the decoder has to swap it
  // back.
  const char model[] = "QEMU HARDDISK                           ";
  for (int i = 0; i < 20; ++i)
    SetWord(&d, 27 + i, static_cast<uint16_t>((model[2 * i] << 8) | model[2 * i + 1]));
  // The total is split with its low half in word 60. For 993/16/63 it is 1000944, or 0xF45F0,
  // which gives 0x45F0 in word 60 and 0x000F in word 61.
  const uint32_t sectors = uint32_t{c} * h * s;
  SetWord(&d, 60, static_cast<uint16_t>(sectors));
  SetWord(&d, 61, static_cast<uint16_t>(sectors >> 16));
  // This must come after every other word is set. The sum runs over the first 511 bytes, the 0xA5
  // marker included, and the last byte is its negative, so that all 512 add up to 0 modulo 256: a
  // sum of 0x30 gives 0xD0. Without it word 255 stays 0, which the decoder accepts as an answer
  // that carries no checksum.
  if (checksum) {
    SetWord(&d, 255, 0x00A5);
    uint8_t sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + d[i]);
    d[511] = static_cast<uint8_t>(-sum);
  }
  return d;
}

TEST(AtaIdentify, TheDefaultGeometryIsWordsOneThreeAndSix) {
  AtaIdentity id;
  std::string why;
  ASSERT_TRUE(DecodeAtaIdentify(Answer(993, 16, 63), &id, &why)) << why;
  EXPECT_EQ(993, id.defaultGeometry.cylinders);
  EXPECT_EQ(16, id.defaultGeometry.heads);
  EXPECT_EQ(63, id.defaultGeometry.sectorsPerTrack);
  EXPECT_EQ(993u * 16 * 63, id.sectors);
  // The blanks that fill the field up to 40 characters must be gone, and the byte pairs back in
  // reading order.
  EXPECT_EQ("QEMU HARDDISK", id.model);
  // Cylinders above 1024 are the drive's; the BIOS caps them, not the codec.
  ASSERT_TRUE(DecodeAtaIdentify(Answer(2000, 16, 63, false), &id, &why)) << why;
  EXPECT_EQ(2000, id.defaultGeometry.cylinders);
}

TEST(AtaIdentify, AnswersThatAreNoDiskGeometryAreRefused) {
  struct Case {
    const char* what;
    AtaIdentifyData data;
    const char* why;
  };
  AtaIdentifyData packet = Answer(615, 4, 17);
  // Changing word 0 also breaks the checksum made by Answer, yet the reason must still name the
  // packet device.
  SetWord(&packet, 0, 0x8580);
  AtaIdentifyData badSum = Answer(615, 4, 17);
  // Byte 2 is the low byte of the cylinder count, which turns 615 into 614. The geometry stays
  // plausible, so only the checksum can give the change away.
  badSum[2] ^= 1;
  // The last two rows go one past 16 heads and 63 sectors, the values accepted in the test above.
  // They carry no checksum, so the geometry alone decides. The reason is matched as well, so that
  // a row refused on other grounds fails.
  const Case cases[] = {
      {"a packet device", packet, "packet device"},
      {"a checksum that does not add up", badSum, "checksum"},
      {"all zero, as a reader that ignores the command leaves it", AtaIdentifyData{},
       "no default geometry"},
      {"17 heads", Answer(615, 17, 17, false), "no default geometry"},
      {"64 sectors", Answer(615, 4, 64, false), "no default geometry"},
  };
  for (const Case& c : cases) {
    AtaIdentity id;
    std::string why;
    EXPECT_FALSE(DecodeAtaIdentify(c.data, &id, &why)) << c.what;
    EXPECT_NE(std::string::npos, why.find(c.why)) << c.what << ": " << why;
  }
}

TEST(AtaIdentify, TheCommandBlockIsAtaPassThroughOfIdentifyDevice) {
  const std::array<uint8_t, 16> expected = {0x85, 0x08, 0x0E, 0, 0, 0, 1,    0,
                                            0,    0,    0,    0, 0, 0, 0xEC, 0};
  // All 16 bytes are compared, so a stray value in one of the zero bytes fails too.
  EXPECT_EQ(expected, AtaIdentifyCommandBlock());
}

TEST(AtaIdentify, AFileAnswersNothingAndAskingItIsNoError) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "a.img", 615 * 4 * 17 * 512ull);
  HostDisks disks;
  bool asked = false;
  // The asker is set before Open, because Open is where the geometry gets settled. It records that
  // it was called and returns false, the result for a drive that gives no answer.
  disks.SetAtaIdentifyAsker([&asked](int, AtaIdentifyData*, std::string*) {
    asked = true;
    return false;
  });
  DiskSpec spec;
  spec.path = (dir / "a.img").string();
  spec.geometryFromAta = true;
  HostError error;
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  EXPECT_FALSE(asked);
  // Asking for chs=ata on a plain file does not make Open fail: the geometry comes from the
  // translation, and the note below tells the user so.
  EXPECT_EQ(GeometrySource::kTranslation, disks.disks()[0].geometrySource);
  const std::vector<std::string> notes = AtaGeometryNotes(disks, {spec});
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("it is not a block device; chs=ata falls back"))
      << notes[0];
}

// Attaches an image to a free loop device for the life of the object. Tests declare it after the
// temporary directory and before HostDisks, so destruction in reverse order closes the disks
// first, then detaches the device, then drops the directory.
class Loop {
 public:
  explicit Loop(const std::filesystem::path& image) {
    // Attaching needs root. Without it, or when losetup fails, the path stays empty and the test
    // skips itself.
    if (geteuid() != 0) return;
    const CommandResult r = RunCommand("losetup -f --show '" + image.string() + "'");
    if (r.status == 0 && !r.out.empty()) path_ = r.out.substr(0, r.out.find('\n'));
  }
  ~Loop() {
    if (!path_.empty()) RunCommand("losetup -d " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The answer is captured by value, so the asker stays valid after the temporary that Answer
// returned is gone. Each call succeeds with the same bytes, whichever device is asked about.
AtaIdentifyAsker Answering(const AtaIdentifyData& data) {
  return [data](int, AtaIdentifyData* out, std::string*) {
    *out = data;
    return true;
  };
}

// A disk of 2000 sectors more than 615/4/17 holds: the translation sees
// 16 heads and 63 sectors there.
constexpr uint64_t kSectors = 615 * 4 * 17 + 2000;

TEST(AtaIdentify, ChsAtaTakesTheDevicesAnswerAndJsonListsIt) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "card.img", kSectors * 512);
  Loop loop(dir / "card.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  // The device answers in both rounds; what changes is whether the answer sets the geometry or is
  // only gathered for the report. With 16 heads against 4, the head count tells which source was
  // used.
  for (bool chsAta : {true, false}) {
    SCOPED_TRACE(chsAta ? "chs=ata" : "no chs=");
    HostDisks disks;
    disks.SetAtaIdentifyAsker(Answering(Answer(615, 4, 17)));
    DiskSpec spec;
    spec.path = loop.path();
    spec.geometryFromAta = chsAta;
    spec.askAtaIdentify = !chsAta;  // as --json asks
    spec.readOnly = true;
    HostError error;
    ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
    const HostDisk& d = disks.disks()[0];
    EXPECT_EQ(chsAta ? GeometrySource::kAta : GeometrySource::kTranslation, d.geometrySource);
    EXPECT_EQ(chsAta ? 4 : 16, d.geometry.heads);
    EXPECT_TRUE(AtaGeometryNotes(disks, {spec}).empty());
    const DiskSurvey survey(disks, {spec});
    const nlohmann::json report = nlohmann::json::parse(JsonReport(survey, nullptr));
    const nlohmann::json& disk = report["disks"][0];
    EXPECT_EQ(chsAta ? "ata" : "translation", disk["geometry"]["source"]);
    // The drive's answer is listed the same way in both rounds, even where the translation was the
    // geometry in use.
    const nlohmann::json ata = {{"cylinders", 615},
                                {"heads", 4},
                                {"sectorsPerTrack", 17},
                                {"source", "ata-identify"},
                                {"model", "QEMU HARDDISK"}};
    EXPECT_EQ(ata, disk["geometries"]["ata"]);
  }
}

TEST(AtaIdentify, ChsAtaCapsTheCylindersAtTheBiosLimitAndTheDevicesEnd) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "card.img", kSectors * 512);
  Loop loop(dir / "card.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  HostDisks disks;
  disks.SetAtaIdentifyAsker(Answering(Answer(2000, 4, 17, false)));
  DiskSpec spec;
  spec.path = loop.path();
  spec.geometryFromAta = true;
  spec.readOnly = true;
  HostError error;
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  // Of the 2000 cylinders claimed, the device's 43820 sectors hold 43820 / 68 = 644 whole ones.
  // That is below the BIOS limit of 1024, so the device's end decides here.
  EXPECT_EQ(kSectors / 68, disks.disks()[0].geometry.cylinders);
}

TEST(AtaIdentify, ARunThatNeedsNoAnswerSendsNoCommand) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "card.img", kSectors * 512);
  Loop loop(dir / "card.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  HostDisks disks;
  bool asked = false;
  disks.SetAtaIdentifyAsker([&asked](int, AtaIdentifyData*, std::string*) {
    asked = true;
    return false;
  });
  // Neither geometryFromAta nor askAtaIdentify is set, so nothing calls for the drive's answer.
  DiskSpec spec;
  spec.path = loop.path();
  spec.readOnly = true;
  HostError error;
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  EXPECT_FALSE(asked);
  EXPECT_TRUE(AtaGeometryNotes(disks, {spec}).empty());
}

TEST(AtaIdentify, ADeviceThatDoesNotAnswerFallsBackAndIsNamed) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "card.img", kSectors * 512);
  Loop loop(dir / "card.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  // The real question: a loop device takes no SCSI command.
  HostDisks disks;
  DiskSpec spec;
  spec.path = loop.path();
  spec.geometryFromAta = true;
  spec.readOnly = true;
  HostError error;
  // A drive that gives no answer must not stop the run: Open succeeds with the translated
  // geometry, and the failure shows only in ataGiven and the note.
  ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
  EXPECT_FALSE(disks.disks()[0].ataGiven);
  EXPECT_EQ(GeometrySource::kTranslation, disks.disks()[0].geometrySource);
  const std::vector<std::string> notes = AtaGeometryNotes(disks, {spec});
  ASSERT_EQ(1u, notes.size());
  EXPECT_NE(std::string::npos, notes[0].find("gives no ATA IDENTIFY geometry")) << notes[0];
}

TEST(AtaIdentify, CheckSaysWhenTheTableWasNotMadeForTheDrivesGeometry) {
  ScopedTempDir dir;
  MakeBlankImage(dir / "card.img", kSectors * 512);
  // A table for 16 heads and 63 sectors, as the size translation gives it.
  ASSERT_TRUE(WriteImageSector(dir / "card.img", 0,
                               MakeBootSector({WholeCylinders(0x04, 0, 40, 16, 63, 0x80)})));
  Loop loop(dir / "card.img");
  if (loop.path().empty()) GTEST_SKIP() << "no loop device";
  // Against a table made for 16/63, an answer of 4/17 is a warning and one of 16/63 is no finding.
  // With 16383 cylinders the same 4/17 mismatch drops to a note.
  struct Case {
    AtaIdentifyData answer;
    int warnings;
    int notes;
  } const cases[] = {
      {Answer(615, 4, 17), 1, 0},
      {Answer(41, 16, 63), 0, 0},
      // The answer of a large disk: no old BIOS sees it whole.
      {Answer(16383, 4, 17, false), 0, 1},
  };
  for (const Case& c : cases) {
    HostDisks disks;
    disks.SetAtaIdentifyAsker(Answering(c.answer));
    DiskSpec spec;
    spec.path = loop.path();
    spec.askAtaIdentify = true;  // as --check asks
    spec.readOnly = true;
    HostError error;
    ASSERT_TRUE(disks.Open({spec}, &error)) << error.message;
    const DiskSurvey survey(disks, {spec});
    // A finding that is not a warning is counted as a note, whatever its severity. The exact
    // counts below also catch a finding reported twice.
    int warnings = 0, notes = 0;
    for (const Finding& f : CheckDisks(survey)) {
      // The check may report other things about this disk; they do not concern this test.
      if (f.code != "ata-geometry-mismatch") continue;
      (f.severity == Severity::kWarning ? warnings : notes) += 1;
      // Both answers that disagree with the table have 4 heads and 17 sectors, so one pattern
      // serves for them.
      EXPECT_NE(std::string::npos, f.message.find("/4/17 to ATA IDENTIFY DEVICE")) << f.message;
      EXPECT_NE(std::string::npos, f.message.find("--retarget=")) << f.message;
    }
    EXPECT_EQ(c.warnings, warnings);
    EXPECT_EQ(c.notes, notes);
  }
}

}  // namespace
}  // namespace quelm
