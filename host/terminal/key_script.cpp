/*
 * Turns the text of a key script into a list of key strokes. ParseKeyScript empties the caller's
 * list and runs a Parser over the text once, left to right; each step consumes a line break, a
 * brace token or one character and appends at most one key. Tokens are looked up in a fixed table,
 * other characters are decoded from UTF-8 and mapped to code page 437. The first failure ends the
 * run, and the keys parsed before it stay in the list.
 */
#include "host/terminal/key_script.h"

#include <algorithm>
#include <cctype>

#include "host/terminal/cp437.h"

namespace quelm {
namespace {

struct NamedKey {
  const char* name;
  KeyStroke key;
};

constexpr KeyStroke Plain(uint8_t c) { return {c, 0}; }
constexpr KeyStroke Extended(uint8_t scan) { return {0, scan}; }

constexpr NamedKey kNamedKeys[] = {
    {"Enter", Plain(0x0D)},        {"Esc", Plain(0x1B)},
    {"Backspace", Plain(0x08)},    {"Tab", Plain(0x09)},
    {"Ctrl-C", Plain(0x03)},       {"Left", Extended(kScanLeft)},
    {"Right", Extended(kScanRight)}, {"Up", Extended(kScanUp)},
    {"Down", Extended(kScanDown)}, {"Home", Extended(kScanHome)},
    {"End", Extended(kScanEnd)},   {"Ins", Extended(kScanIns)},
    {"Del", Extended(kScanDel)},   {"PgUp", Extended(kScanPgUp)},
    {"PgDn", Extended(kScanPgDn)}, {"F1", Extended(kScanF1)},
    {"F2", Extended(kScanF1 + 1)}, {"F3", Extended(kScanF1 + 2)},
    {"F4", Extended(kScanF1 + 3)}, {"F5", Extended(kScanF1 + 4)},
    {"F6", Extended(kScanF1 + 5)}, {"F7", Extended(kScanF1 + 6)},
    {"F8", Extended(kScanF1 + 7)}, {"F9", Extended(kScanF1 + 8)},
    {"F10", Extended(kScanF1 + 9)},
};

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values, which a byte past ASCII in a token would
           // give where char is signed.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

const KeyStroke* FindNamedKey(std::string_view name) {
  for (const NamedKey& k : kNamedKeys)
    if (SameName(name, k.name)) return &k.key;
  return nullptr;
}

// Decodes one UTF-8 character at text[pos]; returns its length, 0 when the
// bytes there are not a well-formed character.
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t length = 0;
  char32_t value = 0;
  // 80h-BFh only continue a character, C0h and C1h could only start overlong forms, and F5h and up
  // would pass 10FFFFh.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, value = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, value = b0 & 0x07;
  } else {
    return 0;
  }
  // A character cut off by the end of the text must be refused before the loop reads its missing
  // bytes.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 2h, then 82h, then 20ACh.
    value = (value << 6) | (b & 0x3F);
  }
  // A value that fits a shorter form is overlong and refused: E0 80 80 gives 0, below 800h.
  const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return length;
}

class Parser {
 public:
  Parser(std::string_view text, std::vector<KeyStroke>* keys, std::string* error)
      : text_(text), keys_(keys), error_(error) {}

  bool Run() {
    while (pos_ < text_.size()) {
      if (!Step()) return false;
    }
    return true;
  }

 private:
  bool Step() {
    const char c = text_[pos_];
    if (c == '\n') {
      ++line_, column_ = 1, ++pos_;
      return true;
    }
    // Dropped without counting a column, so files with CR LF line ends give the same keys and
    // positions.
    if (c == '\r') {
      ++pos_;
      return true;
    }
    if (c == '{') return Token();
    return Character();
  }

  bool Token() {
    // A doubled brace is the way to type "{" itself; a "}" outside a token needs no doubling.
    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '{') {
      keys_->push_back(Plain('{'));
      Advance(2);
      return true;
    }
    // The search also stops at a line break, so a forgotten brace is reported where it opens and
    // cannot swallow later lines.
    const size_t close = text_.find_first_of("}\n", pos_ + 1);
    if (close == std::string_view::npos || text_[close] != '}')
      return Fail("the token that starts here has no closing \"}\"");
    const std::string_view name = text_.substr(pos_ + 1, close - pos_ - 1);
    const KeyStroke* key = FindNamedKey(name);
    if (key == nullptr) return Fail("unknown key name {" + std::string(name) + "}");
    keys_->push_back(*key);
    Advance(close + 1 - pos_);
    return true;
  }

  bool Character() {
    const auto byte = static_cast<unsigned char>(text_[pos_]);
    if (byte < 0x80) {
      keys_->push_back(Plain(byte));
      Advance(1);
      return true;
    }
    char32_t cp = 0;
    const size_t length = DecodeUtf8(text_, pos_, &cp);
    // Only this one byte is consumed; the next step tries to decode afresh from the byte after it.
    if (length == 0) {  // not UTF-8: a raw code page 437 byte
      keys_->push_back(Plain(byte));
      Advance(1);
      return true;
    }
    const int cp437 = Cp437FromCodePoint(cp);
    if (cp437 < 0) return Fail("a character that code page 437 has no key for");
    keys_->push_back(Plain(static_cast<uint8_t>(cp437)));
    // The position moves by bytes but the column by one, so a two-byte character still counts as
    // one column in messages.
    pos_ += length;
    ++column_;
    return true;
  }

  void Advance(size_t bytes) {
    pos_ += bytes;
    column_ += static_cast<int>(bytes);
  }

  bool Fail(const std::string& what) {
    *error_ = "line " + std::to_string(line_) + ", column " + std::to_string(column_) + ": " +
              what;
    return false;
  }

  std::string_view text_;
  std::vector<KeyStroke>* keys_;
  std::string* error_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

}  // namespace

bool ParseKeyScript(std::string_view text, std::vector<KeyStroke>* keys, std::string* error) {
  keys->clear();
  return Parser(text, keys, error).Run();
}

}  // namespace quelm
