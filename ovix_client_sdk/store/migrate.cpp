#include "ovix_client_sdk/store/migrate.h"

#include <sqlite3.h>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <exception>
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

// Files of the previous version copied aside when the shared database is first created.
constexpr const char* kBackupFiles[] = {"projects.json",         "conversations.db",        "sync_cache.db",
                                        "modules_registry.json", "local_bridge_token.json", "auth_tokens.json"};

void make_backup(const fs::path& config_dir) {
  fs::path folder = config_dir / "backup" / ("before_v5.2_" + utc_compact_stamp());
  fs::create_directories(folder);
  for (const char* name : kBackupFiles) {
    fs::path source = config_dir / name;
    std::error_code ec;
    if (fs::exists(source, ec)) copy_file_with_times(source, folder / name);
  }
}

std::string lock_holder_text() {
  return std::to_string(static_cast<long long>(getpid())) + "-" + uuid_hex(uuid4()).substr(0, 8);
}

// Takes the lock row, or takes over one older than `stale_after`. Returns the holder text written,
// or nullopt when another runner holds the lock.
std::optional<std::string> acquire_lock(db::Connection& conn, std::chrono::seconds stale_after) {
  std::string holder = lock_holder_text();
  std::string now = utc_timestamp_text();
  db::Transaction tx(conn);
  conn.exec(
      "CREATE TABLE IF NOT EXISTS migration_lock ("
      "id TEXT PRIMARY KEY, locked_by_process TEXT, locked_at TEXT)");
  try {
    conn.execute("INSERT INTO migration_lock (id, locked_by_process, locked_at) VALUES ('singleton', ?, ?)",
                 {holder, now});
    tx.commit();
    return holder;
  } catch (const db::SqliteError& e) {
    if (e.primary_code() != SQLITE_CONSTRAINT) throw;
  }
  Json row = conn.query_one("SELECT locked_at FROM migration_lock WHERE id = 'singleton'");
  if (row.is_object() && row["locked_at"].is_string()) {
    std::string cutoff = utc_timestamp_text(now_utc() - stale_after);
    // One compare-and-replace: only the runner that still sees the old time takes the row.
    int taken = conn.execute(
        "UPDATE migration_lock SET locked_by_process = ?, locked_at = ? "
        "WHERE id = 'singleton' AND locked_at = ? AND locked_at < ?",
        {holder, now, row["locked_at"], cutoff});
    if (taken == 1) {
      tx.commit();
      return holder;
    }
  }
  tx.rollback();
  return std::nullopt;
}

// Deletes our lock row. A failure is not reported: the row then waits to become stale.
void release_lock(db::Connection& conn, const std::string& holder) {
  try {
    if (conn.in_transaction()) conn.exec("ROLLBACK");
    db::Transaction tx(conn);
    conn.execute("DELETE FROM migration_lock WHERE id = 'singleton' AND locked_by_process = ?", {holder});
    tx.commit();
  } catch (const std::exception&) {
  }
}

std::vector<std::string> pending_file_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = path_text(entry.path().filename());
    if (is_migration_file_name(name, native_path_style())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool version_recorded(db::Connection& conn, const std::string& version) {
  if (!conn.has_table("schema_migrations")) return false;
  return !conn.query_one("SELECT 1 FROM schema_migrations WHERE version = ?", {version}).is_null();
}

// Records `version` unless the script has recorded it itself, and commits.
void record_version(db::Connection& conn, const std::string& version) {
  const char* sql = "INSERT OR REPLACE INTO schema_migrations (version, applied_at) VALUES (?, ?)";
  if (conn.in_transaction()) {
    // The script left its own transaction open: record inside it and end it.
    if (conn.query_one("SELECT 1 FROM schema_migrations WHERE version = ?", {version}).is_null())
      conn.execute(sql, {version, utc_timestamp_text()});
    conn.exec("COMMIT");
    return;
  }
  db::Transaction tx(conn);
  if (conn.query_one("SELECT 1 FROM schema_migrations WHERE version = ?", {version}).is_null())
    conn.execute(sql, {version, utc_timestamp_text()});
  tx.commit();
}

void apply_pending(db::Connection& conn, const fs::path& dir, Json& applied) {
  for (const std::string& name : pending_file_names(dir)) {
    std::string version = name.substr(0, name.size() - 4);
    if (version_recorded(conn, version)) continue;
    fs::path file = dir / to_fs_path(name);
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    conn.exec(read_text_file(file));
    record_version(conn, version);
    applied.push_back(version);
  }
}

// True when every migration file's version is recorded (entries that are not regular files aside).
bool up_to_date(db::Connection& conn, const fs::path& dir) {
  for (const std::string& name : pending_file_names(dir)) {
    std::string version = name.substr(0, name.size() - 4);
    std::error_code ec;
    if (!version_recorded(conn, version) && fs::is_regular_file(dir / to_fs_path(name), ec)) return false;
  }
  return true;
}

}  // namespace

bool is_migration_file_name(std::string_view name, PathStyle style) {
  if (name.size() < 4) return false;
  std::string_view ext = name.substr(name.size() - 4);
  return style == PathStyle::Windows ? ascii_lower(ext) == ".sql" : ext == ".sql";
}

Json ensure_migrated(const fs::path& config_dir, const MigrateOptions& options) {
  fs::path db_path = get_db_path(config_dir);
  Json report = Json::object();
  report["db_path"] = path_text(db_path);
  report["migrations"] = Json::array();
  report["backup"] = nullptr;

  std::error_code ec;
  if (!fs::exists(db_path, ec)) {
    make_backup(config_dir);
    report["backup"] = "created";
  }

  db::Connection conn(db_path, db::OpenOptions{.busy_timeout = 60s, .foreign_keys = true});
  fs::path migrations_dir = options.migrations_dir.value_or(default_migrations_dir());
  std::optional<std::string> holder;
  if (conn.has_table("schema_migrations")) {
    // Every start of every program of the suite comes through here: when nothing is pending and
    // nobody holds the lock, the answer is the same as after taking and releasing the lock, so
    // skip those two writes. A lock row present still gives "lock_held" (or a stale takeover).
    if (conn.has_table("migration_lock") && up_to_date(conn, migrations_dir) &&
        conn.query_one("SELECT 1 FROM migration_lock WHERE id = 'singleton'").is_null()) {
      return report;
    }
    holder = acquire_lock(conn, options.stale_lock_after);
    if (!holder) {
      report["skipped"] = "lock_held";
      return report;
    }
  }

  std::exception_ptr failure;
  try {
    apply_pending(conn, migrations_dir, report["migrations"]);
  } catch (...) {
    failure = std::current_exception();
  }
  if (holder) release_lock(conn, *holder);
  if (failure) std::rethrow_exception(failure);
  return report;
}

}  // namespace ovix::store
