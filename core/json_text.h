// JSON value type and the text forms the whole system writes.
//
// Column text (what goes into database columns and onto the wire) is compact with ", " between
// items and ": " after keys, and keeps non-ASCII characters as they are. File text is indented by
// two spaces. Both keep the insertion order of object keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovix {

using Json = nlohmann::ordered_json;

// Compact text: {"a": 1, "b": [1, 2]}. Throws Json's type_error for text that is not valid UTF-8.
std::string to_column_text(const Json& value);

// Two-space indented text, as written to JSON files (no trailing line break).
std::string to_file_text(const Json& value);

// Parses JSON text; throws nlohmann::json::parse_error (its what() is the parser's message).
// Text nesting deeper than 512 levels is refused the same way.
Json parse_json(std::string_view text);

// Parses JSON text; nullopt when it does not parse.
std::optional<Json> try_parse_json(std::string_view text);

// Absent (nullptr), null, false, 0, "", [] and {} are false-like; every other value is truthy.
bool is_false_like(const Json* value);
bool is_false_like(const Json& value);

// The member `key` of an object, or nullptr when `object` is no object or lacks the key.
const Json* member(const Json& object, std::string_view key);

// The first member among `keys` whose value is not false-like, or nullptr.
const Json* first_truthy(const Json& object, std::initializer_list<std::string_view> keys);

// Whole-number conversion: integers, integral floats, and decimal texts with an optional sign and
// surrounding blanks. Anything else throws std::invalid_argument naming the value.
std::int64_t to_whole_number(const Json& value);

// Text form of a scalar: texts as they are, numbers in decimal, booleans "True"/"False", null as
// the empty text; lists and maps as column text.
std::string text_form(const Json& value);

}  // namespace ovix
