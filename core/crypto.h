// Hashes and random bytes. This is the one seam over the platform's cryptography (OpenSSL here).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovix {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::array<std::uint8_t, 20> sha1(std::string_view data);
// Cryptographically strong random bytes; throws std::runtime_error when the source fails.
void random_bytes(std::uint8_t* out, std::size_t count);

// Lower-case hexadecimal of bytes.
std::string to_hex(const std::uint8_t* data, std::size_t count);
// Lower-case hexadecimal SHA-256 digest (64 characters).
std::string sha256_hex(std::string_view data);

}  // namespace ovix
