/*
 * Turns instants into timestamp texts and such texts back into instants. Every formatted time
 * passes through broken_down, which picks UTC or local fields; format_at also carries the
 * microseconds to format. The parser works from left to right and stops where the text ends, with
 * time fields not given staying zero.
 */
#include "core/time_text.h"

#include <cstdio>
#include <ctime>

namespace ovix {
namespace {

std::string format(const std::tm& tm, long micros) {
  char buf[96];
  if (micros == 0) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    // The fraction is padded to six digits, so 5000 microseconds print as .005000.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  }
  return buf;
}

std::tm broken_down(std::time_t t, bool utc) {
  std::tm tm{};
#ifdef _WIN32
  if (utc) gmtime_s(&tm, &t); else localtime_s(&tm, &t);
#else
  if (utc) gmtime_r(&t, &tm); else localtime_r(&t, &tm);
#endif
  return tm;
}

// Checks the range before reading, so pos may lie past the end, and writes out only on success.
bool digits(std::string_view text, size_t pos, size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

std::string format_at(SystemTime at, bool utc) {
  // floor, not a truncating cast, keeps micros within 0 to 999999 before 1970 as well: -0.25 s
  // becomes second -1 plus 750000.
  auto secs = std::chrono::floor<std::chrono::seconds>(at);
  long micros = static_cast<long>((at - secs).count());
  return format(broken_down(std::chrono::system_clock::to_time_t(secs), utc), micros);
}

}  // namespace

SystemTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::string utc_timestamp_text() { return format_at(now_utc(), true); }
std::string utc_timestamp_text(SystemTime at) { return format_at(at, true); }
// The text does not say that it is local; parse_naive_datetime would read it as UTC.
std::string local_timestamp_text() { return format_at(now_utc(), false); }

std::string utc_compact_stamp() {
  // Whole seconds only: two calls within one second give the same stamp.
  std::tm tm = broken_down(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()), true);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm);
  return buf;
}

std::optional<SystemTime> parse_naive_datetime(std::string_view text) {
  int year, month, day, hour = 0, minute = 0, second = 0;
  long micros = 0;
  // The size test must stand before text[4] and text[7] are read, as the first digits call proves
  // just four bytes.
  if (!digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day))
    return std::nullopt;
  size_t pos = 10;
  if (pos < text.size()) {
    // One separator character, then the time.
    pos += 1;
    if (!digits(text, pos, 2, hour)) return std::nullopt;
    pos += 2;
    if (pos < text.size()) {
      if (text[pos] != ':' || !digits(text, pos + 1, 2, minute)) return std::nullopt;
      pos += 3;
      if (pos < text.size()) {
        if (text[pos] != ':' || !digits(text, pos + 1, 2, second)) return std::nullopt;
        pos += 3;
        if (pos < text.size()) {
          if (text[pos] != '.') return std::nullopt;
          size_t frac = text.size() - pos - 1;
          int value = 0;
          if ((frac != 3 && frac != 6) || !digits(text, pos + 1, frac, value)) return std::nullopt;
          // Three digits are milliseconds: .250 gives 250 * 1000 = 250000.
          micros = frac == 3 ? value * 1000L : value;
        }
      }
    }
  }
  using namespace std::chrono;
  year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // ok() knows month lengths and leap years, so 2023-02-29 is refused; so is second 60.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return time_point_cast<microseconds>(sys_days{ymd}) + hours{hour} + minutes{minute} +
         std::chrono::seconds{second} + microseconds{micros};
}

}  // namespace ovix
