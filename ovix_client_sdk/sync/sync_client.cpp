/*
 * Ties the process-wide store and one sync engine together for applications. Local changes go
 * through the engine into the sync_events table and are read back from the store for their row id;
 * the status counts come straight from that table. Push and pull wrap the engine's futures, do
 * their work on the caller's thread when the result is asked for, and need the client to live
 * until then.
 */
#include "ovix_client_sdk/sync/sync_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace ovix::sync {

SyncClient::SyncClient(const fs::path& config_dir, AccessTokenFn auth, std::string_view server_url,
                       EngineOptions options)
    : config_dir_(config_dir), auth_(std::move(auth)), server_url_(strip_trailing_slashes(server_url)) {
  // The store comes first because the database path, the engine and the device id are all taken
  // from it. The client shares ownership, so it keeps this store even if a later get_shared_store
  // call with another directory replaces the current one.
  store_ = store::get_shared_store(config_dir_);
  db_path_ = store_->db_path();
  engine_ = std::make_unique<SyncEngine>(store_, auth_, server_url_, "local", store_->get_or_create_device_id(),
                                         std::move(options));
}

// The version comes from the payload: {"version": 3} gives 3, and a payload without one gives 1.
// The engine returns the event id as text, so the row is looked up again to find its number.
std::int64_t SyncClient::add_event(std::string_view event_type, std::string_view entity_type,
                                   std::string_view entity_id, const Json& payload) const {
  Json version = 1;
  if (const Json* v = member(payload, "version"); !is_false_like(v)) version = to_whole_number(*v);
  std::string event_id = engine_->create_sync_event({.entity_type = std::string(entity_type),
                                                     .entity_id = std::string(entity_id),
                                                     .operation = std::string(event_type),
                                                     .payload = payload,
                                                     .version = version,
                                                     .parent_event_id = std::nullopt});
  auto row = store_->get_sync_event_by_event_id(event_id);
  if (!row) return 0;
  const Json* id = member(*row, "id");
  if (is_false_like(id)) return 0;
  return to_whole_number(*id);
}

// Unlike list_pending_sync_events, this neither filters by user nor limits the count.
std::vector<Json> SyncClient::_pending_events() const {
  return store_->connect().query("SELECT * FROM sync_events WHERE pushed = 0 ORDER BY id ASC");
}

Json SyncClient::get_sync_status() const {
  db::Connection conn = store_->connect();
  Json pending = conn.query_one("SELECT COUNT(*) AS n FROM sync_events WHERE pushed = 0")["n"];
  Json total = conn.query_one("SELECT COUNT(*) AS n FROM sync_events")["n"];
  return Json{{"status", "ok"}, {"db_path", path_text(db_path_)}, {"pending", pending}, {"total", total}};
}

// Sends at most 100 events per call and renames the engine's "sent" to "pushed". The inner get()
// is what makes the engine's deferred push run.
std::future<Json> SyncClient::push_events(std::string_view) const {
  return std::async(std::launch::deferred, [this] {
    Json result = engine_->push_events(100).get();
    const Json* status = member(result, "status");
    const Json* sent = member(result, "sent");
    const Json* total = member(result, "total");
    return Json{{"status", status ? *status : Json()},
                {"pushed", sent ? *sent : Json(0)},
                {"total", total ? *total : Json(0)}};
  });
}

// Only plain digits give a starting point: "42" starts at 42, while "abc", "-5" and empty text
// pull without one. The text is moved into the lambda because the work runs after this call has
// returned.
std::future<std::vector<Json>> SyncClient::pull_events(std::string_view, std::optional<std::string> since) const {
  return std::async(std::launch::deferred, [this, since = std::move(since)] {
    std::optional<std::int64_t> start;
    if (since && !since->empty() &&
        std::all_of(since->begin(), since->end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
      // Leading zeros go but the last digit stays, so "007" becomes "7" and "000" becomes "0".
      std::string_view digits(*since);
      while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
      std::int64_t value = 0;
      // A number past the 64-bit range cannot be a server position: no starting point then.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec == std::errc()) start = value;
    }
    // Waiting here runs the deferred pull, for at most 200 events. The engine's result object,
    // with its counts and status, is not passed on.
    engine_->pull_and_apply(start, 200).get();
    return std::vector<Json>{};
  });
}

}  // namespace ovix::sync
