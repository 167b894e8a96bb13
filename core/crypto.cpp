/*
 * Converts bytes to lower-case hexadecimal, and hashes text to hex by passing the sha256 digest
 * through the same conversion.
 */
#include "core/crypto.h"

namespace ovix {

std::string to_hex(const std::uint8_t* data, std::size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    // High half first: 0x2f becomes "2f".
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto digest = sha256(data);
  return to_hex(digest.data(), digest.size());
}

}  // namespace ovix
