// Timestamp texts and the parser of zone-less ISO-8601 date-times.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/time_text.h"

namespace ovix {
namespace {

using std::chrono::microseconds;

SystemTime at_micros(std::int64_t us) { return SystemTime(microseconds(us)); }

// 2026-01-02T03:04:05 UTC in microseconds since the epoch (computed with Python's datetime).
constexpr std::int64_t kInstant = 1767323045000000;

// The fraction is either absent or exactly six digits, padded with zeros on the left: 120 becomes
// .000120. The last case lies before the epoch and needs rounding down, not towards zero: -1
// microsecond belongs to second -1, which is 23:59:59, with 999999 microseconds left over.
TEST(UtcTimestampText, FractionLeftOutExactlyWhenMicrosecondsAreZero) {
  EXPECT_EQ(utc_timestamp_text(at_micros(kInstant)), "2026-01-02T03:04:05");
  EXPECT_EQ(utc_timestamp_text(at_micros(kInstant + 120)), "2026-01-02T03:04:05.000120");
  EXPECT_EQ(utc_timestamp_text(at_micros(kInstant + 1)), "2026-01-02T03:04:05.000001");
  EXPECT_EQ(utc_timestamp_text(at_micros(kInstant + 999999)), "2026-01-02T03:04:05.999999");
  EXPECT_EQ(utc_timestamp_text(at_micros(0)), "1970-01-01T00:00:00");
  EXPECT_EQ(utc_timestamp_text(at_micros(-1)), "1969-12-31T23:59:59.999999");
}

TEST(UtcTimestampText, CurrentTimesHaveTheStoredForm) {
  const std::regex form(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)");
  for (const std::string& text : {utc_timestamp_text(), local_timestamp_text()}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(std::regex_match(text, form));
    // The pattern would accept ".000000", so that form is ruled out here. Date and time fill 19
    // characters, the dot is at index 19 and the six digits start at index 20.
    if (text.size() > 19) {
      EXPECT_NE(text.substr(20), "000000");
    }
  }
  EXPECT_TRUE(std::regex_match(utc_compact_stamp(), std::regex(R"(^\d{8}_\d{6}$)")));
}

// Covers a text without a fraction, one with leading zeros in it and one with trailing zeros.
TEST(UtcTimestampText, ParsesBackToTheSameInstant) {
  for (std::int64_t us : {kInstant, kInstant + 7, kInstant + 500000}) {
    auto text = utc_timestamp_text(at_micros(us));
    SCOPED_TRACE(text);
    auto parsed = parse_naive_datetime(text);
    ASSERT_TRUE(parsed.has_value());
    // count() carries no unit, so this also holds SystemTime to microsecond ticks.
    EXPECT_EQ(parsed->time_since_epoch().count(), us);
  }
}

// Parts left out count as zero: "2026-01-02T03" is 1767312000 seconds for midnight plus 3 * 3600,
// so 1767322800. A blank may stand in for the T. A fraction has three or six digits, and ".123"
// means 123000 microseconds.
TEST(ParseNaiveDatetime, AcceptedForms) {
  struct Case {
    const char* text;
    std::int64_t micros;  // since the epoch, read as UTC
  };
  const std::vector<Case> cases = {
      {"2026-01-02", 1767312000000000},
      {"2026-01-02T03", 1767322800000000},
      {"2026-01-02 03:04", 1767323040000000},
      {"2026-01-02T03:04:05", 1767323045000000},
      {"2026-01-02T03:04:05.123", 1767323045123000},
      {"2026-01-02T03:04:05.123456", 1767323045123456},
      {"2024-02-29T23:59:59", 1709251199000000},
      {"1970-01-01", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_naive_datetime(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->time_since_epoch().count(), c.micros);
  }
}

// A zone suffix makes the text invalid rather than being dropped, since ignoring "+01:00" would
// shift the instant by an hour. Days are checked against the real calendar: 2025-02-29 fails where
// 2024-02-29 passes above. Each field needs its full number of digits, and a separator with
// nothing after it is refused.
TEST(ParseNaiveDatetime, RefusedTexts) {
  const std::vector<std::string> refused = {
      "2026-01-02T03:04:05Z",
      "2026-01-02T03:04:05+01:00",
      "2026-01-02T03:04:05.123+01:00",
      "2026-01-02T03:04:05.123456Z",
      "2026-13-01",
      "2026-02-30",
      "2025-02-29",
      "2026-01-02T24:00",
      "2026-01-02T03:60",
      "2026-01-02T03:04:60",
      "garbage",
      "",
      "2026-01-02T3",
      "2026-01-02T",
      "2026-01-02T03:",
      "2026-01-02T03:4",
      "2026-01-02T03:04:05.",
      "2026-01-02T03:04:05.1234",
      "2026-01-02T03:04:05.1234567",
      "2026-1-02",
      "26-01-02",
      "2026/01/02",
      "2026-01-02T03-04",
      " 2026-01-02",
  };
  for (const auto& text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_naive_datetime(text).has_value());
  }
}

}  // namespace
}  // namespace ovix
