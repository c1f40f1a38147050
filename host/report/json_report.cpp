/*
 * Turns a finished survey, and the findings if there are any to show, into one JSON text.
 * JsonReport calls Disk for each disk, which joins the host's SurveyedDisk, the program's
 * DiskRecord and, for the extended chain, sectors read again from the disk. The helpers each
 * return one JSON value, with null for what is absent, so every disk has the same top-level keys.
 * Values as stored on disk stand beside those the program worked out, and indexes from 0 become
 * numbers from 1.
 */
#include "host/report/json_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "disk/master_boot_code.h"
#include "host/images/image_table.h"
#include "host/terminal/cp437.h"
#include "menus/listings.h"
#include "screen/protection_notices.h"
#include "screen/screen_messages.h"

namespace quelm {

namespace {

// Keys stay in the order they are written, as the README lists them.
using json = nlohmann::ordered_json;

// The boot code before the table; bytes 440-445 may hold a disk signature
// another tool wrote there.
constexpr size_t kBootCodeCompared = 440;

// The record is dereferenced only for kImageRecord, so that source requires `record` to be set.
// Any value not listed ends as "translation".
const char* SourceName(const SurveyedDisk& s) {
  switch (s.source) {
    case GeometrySource::kOption:
      return "chs";
    case GeometrySource::kAta:
      return "ata";
    case GeometrySource::kImageRecord:
      return s.record->id;
    case GeometrySource::kPartitionTable:
      return "table";
    case GeometrySource::kTranslation:
      break;
  }
  return "translation";
}

// These codes are output that scripts can match on, so renaming one changes the report. Disk
// writes null for an unprotected disk and never asks for "none".
const char* ProtectionCode(Protection why) {
  switch (why) {
    case Protection::kChainLoops:
      return "chain-loops";
    case Protection::kTooManyDrives:
      return "too-many-drives";
    case Protection::kSharedRecord:
      return "shared-record";
    case Protection::kUnsignedRecord:
      return "unsigned-record";
    case Protection::kBeyondReach:
      return "beyond-reach";
    case Protection::kOverlap:
      return "overlap";
    case Protection::kWouldOverwrite:
      return "would-overwrite";
    case Protection::kOutsideExtended:
      return "outside-extended";
    case Protection::kEntryNotTrue:
      return "entry-not-true";
    case Protection::kChainWouldDiffer:
      return "chain-differs";
    case Protection::kForeignContents:
      return "foreign-contents";
    case Protection::kNotProtected:
      break;
  }
  return "none";
}

// Bytes read from a disk as the text DOS means: code page 437, control
// bytes kept as the characters they are (the library escapes them), the
// string ending at its first zero.
std::string DosText(const char* bytes, size_t size) {
  std::string out;
  for (size_t i = 0; i < size && bytes[i] != '\0'; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below as ASCII;
    // the cast prevents that. Byte 0x82, for instance, becomes the two UTF-8 bytes of é.
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      AppendUtf8(Cp437CodePoint(b), &out);
    }
  }
  return out;
}

// Removes the padding of fixed-width fields: "DOS    " becomes "DOS", and a field of spaces alone
// becomes empty, which NullableText turns into null. Leading and inner spaces stay.
std::string TrimmedText(const char* bytes, size_t size) {
  std::string text = DosText(bytes, size);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The system id as sfdisk writes it: hex, lower case, no leading zeros.
std::string SfdiskType(uint8_t id) {
  // Two hex digits and the terminating zero fit for every byte: 0x06 gives "6", 0xFF gives "ff".
  char text[4];
  std::snprintf(text, sizeof text, "%x", id);
  return text;
}

json Geometry(const DiskGeometry& g) {
  return {{"cylinders", g.cylinders}, {"heads", g.heads}, {"sectorsPerTrack", g.sectorsPerTrack}};
}

// Table entries pack the sector into the low six bits of the middle byte and the cylinder's top
// two bits above it: 0xC1 with a low byte of 0xFF is cylinder 1023, sector 1.
json StoredChs(uint8_t head, uint8_t sectorCylinder, uint8_t cylinderLow) {
  return {{"cylinder", UnpackCylinder(sectorCylinder, cylinderLow)},
          {"head", head},
          {"sector", UnpackSector(sectorCylinder)}};
}

json NullableText(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// The fields a primary slot and a logical drive share: the entry as
// stored, where it lies and what DOS and the program make of it.
json PartitionFields(const PartitionRecord& r, const PartitionEntry& stored, uint64_t start) {
  // `start` comes from the caller because the two kinds count differently: a slot's relative
  // sectors already count from the start of the disk, a logical drive's from its boot record.
  // Hence "start" and "relativeSectors" agree for a slot but not for a logical drive.
  json j;
  j["start"] = start;
  j["size"] = stored.sectorCount;
  j["type"] = SfdiskType(stored.systemId);
  j["systemId"] = stored.systemId;
  // The empty type has no name to show, so it gives null rather than a label.
  j["systemName"] = stored.systemId == kSystemIdEmpty
                        ? json(nullptr)
                        : json(TrimmedText(SystemNameLabel(TypeLabelIndex(stored.systemId)), 7));
  // True only for the exact active value; any other odd byte reads as false here and shows in
  // "bootIndicator".
  j["bootable"] = stored.bootIndicator == kBootIndicatorActive;
  j["bootIndicator"] = stored.bootIndicator;
  j["startChs"] = StoredChs(stored.startHead, stored.startSectorCylinder, stored.startCylinderLow);
  j["endChs"] = StoredChs(stored.endHead, stored.endSectorCylinder, stored.endCylinderLow);
  j["relativeSectors"] = stored.relativeSectors;
  j["sectorCount"] = stored.sectorCount;
  // From here on the values come from the program's record, not from the stored entry.
  j["mbytes"] = r.mbytes;
  j["percent"] = r.percent;
  // The letter is wrapped in a string because the library would write a bare char as a number.
  j["driveLetter"] =
      HasDriveLetter(r.driveLetter) ? json(std::string(1, r.driveLetter)) : json(nullptr);
  j["volumeLabel"] = NullableText(TrimmedText(r.volumeLabel, sizeof r.volumeLabel));
  j["fileSystem"] = NullableText(TrimmedText(r.fileSystemLabel, sizeof r.fileSystemLabel));
  return j;
}

// All primary slots are listed, empty ones too, so the array position always matches the slot
// number.
json Slots(const DiskRecord& d) {
  json slots = json::array();
  for (int slot = 0; slot < kPrimarySlots; ++slot) {
    const PartitionRecord& r = d.primary[static_cast<size_t>(slot)];
    // Decoded from the boot record's bytes rather than taken from `r`, so the report shows the
    // entry as it is stored.
    const PartitionEntry stored = ReadPartitionEntry(TableEntry(d.bootRecord.bytes.data(), slot));
    json j = {{"slot", slot + 1}};
    // Merging after "slot" is set keeps that key first in the ordered object.
    j.update(PartitionFields(r, stored, stored.relativeSectors));
    slots.push_back(j);
  }
  return slots;
}

// Unlike the slots, empty records are left out and the numbers close the gap: with records 0 and 2
// in use, the drives are numbered 1 and 2. Chain counts the same way, so its "logicalDrive" refers
// to these numbers.
json LogicalDrives(const DiskRecord& d) {
  json drives = json::array();
  int number = 0;
  for (int i = 0; i < kMaxLogicalDrives; ++i) {
    const PartitionRecord& r = d.logical[static_cast<size_t>(i)];
    if (r.systemId == kSystemIdEmpty) continue;
    PartitionEntry stored;
    // The bytes read from the disk are preferred. Without them the record is encoded and decoded
    // again, so both cases pass through the same entry form.
    if (r.entryRead) {
      stored = ReadPartitionEntry(r.entryAsRead.data());
    } else {
      uint8_t bytes[kPartitionEntrySize];
      EncodePartitionEntry(r, bytes);
      stored = ReadPartitionEntry(bytes);
    }
    json j = {{"number", ++number}, {"bootRecordSector", BootRecordSectorOf(d, r)}};
    j.update(PartitionFields(r, stored, LogicalDriveStart(d, r)));
    drives.push_back(j);
  }
  return drives;
}

// The extended boot records in the order the chain was walked: each with
// the logical drive it holds and where its link points.
json Chain(const DiskSurvey& survey, int disk, const DiskRecord& d) {
  json chain = json::array();
  const PartitionRecord* extended = FirstExtended(d);
  const ReadLayout& l = d.readLayout;
  for (int i = 0; i < l.bootRecordCount; ++i) {
    const uint64_t sector = l.bootRecords[static_cast<size_t>(i)];
    // Both keys start as null, and stay so for a record that holds no known drive or has no link,
    // as at the end of the chain.
    json j = {{"sector", sector}, {"logicalDrive", nullptr}, {"link", nullptr}};
    int number = 0;
    for (int k = 0; k < kMaxLogicalDrives; ++k) {
      const PartitionRecord& r = d.logical[static_cast<size_t>(k)];
      if (r.systemId == kSystemIdEmpty) continue;
      ++number;
      // Boot records are matched by sector. The count has to run over the drives in use before the
      // match, and a later match would replace an earlier one.
      if (BootRecordSectorOf(d, r) == sector) j["logicalDrive"] = number;
    }
    Sector record{};
    // The record is read again from the disk for its link; a failed read leaves the link null and
    // the report goes on.
    if (extended != nullptr && survey.ReadSector(disk, sector, &record)) {
      for (int e = 0; e < kTableEntries; ++e) {
        const PartitionEntry link = ReadPartitionEntry(TableEntry(record.data(), e));
        if (link.systemId != kSystemIdExtended) continue;
        // Links count from the start of the extended partition, not from the record holding them:
        // with the partition at 63, a link of 1008 leads to sector 1071. The sum is made in 64
        // bits so that large values cannot wrap.
        j["link"] = static_cast<uint64_t>(extended->relativeSectors) + link.relativeSectors;
        // The first extended entry in the table is taken as the link; later ones are ignored.
        break;
      }
    }
    chain.push_back(j);
  }
  return chain;
}

json Ranges(const std::vector<FreeRange>& ranges) {
  json out = json::array();
  for (const FreeRange& f : ranges) {
    out.push_back({{"startCylinder", f.startCylinder},
                   {"endCylinder", f.endCylinder},
                   {"cylinders", f.cylinders},
                   {"mbytes", f.mbytes},
                   {"percent", f.percent}});
  }
  return out;
}

// Emptiness is tested first, then equality with the program's own code. One differing byte in the
// compared range is enough for "other", while the partition table and the boot signature behind it
// have no influence.
const char* BootCodeKind(const Sector& mbr) {
  bool empty = true;
  for (size_t i = 0; i < kBootCodeCompared; ++i) empty = empty && mbr[i] == 0;
  if (empty) return "empty";
  const Sector& ours = MasterBootCodeImage();
  return std::memcmp(mbr.data(), ours.data(), kBootCodeCompared) == 0 ? "ours" : "other";
}

json MasterBootRecord(const SurveyedDisk& s) {
  // Null means the sector could not be read; a sector that was read but lacks the signature gives
  // an object with "signature" false.
  if (!s.firstSectorRead) return nullptr;
  return {{"signature", HasBootSignature(s.firstSector.data())},
          {"bootCode", BootCodeKind(s.firstSector)}};
}

// A block device's answer to ATA IDENTIFY DEVICE: its default geometry as
// the drive gives it (cylinders not capped) and the drive's model; null
// when it gave none.
json Ata(const SurveyedDisk& s) {
  if (!s.ataGiven) return nullptr;
  json j = Geometry(s.ata);
  j["source"] = "ata-identify";
  j["model"] = s.ataModel;
  return j;
}

// Lists every geometry the disk could have, used or not, with null for those it lacks. Only the
// translation is always there, since it follows from the size.
json Geometries(const SurveyedDisk& s) {
  json table = nullptr;
  if (s.tableGiven) table = {{"heads", s.tableHeads}, {"sectorsPerTrack", s.tableSectorsPerTrack}};
  json geometries = {{"chs", s.optionGiven ? Geometry(s.option) : json(nullptr)}};
  // Records are compared by address, so `record` must point at an element of GeometryRecords. At
  // most one key gets values, and a null record matches none.
  for (const GeometryRecord* r : GeometryRecords())
    geometries[r->key] = s.record == r ? Geometry(s.recorded) : json(nullptr);
  geometries["table"] = table;
  geometries["translation"] = Geometry(s.translation);
  geometries["ata"] = Ata(s);
  return geometries;
}

// `index` must be valid in both the survey's list and the model's disks, which JsonReport sees to.
json Disk(const DiskSurvey& survey, int index) {
  const SurveyedDisk& s = survey.disks()[static_cast<size_t>(index)];
  const DiskRecord& d = survey.program().model.disks[static_cast<size_t>(index)];
  // The geometry the program works with, as opposed to the candidates under "geometries".
  json geometry = Geometry({d.cylinders, d.heads, d.sectorsPerTrack});
  geometry["source"] = SourceName(s);
  json j;
  j["disk"] = index + 1;
  j["path"] = s.path;
  j["kind"] = s.kind;
  j["sectors"] = s.sectors;
  j["mbytes"] = d.totalMbytes;
  j["geometry"] = geometry;
  j["geometries"] = Geometries(s);
  j["usable"] = d.diskUsable != 0;
  j["protection"] =
      d.protection == Protection::kNotProtected
          ? json(nullptr)
          : json({{"code", ProtectionCode(d.protection)}, {"message", ProtectionSentence(d)}});
  // What libblkid finds on the whole disk: the partition table it finds
  // first ("dos", "gpt", "sun", ...) and the other signatures on the disk
  // itself ("vfat", "iso9660", ...).
  j["contents"] = {
      {"partitionTable", s.partitionTable.empty() ? json(nullptr) : json(s.partitionTable)},
      {"signatures", s.signatureTypes}};
  j["masterBootRecord"] = MasterBootRecord(s);
  j["slots"] = Slots(d);
  j["logicalDrives"] = LogicalDrives(d);
  j["extendedBootRecords"] = Chain(survey, index, d);
  // An empty array can mean a full disk or one the survey did not analyse; "usable" and
  // "protection" help tell them apart.
  j["freeSpace"] = Ranges(s.partitionSpace);
  j["logicalDriveFreeSpace"] = Ranges(s.logicalDriveSpace);
  return j;
}

json Findings(const std::vector<Finding>& findings) {
  json out = json::array();
  for (const Finding& f : findings) {
    out.push_back({{"severity", SeverityName(f.severity)},
                   {"disk", f.disk},
                   {"entry", f.entry},
                   {"code", f.code},
                   {"message", f.message},
                   {"fix", f.fix.empty() ? json(nullptr) : json(f.fix)}});
  }
  return out;
}

}  // namespace

// A null `findings` leaves the key out altogether, while an empty list writes an empty array, so a
// reader can tell a check that found nothing from no check at all.
std::string JsonReport(const DiskSurvey& survey, const std::vector<Finding>* findings) {
  json document;
  // Made an array from the start, so that no disks gives [] and not null.
  json disks = json::array();
  // The survey and the model can differ in length; the smaller count keeps the index valid in
  // both.
  const int count =
      std::min<int>(static_cast<int>(survey.disks().size()), survey.program().model.diskCount);
  for (int i = 0; i < count; ++i) disks.push_back(Disk(survey, i));
  document["disks"] = disks;
  if (findings != nullptr) document["findings"] = Findings(*findings);
  // A path need not be UTF-8: what is not is replaced, never thrown over.
  return document.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace quelm
