/*
 * Implements the hash and random functions of core/crypto.h as one-shot OpenSSL calls.
 */
#include <stdexcept>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/crypto.h"

namespace ovix {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> out{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::array<std::uint8_t, 20> out{};
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data());
  return out;
}

void random_bytes(std::uint8_t* out, std::size_t count) {
  // RAND_bytes returns 1 only on success; any other result throws, so the caller does not go on
  // with unfilled bytes.
  if (RAND_bytes(out, static_cast<int>(count)) != 1) throw std::runtime_error("random source failed");
}

}  // namespace ovix
