// Whole-file reads and writes of UTF-8 text and JSON.
//
// Text is read with line breaks normalised to "\n" and written with the platform's line breaks
// (CR LF on Windows). Writes replace the whole file through a temporary file in the same folder,
// so a reader never sees half a file. Errors throw std::runtime_error naming the path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "core/paths.h"

namespace ovix {

enum class FileAccess { Shared, OwnerOnly };

std::string read_file_bytes(const fs::path& path);
std::string read_text_file(const fs::path& path);
// Writes `text` (with "\n" line breaks) as the whole file. Parent folders must exist.
void write_text_file(const fs::path& path, std::string_view text, FileAccess access = FileAccess::Shared);

// Writes `value` as a two-space indented JSON file.
void write_json_file(const fs::path& path, const Json& value, FileAccess access = FileAccess::Shared);
// The parsed content of a JSON file; nullopt when it is missing, unreadable, does not parse or
// begins with a byte-order mark.
std::optional<Json> read_json_file(const fs::path& path);
// As above, but a missing file is nullopt and every other failure throws (the parser's message).
std::optional<Json> read_json_file_strict(const fs::path& path);

// Copies a file over any existing one and keeps its modification time.
void copy_file_with_times(const fs::path& from, const fs::path& to);

}  // namespace ovix
