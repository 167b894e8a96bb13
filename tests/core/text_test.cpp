// Trimming, code-point prefixes and lengths, word counts and ASCII lower-casing of UTF-8 text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace ovix {
namespace {

struct TrimCase {
  const char* name;
  std::string text;
  std::string expected;
};

// Blanks have to be matched as whole UTF-8 sequences, not byte by byte. "à" is C3 A0 and shares
// its last byte with the no-break space C2 A0; E4 80 80 shares its last two bytes with the
// ideographic space E3 80 80. Cutting single bytes would damage both letters.
TEST(Trim, AsciiAndUnicodeBlanks) {
  // Some literals are split, as in "\xC2\xA0" "b", because a hex escape takes in every hex digit
  // that follows and would swallow the b.
  const std::vector<TrimCase> cases = {
      {"nothing to trim", "abc", "abc"},
      {"ASCII blanks", " \t\r\n\v\fabc d\t\n", "abc d"},
      {"only blanks", " \t\n ", ""},
      {"empty", "", ""},
      {"no-break space", "\xC2\xA0x\xC2\xA0", "x"},
      {"ideographic space", "\xE3\x80\x80x y\xE3\x80\x80", "x y"},
      {"en quad and em space", "\xE2\x80\x80\xE2\x80\x83x\xE2\x80\x8A", "x"},
      {"line and paragraph separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
      {"narrow no-break and math space", "\xE2\x80\xAFx\xE2\x81\x9F", "x"},
      {"next line", "\xC2\x85x\xC2\x85", "x"},
      {"ogham space", "\xE1\x9A\x80x", "x"},
      {"file separators", "\x1cx\x1f", "x"},
      {"inner blanks stay", "\xC2\xA0 a\xC2\xA0" "b \xE3\x80\x80", "a\xC2\xA0" "b"},
      {"zero-width space is no blank", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
      {"letters ending in A0 stay", "x\xC3\xA0", "x\xC3\xA0"},  // à
      {"CJK ending in 80 80 stays", "\xE4\x80\x80", "\xE4\x80\x80"},
      {"non-ASCII letters", " é漢 ", "é漢"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim(c.text), c.expected);
  }
}

TEST(Utf8Prefix, CountsCodePoints) {
  const std::string text = "aé😀漢b";  // 1 + 2 + 4 + 3 + 1 bytes
  EXPECT_EQ(utf8_prefix(text, 0), "");
  // Counts 1 to 5 cut the 11 bytes after byte 1, 3, 7, 10 and 11, so a cut does not fall inside a
  // sequence.
  EXPECT_EQ(utf8_prefix(text, 1), "a");
  EXPECT_EQ(utf8_prefix(text, 2), "aé");
  EXPECT_EQ(utf8_prefix(text, 3), "aé😀");
  EXPECT_EQ(utf8_prefix(text, 4), "aé😀漢");
  EXPECT_EQ(utf8_prefix(text, 5), text);
  // A count beyond the end gives the whole text.
  EXPECT_EQ(utf8_prefix(text, 100), text);
  EXPECT_EQ(utf8_prefix("", 3), "");
}

TEST(Utf8Length, CountsCodePoints) {
  EXPECT_EQ(utf8_length(""), 0u);
  EXPECT_EQ(utf8_length("abc"), 3u);
  EXPECT_EQ(utf8_length("é"), 1u);
  EXPECT_EQ(utf8_length("😀"), 1u);
  EXPECT_EQ(utf8_length("aé😀漢b"), 5u);
}

// A run of blanks separates once, and blanks at either end add no empty word. Multi-byte blanks
// split too: E3 80 80 and C2 A0 turn "a b c" into three words.
TEST(CountWords, SplitsAtRunsOfBlanks) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t words;
  };
  const std::vector<Case> cases = {
      {"two words", "a  b\n", 2},
      {"empty", "", 0},
      {"blanks only", "  ", 0},
      {"one word", "word", 1},
      {"leading and trailing blanks", "\t one two  three \n", 3},
      {"unicode blank separates", "a\xE3\x80\x80" "b\xC2\xA0" "c", 3},
      {"non-ASCII words", "héllo wörld 漢字", 3},
      {"punctuation is part of a word", "a, b. -- c", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_words(c.text), c.words);
  }
}

// É keeps its case because only the letters A to Z are mapped.
TEST(AsciiLower, OnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("AbC-Z09_é É"), "abc-z09_é É");
  EXPECT_EQ(ascii_lower(""), "");
}

}  // namespace
}  // namespace ovix
