// Timestamp texts. Stored times are UTC "YYYY-MM-DDTHH:MM:SS.ffffff" without zone; the fraction is
// left out when the microseconds are zero, so texts order correctly as text only within one form.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ovix {

using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

SystemTime now_utc();

// The current UTC time as timestamp text.
std::string utc_timestamp_text();
// The given instant as UTC timestamp text.
std::string utc_timestamp_text(SystemTime at);
// The current local time in the same form.
std::string local_timestamp_text();
// The current UTC time as "%Y%m%d_%H%M%S" (backup folder stamps).
std::string utc_compact_stamp();

// Parses an ISO-8601 date-time without zone: YYYY-MM-DD, optionally one separator character and
// HH, HH:MM, HH:MM:SS, HH:MM:SS.fff or HH:MM:SS.ffffff. Anything else (a zone designator included)
// gives nullopt. The result is read as UTC.
std::optional<SystemTime> parse_naive_datetime(std::string_view text);

}  // namespace ovix
