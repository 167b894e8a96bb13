// The sync event queue: the `sync_events` table as outbox and journal, and the entity-version
// lookup that remote events are compared against.
#include "core/text.h"
#include "core/time_text.h"
#include "ovix_client_sdk/store/shared_store.h"

namespace ovix::store {
namespace {

// Caps last_error, so that a long failure text, such as one quoting a whole reply, does not swell
// the row.
constexpr std::size_t kMaxErrorChars = 2000;

bool one_of(std::string_view value, std::string_view a, std::string_view b) { return value == a || value == b; }

// A missing row and a NULL version both read as 0, so a first remote event of version 1 is not
// older than the local state and gets applied.
std::int64_t version_of(db::Connection& conn, const char* sql, const std::string& id) {
  Json row = conn.query_one(sql, {id});
  if (!row.is_object() || row["version"].is_null()) return 0;
  return to_whole_number(row["version"]);
}

}  // namespace

std::optional<Json> SharedStore::get_sync_event_by_event_id(std::string_view event_id) const {
  if (event_id.empty()) return std::nullopt;
  Json row = connect().query_one("SELECT * FROM sync_events WHERE event_id = ? LIMIT 1", {event_id});
  if (row.is_null()) return std::nullopt;
  return row;
}

// INSERT OR IGNORE makes a repeated event id a no-op: the first row stays as it was, and write_one
// reports 0. An absent event or parent id is bound as NULL, not as empty text.
std::int64_t SharedStore::enqueue_sync_event(const SyncEventInput& in) const {
  std::string now = utc_timestamp_text();
  std::string payload = to_column_text(in.payload);
  std::int64_t version = to_whole_number(in.entity_version);
  std::string source = in.source_device_id && !in.source_device_id->empty() ? *in.source_device_id
                                                                          : get_or_create_device_id();
  return write_one(
      "INSERT OR IGNORE INTO sync_events (user_id, event_type, entity_type, entity_id, payload_json, created_at, "
      "pushed, event_id, source_device_id, parent_event_id, retry_count, last_error, applied, applied_at, "
      "entity_version) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 0, NULL, 0, NULL, ?)",
      {in.user_id, in.event_type, in.entity_type, in.entity_id, payload, now,
       in.event_id ? Json(*in.event_id) : Json(), source,
       in.parent_event_id ? Json(*in.parent_event_id) : Json(), version});
}

// Ascending row id is the order of queueing, so changes go out in the order they were made. A row
// whose delivery failed keeps pushed = 0 and comes back in the next run at its old place.
std::vector<Json> SharedStore::list_pending_sync_events(std::string_view user_id, std::int64_t limit) const {
  return connect().query("SELECT * FROM sync_events WHERE user_id = ? AND pushed = 0 ORDER BY id ASC LIMIT ?",
                         {user_id, limit});
}

void SharedStore::mark_sync_event_sent(std::int64_t row_id) const {
  write_one("UPDATE sync_events SET pushed = 1 WHERE id = ?", {row_id});
}

// COALESCE is needed because NULL + 1 is NULL in SQL: a NULL count becomes 1, and 2 becomes 3. The
// row stays pending, and last_error keeps just the latest failure.
void SharedStore::increment_sync_event_retry(std::int64_t row_id, std::string_view err) const {
  write_one("UPDATE sync_events SET retry_count = COALESCE(retry_count, 0) + 1, last_error = ? WHERE id = ?",
            {utf8_prefix(err, kMaxErrorChars), row_id});
}

void SharedStore::mark_sync_event_applied(std::string_view event_id) const {
  if (event_id.empty()) return;
  write_one("UPDATE sync_events SET applied = 1, applied_at = ? WHERE event_id = ?",
            {utc_timestamp_text(), event_id});
}

// The result is compared with a remote event's version. Soft-deleted rows are not filtered out, so
// a deleted entity still answers with its version and still holds off older events.
std::int64_t SharedStore::get_entity_version(std::string_view entity_type, std::string_view entity_id) const {
  std::string type = trim(entity_type), id = trim(entity_id);
  if (type.empty() || id.empty()) return 0;
  // For vaults, presence stands in for a version: an existing vault counts as 1 and a missing one
  // as 0, so a remote event of version 1 or higher passes the test either way.
  if (one_of(type, "vault", "vaults")) {
    return connect().query_one("SELECT 1 AS found FROM vaults WHERE id = ?", {id}).is_null() ? 0 : 1;
  }
  const char* sql = nullptr;
  if (one_of(type, "vault_page", "vault_pages")) sql = "SELECT version FROM vault_pages WHERE id = ?";
  else if (one_of(type, "artifact", "artifacts")) sql = "SELECT version FROM artifacts WHERE id = ?";
  else if (one_of(type, "workflow_definition", "workflow_definitions"))
    sql = "SELECT version FROM workflow_definitions WHERE id = ?";
  // A type with no versioned table, such as "project", has no local version to defend, and no
  // connection is opened for it.
  if (sql == nullptr) return 0;
  db::Connection conn = connect();
  return version_of(conn, sql, id);
}

}  // namespace ovix::store
