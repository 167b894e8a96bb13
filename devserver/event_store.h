// SQLite-backed state of the development server: the events devices push, in the order the server
// received them, and the tokens it has issued.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/sqlite.h"

namespace ovix::devserver {

// A request body the store cannot take (wrong shape or types); the server answers 400 with it.
class BadRequest : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct PushCounts {
  int accepted = 0;
  int duplicates = 0;
};

struct IssuedTokens {
  std::string access_token;
  std::string refresh_token;
  std::string token_expires_at;  // UTC timestamp text
};

// Owns the server's one database connection and its prepared statements. Called by the routes of
// DevServer from httplib's worker threads: every public operation takes the store's mutex.
class EventStore {
 public:
  static constexpr std::int64_t kMaxPullLimit = 1000;
  static constexpr std::int64_t kAccessTokenSeconds = 3600;

  // Opens (creating when missing) the database file and its tables; WAL journal, synchronous=NORMAL.
  explicit EventStore(const fs::path& db_path);
  EventStore(const EventStore&) = delete;
  EventStore& operator=(const EventStore&) = delete;

  // Stores the events of a push body's `events` list in one transaction. An event whose event_id is
  // already stored counts as a duplicate; events without an event_id are stored every time.
  // Throws BadRequest when `events` is not a list of event objects.
  PushCounts push(const Json& events, const std::string& device_id);

  // Events with a sequence number above `since` (all when absent), ascending, at most `limit`
  // (clamped to 1..kMaxPullLimit). Each carries the pushed fields plus `seq`.
  Json pull(std::optional<std::int64_t> since, std::int64_t limit);

  // Number of stored events.
  std::int64_t event_count();

  // A new access token and a new refresh token for `user_id`.
  IssuedTokens issue_tokens(const std::string& user_id);
  // A new access token under an issued refresh token (which stays valid); nullopt when unknown.
  std::optional<IssuedTokens> refresh(const std::string& refresh_token);
  // True for an access token issued here that has not expired.
  bool is_valid_access_token(const std::string& token);

 private:
  IssuedTokens issue_access_locked(const std::string& user_id, const std::string& refresh_token);

  std::mutex mutex_;
  db::Connection conn_;
  db::Statement insert_event_;
  db::Statement select_events_;
  db::Statement count_events_;
  db::Statement insert_token_;
  db::Statement select_refresh_;
  db::Statement select_access_;
};

}  // namespace ovix::devserver
