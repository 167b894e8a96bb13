/*
 * Keeps pushed events and issued tokens in one SQLite database and serves them from statements
 * prepared once. The public calls take mutex_ before they use the shared connection, and each use
 * of a statement goes through StatementUse. push converts and inserts a batch inside one
 * transaction; pull hands events out in seq order, so a client can go on from the last seq it saw.
 * The token calls store and look up rows of issued_tokens.
 */
#include "devserver/event_store.h"

#include <chrono>

#include "core/ids.h"
#include "core/time_text.h"

namespace ovix::devserver {
namespace {

// AUTOINCREMENT does not reuse the seq of a stored row, even a deleted one, which keeps pull's
// cursor valid. UNIQUE lets several NULL event_ids stand side by side, so events without an id are
// not taken for duplicates. expires_at_us is NULL for refresh tokens.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS events (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  event_id TEXT UNIQUE,
  event_type TEXT NOT NULL,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  entity_version INTEGER NOT NULL,
  payload_json TEXT NOT NULL,
  source_device_id TEXT NOT NULL,
  parent_event_id TEXT,
  pushed_by_device_id TEXT NOT NULL,
  received_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS issued_tokens (
  token TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('access', 'refresh')),
  user_id TEXT NOT NULL,
  expires_at_us INTEGER,
  created_at TEXT NOT NULL
);
)sql";

// Runs at every start, hence IF NOT EXISTS in the schema. The tables must be there before the
// constructor prepares its statements, because SQLite resolves table names at that point.
db::Connection open_database(const fs::path& path) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  db::Connection conn(path, db::OpenOptions{});
  conn.exec("PRAGMA journal_mode = WAL");
  conn.exec("PRAGMA synchronous = NORMAL");
  conn.exec(kSchema);
  return conn;
}

// Leaves a reused statement reset (bindings cleared, read lock released) however its use ends.
class StatementUse {
 public:
  // Resetting on entry too means that binding never meets a statement still in mid-run, which
  // SQLite refuses.
  explicit StatementUse(db::Statement& st) : st_(st) { st_.reset(); }
  ~StatementUse() { st_.reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  db::Statement* operator->() { return &st_; }

 private:
  db::Statement& st_;
};

// A scalar field as text; absent or null gives `fallback`. Lists and maps are refused.
Json text_field(const Json& ev, const char* key, Json fallback) {
  const Json* v = member(ev, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_structured()) throw BadRequest(std::string("event field '") + key + "' must be text");
  return Json(text_form(*v));
}

// Like text_field, but the empty text also counts as absent.
Json optional_id_field(const Json& ev, const char* key) {
  Json v = text_field(ev, key, Json());
  // An empty id must become NULL: with "" stored as event_id, the second such event would clash
  // with the first under UNIQUE.
  if (v.is_string() && v.get_ref<const std::string&>().empty()) return Json();
  return v;
}

std::int64_t version_field(const Json& ev) {
  const Json* v = member(ev, "entity_version");
  if (!v || v->is_null()) return 1;
  try {
    return to_whole_number(*v);
  } catch (const std::invalid_argument&) {
    throw BadRequest("event field 'entity_version' must be a whole number");
  }
}

std::string payload_field(const Json& ev) {
  const Json* v = member(ev, "payload_json");
  if (!v || v->is_null()) return "{}";
  if (v->is_string()) return v->get_ref<const std::string&>().empty() ? "{}" : v->get<std::string>();
  // Lists and maps are accepted as well and written as text, so pull returns payload_json as a
  // string either way.
  if (v->is_structured()) return to_column_text(*v);
  throw BadRequest("event field 'payload_json' must be JSON text");
}

std::string random_token(const char* prefix) { return prefix + uuid_hex(uuid4()) + uuid_hex(uuid4()); }

std::int64_t micros(SystemTime t) { return t.time_since_epoch().count(); }

}  // namespace

// conn_ must be declared ahead of the statements in the class, since members are initialised in
// declaration order and each statement is prepared on conn_.
EventStore::EventStore(const fs::path& db_path)
    : conn_(open_database(db_path)),
      insert_event_(conn_.prepare(
          "INSERT INTO events (event_id, event_type, entity_type, entity_id, entity_version, payload_json, "
          "source_device_id, parent_event_id, pushed_by_device_id, received_at) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (event_id) DO NOTHING")),
      select_events_(conn_.prepare(
          "SELECT seq, event_id, event_type, entity_type, entity_id, entity_version, payload_json, "
          "source_device_id, parent_event_id FROM events WHERE seq > ? ORDER BY seq LIMIT ?")),
      count_events_(conn_.prepare("SELECT COUNT(*) FROM events")),
      insert_token_(conn_.prepare(
          "INSERT INTO issued_tokens (token, kind, user_id, expires_at_us, created_at) VALUES (?, ?, ?, ?, ?)")),
      select_refresh_(conn_.prepare("SELECT user_id FROM issued_tokens WHERE token = ? AND kind = 'refresh'")),
      select_access_(conn_.prepare(
          "SELECT 1 FROM issued_tokens WHERE token = ? AND kind = 'access' AND expires_at_us > ?")) {}

PushCounts EventStore::push(const Json& events, const std::string& device_id) {
  if (!events.is_array()) throw BadRequest("'events' must be a list");
  std::lock_guard lock(mutex_);
  PushCounts counts;
  // One bad event throws and undoes the whole batch. On the way out the statement is reset first,
  // then the transaction rolls back, and the mutex is released last, because destructors run in
  // reverse order of declaration.
  db::Transaction tx(conn_);
  const std::string received_at = utc_timestamp_text();
  for (const Json& ev : events) {
    if (!ev.is_object()) throw BadRequest("every event must be an object");
    Json source = text_field(ev, "source_device_id", Json(""));
    if (source.get_ref<const std::string&>().empty()) source = device_id;
    StatementUse st(insert_event_);
    st->bind_all({optional_id_field(ev, "event_id"), text_field(ev, "event_type", Json("")),
                  text_field(ev, "entity_type", Json("")), text_field(ev, "entity_id", Json("")),
                  Json(version_field(ev)), Json(payload_field(ev)), source,
                  optional_id_field(ev, "parent_event_id"), Json(device_id), Json(received_at)});
    st->step();
    // ON CONFLICT DO NOTHING is no error but changes 0 rows, so a repeated event_id, also within
    // one batch, counts as a duplicate.
    if (conn_.changes() > 0) ++counts.accepted;
    else ++counts.duplicates;
  }
  tx.commit();
  return counts;
}

Json EventStore::pull(std::optional<std::int64_t> since, std::int64_t limit) {
  // Limits out of range, 0 and negative ones included, mean the maximum.
  if (limit < 1 || limit > kMaxPullLimit) limit = kMaxPullLimit;
  std::lock_guard lock(mutex_);
  StatementUse st(select_events_);
  // seq starts at 1, so an absent since, read as 0, selects from the first event on.
  st->bind(1, Json(since.value_or(0))).bind(2, Json(limit));
  Json out = Json::array();
  while (st->step()) {
    Json row = st->row();
    Json ev = Json::object();
    for (const char* key : {"event_id", "event_type", "entity_type", "entity_id", "entity_version", "payload_json",
                            "source_device_id", "parent_event_id", "seq"})
      ev[key] = std::move(row[key]);
    out.push_back(std::move(ev));
  }
  return out;
}

std::int64_t EventStore::event_count() {
  std::lock_guard lock(mutex_);
  StatementUse st(count_events_);
  // COUNT(*) yields one row even for an empty table, so the result of step needs no test.
  st->step();
  return st->column(0).get<std::int64_t>();
}

// The caller must hold mutex_, as issue_tokens and refresh do; taking it here would lock it twice
// in one thread. The stored expiry and the returned text come from the same instant.
IssuedTokens EventStore::issue_access_locked(const std::string& user_id, const std::string& refresh_token) {
  const SystemTime now = now_utc();
  const SystemTime expires = now + std::chrono::seconds(kAccessTokenSeconds);
  IssuedTokens tokens{random_token("dev-at-"), refresh_token, utc_timestamp_text(expires)};
  StatementUse st(insert_token_);
  st->bind_all({Json(tokens.access_token), Json("access"), Json(user_id), Json(micros(expires)),
                Json(utc_timestamp_text(now))});
  st->step();
  return tokens;
}

IssuedTokens EventStore::issue_tokens(const std::string& user_id) {
  std::lock_guard lock(mutex_);
  // Both token rows are stored or neither.
  db::Transaction tx(conn_);
  const std::string refresh_token = random_token("dev-rt-");
  {
    StatementUse st(insert_token_);
    st->bind_all({Json(refresh_token), Json("refresh"), Json(user_id), Json(), Json(utc_timestamp_text())});
    st->step();
  }
  IssuedTokens tokens = issue_access_locked(user_id, refresh_token);
  tx.commit();
  return tokens;
}

std::optional<IssuedTokens> EventStore::refresh(const std::string& refresh_token) {
  if (refresh_token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::string user_id;
  {
    // The block resets the SELECT before the insert follows, so user_id is copied out of it.
    StatementUse st(select_refresh_);
    st->bind(1, Json(refresh_token));
    if (!st->step()) return std::nullopt;
    user_id = st->column(0).get<std::string>();
  }
  return issue_access_locked(user_id, refresh_token);
}

bool EventStore::is_valid_access_token(const std::string& token) {
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  StatementUse st(select_access_);
  // A token whose expiry equals the current microsecond is already invalid; kind = 'access' keeps
  // refresh tokens from passing.
  st->bind(1, Json(token)).bind(2, Json(micros(now_utc())));
  return st->step();
}

}  // namespace ovix::devserver
