/*
 * Builds UUID text from sixteen bytes, random in uuid4 and taken from a SHA-1 hash in uuid5_url.
 * Both set the version and variant bits before canonical formats the result.
 */
#include "core/ids.h"

#include <array>
#include <cstdint>

#include "core/crypto.h"

namespace ovix {
namespace {

// RFC 4122 namespace for URLs: 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr std::array<std::uint8_t, 16> kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string canonical(const std::uint8_t* b) {
  std::string hex = to_hex(b, 16);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
         "-" + hex.substr(20, 12);
}

}  // namespace

std::string uuid4() {
  std::uint8_t b[16];
  random_bytes(b, sizeof b);
  // The high half of byte 6 becomes the version and the top two bits of byte 8 the variant: 0xff
  // turns into 0x4f and 0xbf.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  return canonical(b);
}

std::string uuid5_url(std::string_view name) {
  // The raw namespace bytes go in front of the name, not their text form. Equal names give equal
  // ids.
  std::string data(reinterpret_cast<const char*>(kUrlNamespace.data()), kUrlNamespace.size());
  data.append(name);
  auto digest = sha1(data);
  digest[6] = static_cast<std::uint8_t>((digest[6] & 0x0f) | 0x50);
  digest[8] = static_cast<std::uint8_t>((digest[8] & 0x3f) | 0x80);
  // Uses the first 16 of the 20 digest bytes.
  return canonical(digest.data());
}

std::string uuid_hex(std::string_view canonical_text) {
  std::string out;
  out.reserve(32);
  for (char c : canonical_text)
    if (c != '-') out.push_back(c);
  return out;
}

}  // namespace ovix
