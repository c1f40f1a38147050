/*
 * Turns the text of a VMDK descriptor into a VmdkDescriptor, one line at a time.
 * ParseVmdkDescriptor skips blank lines and comments, hands a line that begins with an access word
 * to ParseExtent, and splits the rest at the equals sign. Keys it has no use for are accepted and
 * dropped; a line that fits no form ends the parse. IsVmdkDescriptor is a separate test on raw
 * bytes that the parser does not call.
 */
#include "host/images/vmdk.h"

#include <cctype>
#include <cstring>

namespace quelm {

namespace {

std::string Trim(const std::string& text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
  return text.substr(first, last - first);
}

std::string Unquoted(const std::string& text) {
  // The length test keeps a lone quote, which is both first and last character, from being cut as
  // a pair.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    return text.substr(1, text.size() - 2);
  return text;
}

bool ParseDecimal(const std::string& text, uint64_t* value) {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of about 1.8e19, so
  // the sum cannot overflow.
  if (text.empty() || text.size() > 19) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

bool IsAccessWord(const std::string& word) {
  return word == "RW" || word == "RDONLY" || word == "NOACCESS";
}

// ACCESS SIZE TYPE "FILE" [OFFSET]: the file name is quoted and may hold
// blanks; ZERO extents have no file.
bool ParseExtent(const std::string& line, VmdkExtent* extent) {
  const size_t quote = line.find('"');
  // Cut before the quote, so that blanks in the file name do not reach sscanf as further words.
  const std::string head = quote == std::string::npos ? line : line.substr(0, quote);
  char access[16] = {}, size[24] = {}, type[24] = {};
  if (std::sscanf(head.c_str(), "%15s %23s %23s", access, size, type) != 3) return false;
  extent->access = access;
  extent->type = type;
  if (!ParseDecimal(size, &extent->sectors)) return false;
  if (quote == std::string::npos) return true;
  const size_t end = line.find('"', quote + 1);
  if (end == std::string::npos) return false;
  extent->file = line.substr(quote + 1, end - quote - 1);
  const std::string rest = Trim(line.substr(end + 1));
  if (rest.empty()) return true;
  const std::string offset = rest.substr(0, rest.find_first_of(" \t"));
  return ParseDecimal(offset, &extent->offsetSectors);
}

void TakeGeometry(const std::string& key, uint64_t value, VmdkDescriptor* d, int* seen) {
  // Larger values are capped, not wrapped: 4294967297 becomes 4294967295, not 1.
  const uint32_t v = value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
  if (key == "ddb.geometry.cylinders") {
    d->cylinders = v;
    *seen |= 1;
  } else if (key == "ddb.geometry.heads") {
    d->heads = v;
    *seen |= 2;
  } else if (key == "ddb.geometry.sectors") {
    d->sectorsPerTrack = v;
    *seen |= 4;
  }
}

}  // namespace

bool IsVmdkDescriptor(const uint8_t* bytes, size_t size) {
  static const char kFirstLine[] = "# Disk DescriptorFile";
  const size_t n = sizeof kFirstLine - 1;
  return bytes != nullptr && size >= n && std::memcmp(bytes, kFirstLine, n) == 0;
}

bool ParseVmdkDescriptor(const std::string& text, VmdkDescriptor* out, std::string* problem) {
  // Filled locally and copied out at the end, so a false return leaves `out` untouched.
  VmdkDescriptor d;
  int geometrySeen = 0;
  size_t start = 0;
  int lineNumber = 0;
  // A start equal to the size is valid: text ending in a newline gives one more, empty line, which
  // is skipped.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    const std::string first = line.substr(0, line.find_first_of(" \t"));
    // Tested before the search for an equals sign, which an extent's file name may hold.
    if (IsAccessWord(first)) {
      VmdkExtent extent;
      if (!ParseExtent(line, &extent)) {
        *problem = "has an extent line it cannot read (line " + std::to_string(lineNumber) + ").";
        return false;
      }
      d.extents.push_back(extent);
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      *problem =
          "has a line that is no descriptor entry (line " + std::to_string(lineNumber) + ").";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    const std::string value = Unquoted(Trim(line.substr(eq + 1)));
    uint64_t number = 0;
    if (key == "createType") {
      d.createType = value;
    } else if (key == "parentCID") {
      d.parentCid = value;
    } else if (key.rfind("ddb.geometry.", 0) == 0 && ParseDecimal(value, &number)) {
      // A value that is not a plain decimal does not get here: it is passed over without an error
      // and sets no bit.
      TakeGeometry(key, number, &d, &geometrySeen);
    }
  }
  // Bits 1, 2 and 4 make 7; a repeated key sets its own bit again and cannot stand in for a
  // missing one.
  d.geometryGiven = geometrySeen == 7;
  *out = d;
  return true;
}

}  // namespace quelm
