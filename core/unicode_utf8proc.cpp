/*
 * Lower-cases UTF-8 text one code point at a time with utf8proc; each maps to a single code point,
 * though its byte length may change.
 */
#include <utf8proc.h>

#include "core/unicode.h"

namespace ovix {

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t pos = 0, size = static_cast<utf8proc_ssize_t>(text.size());
  while (pos < size) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + pos, size - pos, &cp);
    // One bad sequence discards what was built so far and returns the input.
    if (n <= 0) return std::string(text);
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t len = utf8proc_encode_char(utf8proc_tolower(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    pos += n;
  }
  return out;
}

}  // namespace ovix
