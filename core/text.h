// Small text helpers shared by every unit: trimming and code-point prefixes of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace ovix {

// Removes ASCII white space (and, like Python's str.strip, the other Unicode blanks of
// Latin-1 and General Punctuation that commonly appear) at both ends.
std::string trim(std::string_view text);

// The first `count` code points of UTF-8 text (counting characters, not bytes).
std::string utf8_prefix(std::string_view text, std::size_t count);

// Number of code points in UTF-8 text.
std::size_t utf8_length(std::string_view text);

// Number of pieces left when the text is split at runs of white space.
std::size_t count_words(std::string_view text);

// Lower-cases ASCII letters.
std::string ascii_lower(std::string_view text);

}  // namespace ovix
