/*
 * Finds blanks and character starts in UTF-8 text by looking at byte patterns, without decoding
 * it. trim and count_words share blank_at, which reads forwards; trim adds blank_before for the
 * far end. The prefix and length functions count lead bytes.
 */
#include "core/text.h"

namespace ovix {
namespace {

bool is_lead(unsigned char c) { return (c & 0xC0) != 0x80; }

// Length in bytes of a Unicode blank starting at `pos`, or 0.
std::size_t blank_at(std::string_view s, std::size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  auto rest = s.substr(pos);
  if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;  // NEL, NBSP
  if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80') {
    unsigned char t = static_cast<unsigned char>(rest[2]);
    // U+2000 to U+200A, U+2028, U+2029 and U+202F; E2 80 83, for example, is U+2003.
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
  }
  if (rest.starts_with("\xE2\x81\x9F") || rest.starts_with("\xE3\x80\x80") ||
      rest.starts_with("\xE1\x9A\x80"))
    return 3;
  return 0;
}

// Byte length of a blank that ends at `end` (exclusive), or 0.
std::size_t blank_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    std::size_t start = end - len;
    if (!is_lead(static_cast<unsigned char>(s[start]))) continue;
    // The blank must reach exactly to end: in a space followed by a stray 0x80, the lead byte is
    // two back but the blank is one byte long, so nothing is cut.
    return blank_at(s, start) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string trim(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end) {
    std::size_t n = blank_at(text, start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    std::size_t n = blank_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return std::string(text.substr(start, end - start));
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_lead(static_cast<unsigned char>(text[i]))) {
      // The cut waits for the lead byte of the next character, so no character is split: for C3 A9
      // 31 and count 1 it falls at byte 2.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if (is_lead(c)) ++n;
  return n;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0, pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    std::size_t blank = blank_at(text, pos);
    if (blank > 0) {
      in_word = false;
      pos += blank;
    } else {
      if (!in_word) ++words;
      in_word = true;
      // Going on by one byte is enough, since no blank starts with a continuation byte.
      ++pos;
    }
  }
  return words;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace ovix
