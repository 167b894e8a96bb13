// Unicode case mapping. The one seam over the platform's Unicode data
// (utf8proc here).
#pragma once

#include <string>
#include <string_view>

namespace ovix {

// Lower-case form of UTF-8 text for comparisons without regard to case (every script, not just
// ASCII). Invalid UTF-8 is returned unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace ovix
