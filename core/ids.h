// Identifiers: random (version 4) and name-based (version 5, URL namespace) UUIDs in canonical
// 36-character lower-case form.
#pragma once

#include <string>
#include <string_view>

namespace ovix {

std::string uuid4();
std::string uuid5_url(std::string_view name);
// The 32 hexadecimal digits of a canonical UUID (hyphens removed).
std::string uuid_hex(std::string_view canonical);

}  // namespace ovix
