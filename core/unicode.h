// Unicode character classes and case mapping. The one seam over the platform's Unicode data
// (utf8proc here).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovix {

// Lower-case form of UTF-8 text for comparisons without regard to case (every script, not just
// ASCII). Invalid UTF-8 is returned unchanged.
std::string unicode_lower(std::string_view text);

// True for letters and digits of any script.
bool is_letter_or_digit(std::int32_t code_point);

}  // namespace ovix
