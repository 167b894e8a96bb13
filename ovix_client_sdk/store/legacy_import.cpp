/*
 * Copies the data of four older files into the shared database inside one transaction, so an error
 * in any importer leaves no partial import. Two markers prevent a second run: a flag in the
 * migration state file, which is cheap to check, and a run row committed together with the data,
 * which has the final word. The tables the importers fill are not created here, so the migration
 * runner has to come first.
 */
#include "ovix_client_sdk/store/legacy_import.h"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/ids.h"
#include "core/sqlite.h"
#include "core/text.h"
#include "core/time_text.h"
#include "ovix_client_sdk/store/store_paths.h"

namespace ovix::store {
namespace {

using namespace std::chrono_literals;

// The one row of legacy_import_runs; its presence means the import has been committed.
constexpr const char* kRunId = "legacy_import_v1";

Json skipped(const char* reason) { return Json{{"status", "skipped"}, {"reason", reason}}; }

// Failures of a legacy database that only stop the importer reading it.
bool is_quiet_failure(const db::SqliteError& e) {
  // SQLITE_ERROR covers a missing table or column in an old database. Codes outside this list,
  // such as SQLITE_CORRUPT or SQLITE_NOTADB, are rethrown by read_legacy and abort the whole
  // import.
  switch (e.primary_code()) {
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return true;
    default:
      return false;
  }
}

// Runs `read` on a legacy database; false when it met a quiet failure.
bool read_legacy(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const db::SqliteError& e) {
    if (!is_quiet_failure(e)) throw;
    return false;
  }
}

db::Connection open_legacy(const fs::path& path) {
  // Read-only, so the import cannot alter the user's old files.
  return db::Connection(path, db::OpenOptions{.busy_timeout = 5s, .foreign_keys = false, .read_only = true});
}

bool exists(db::Connection& conn, const char* sql, const std::string& id) {
  return !conn.query_one(sql, {id}).is_null();
}

bool is_null_or_empty(const Json& value) {
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

int import_projects(db::Connection& conn, const fs::path& config_dir) {
  std::optional<Json> list = read_json_file(config_dir / "projects.json");
  if (!list) return 0;
  if (!list->is_array()) throw std::runtime_error("projects.json is not a list of objects");
  // The whole list is checked before the first insert.
  for (const Json& item : *list)
    if (!item.is_object()) throw std::runtime_error("projects.json is not a list of objects");

  std::string now = utc_timestamp_text();
  int count = 0;
  for (const Json& item : *list) {
    const Json* path = member(item, "path");
    std::string root = trim(path ? text_form(*path) : std::string());
    // Entries with a missing or blank path are passed over and not counted.
    if (root.empty()) continue;
    // Same formula as project_id_for_path in the store, so registering a path that normalizes to
    // this text later updates this row instead of adding a second one.
    std::string id = uuid5_url("ovix:project:" + root);
    // Also catches a path listed twice: the second entry finds the row just inserted.
    if (exists(conn, "SELECT 1 FROM projects WHERE id = ?", id)) continue;
    conn.execute(
        "INSERT INTO projects (id, user_id, name, root_path, created_at, updated_at) "
        "VALUES (?, 'local', ?, ?, ?, ?)",
        {id, last_path_component(root), root, now, now});
    ++count;
  }
  return count;
}

void import_conversations(db::Connection& conn, const fs::path& config_dir, Json& counts) {
  fs::path file = config_dir / "conversations.db";
  std::error_code ec;
  if (!fs::exists(file, ec)) return;

  std::optional<db::Connection> legacy;
  std::vector<Json> rows;
  // Opening happens inside the guarded call, so a file that cannot be opened is skipped as quietly
  // as one that cannot be queried. The connection stays in the optional because the messages are
  // read through it later.
  if (!read_legacy([&] {
        legacy.emplace(open_legacy(file));
        rows = legacy->query("SELECT id, title, created_at FROM conversations");
      }))
    return;
  int conversations = 0;
  for (const Json& row : rows) {
    std::string id = text_form(row["id"]);
    if (exists(conn, "SELECT 1 FROM conversations WHERE id = ?", id)) continue;
    Json title = is_null_or_empty(row["title"]) ? Json("Conversation") : row["title"];
    // One value serves both created_at and updated_at, so a conversation without a time gets the
    // import time for both.
    Json created = is_null_or_empty(row["created_at"]) ? Json(utc_timestamp_text()) : row["created_at"];
    conn.execute(
        "INSERT INTO conversations (id, user_id, project_id, title, created_at, updated_at) "
        "VALUES (?, 'local', NULL, ?, ?, ?)",
        {id, title, created, created});
    ++conversations;
  }
  counts["conversations"] = conversations;

  // A quiet failure here leaves the message counter at 0 but keeps the conversations already
  // inserted in the open transaction.
  if (!read_legacy([&] {
        rows = legacy->query("SELECT id, conversation_id, role, content, created_at FROM messages ORDER BY id ASC");
      }))
    return;
  int messages = 0;
  for (const Json& row : rows) {
    // The prefix keeps old ids apart from the UUIDs given to new messages: old id 7 becomes
    // "legacy-msg-7".
    std::string id = "legacy-msg-" + text_form(row["id"]);
    if (exists(conn, "SELECT 1 FROM messages WHERE id = ?", id)) continue;
    // A null stays null here instead of being turned into text.
    Json conversation = row["conversation_id"].is_null() ? Json() : Json(text_form(row["conversation_id"]));
    conn.execute(
        "INSERT INTO messages (id, conversation_id, role, content, created_at, version, deleted) "
        "VALUES (?, ?, ?, ?, ?, 1, 0)",
        {id, conversation, row["role"], row["content"], row["created_at"]});
    ++messages;
  }
  counts["messages"] = messages;
}

int import_sync_cache(db::Connection& conn, const fs::path& config_dir) {
  fs::path file = config_dir / "sync_cache.db";
  std::error_code ec;
  if (!fs::exists(file, ec)) return 0;

  std::vector<Json> rows;
  // Selecting every column lets tables with differing layouts be read; the lookup below copes with
  // columns that are absent.
  if (!read_legacy([&] { rows = open_legacy(file).query("SELECT * FROM sync_events"); })) return 0;
  int count = 0;
  for (const Json& row : rows) {
    // The fallback applies only when the column does not exist; a null in an existing column is
    // passed on as null.
    auto column = [&](const char* name, Json fallback) { return row.contains(name) ? row[name] : fallback; };
    // A "payload" column wins over "payload_json"; with neither, or with a null value, an empty
    // object is stored.
    Json payload = row.contains("payload") ? row["payload"] : column("payload_json", "{}");
    std::string payload_text = payload.is_null() ? "{}" : text_form(payload);
    Json pushed = column("pushed", 0);
    // No duplicate check is possible here because the old row id is not carried over. Only the run
    // row keeps these events from being inserted twice.
    conn.execute(
        "INSERT INTO sync_events (user_id, event_type, entity_type, entity_id, payload_json, created_at, pushed) "
        "VALUES ('local', ?, ?, ?, ?, ?, ?)",
        {column("event_type", "unknown"), column("entity_type", "unknown"), column("entity_id", ""), payload_text,
         column("created_at", utc_timestamp_text()), pushed.is_null() ? 0 : to_whole_number(pushed)});
    ++count;
  }
  return count;
}

int import_modules(db::Connection& conn, const fs::path& config_dir) {
  std::optional<Json> registry = read_json_file(config_dir / "modules_registry.json");
  if (!registry) return 0;
  if (!registry->is_object()) throw std::runtime_error("modules_registry.json is not an object");
  std::string now = utc_timestamp_text();
  int count = 0;
  for (const auto& [module_id, value] : registry->items()) {
    if (!value.is_object()) continue;
    // Unlike projects and conversations, an entry already present for this module is overwritten
    // by the old file's value.
    conn.execute("INSERT OR REPLACE INTO module_registry_entries (module_id, json, updated_at) VALUES (?, ?, ?)",
                 {module_id, to_column_text(value), now});
    ++count;
  }
  return count;
}

void mark_imported(const fs::path& config_dir) {
  // The state is read first so that its other keys survive the rewrite.
  Json state = read_migration_state(config_dir);
  state["legacy_import_v1"] = true;
  state["legacy_import_at"] = utc_timestamp_text();
  write_migration_state(config_dir, state);
}

}  // namespace

Json import_legacy_if_needed(const fs::path& config_dir) {
  if (!is_false_like(member(read_migration_state(config_dir), "legacy_import_v1")))
    return skipped("already_imported");
  fs::path db_path = get_db_path(config_dir);
  std::error_code ec;
  // Nothing is marked in this case, so a later call can still import once the database exists.
  if (!fs::exists(db_path, ec)) return skipped("no_db");

  // Every counter starts at 0 because an importer that finds no file may return without setting
  // its own.
  Json counts{{"projects", 0}, {"conversations", 0}, {"messages", 0}, {"sync_events", 0}, {"modules", 0}};
  {
    db::Connection conn(db_path, db::OpenOptions{.busy_timeout = 30s, .foreign_keys = true});
    // Processes of the suite start together: the write lock taken here and the run row make sure
    // that only one of them imports, whatever the state file says.
    db::Transaction tx(conn, db::Transaction::Mode::Immediate);
    conn.exec("CREATE TABLE IF NOT EXISTS legacy_import_runs (id TEXT PRIMARY KEY, imported_at TEXT)");
    // The row can exist without the state flag when another process has just finished, or when a
    // run ended between its commit and mark_imported. The flag is then written to catch up.
    if (exists(conn, "SELECT 1 FROM legacy_import_runs WHERE id = ?", kRunId)) {
      tx.rollback();
      mark_imported(config_dir);
      return skipped("already_imported");
    }
    counts["projects"] = import_projects(conn, config_dir);
    import_conversations(conn, config_dir, counts);
    counts["sync_events"] = import_sync_cache(conn, config_dir);
    counts["modules"] = import_modules(conn, config_dir);
    // Committed together with the imported rows, so the marker and the data exist either both or
    // not at all.
    conn.execute("INSERT INTO legacy_import_runs (id, imported_at) VALUES (?, ?)", {kRunId, utc_timestamp_text()});
    tx.commit();
  }
  // Must follow the commit: a flag written earlier would block every later import if the commit
  // failed.
  mark_imported(config_dir);
  counts["status"] = "ok";
  return counts;
}

Json ensure_shared_store_ready(const fs::path& config_dir, const MigrateOptions& options) {
  Json report = Json::object();
  // Migration goes first because it creates the database file and the tables that the import
  // inserts into.
  report["migrate"] = ensure_migrated(config_dir, options);
  report["legacy_import"] = import_legacy_if_needed(config_dir);
  return report;
}

}  // namespace ovix::store
