/*
 * Runs ensure_migrated against throwaway config folders and checks what it leaves behind: the
 * returned JSON report, the backup folder and the database, which open_db reopens separately.
 * Tests that need more than the installed scripts build a folder with migrations_with and pass it
 * through MigrateOptions. The lock tests depend on call order: a config's first run leaves no
 * migration_lock table and the second creates it, so a lock row can be planted only after two
 * runs. The last test covers the JSON state file, which is read and written apart from the
 * database.
 */
#include "ovix_client_sdk/store/migrate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <regex>

#include "core/files.h"
#include "core/sqlite.h"
#include "core/time_text.h"
#include "ovix_client_sdk/store/store_paths.h"
#include "tests/support/temp_dir.h"

namespace ovix::store {
namespace {

using namespace std::chrono_literals;
using ovix::testing::TempDir;
using ovix::testing::write_file;

const std::vector<std::string> kRequiredTables = {
    "projects",  "conversations", "messages",  "workflow_definitions",    "workflow_executions", "sync_events",
    "sync_conflicts", "vaults",   "vault_pages", "artifacts", "tool_results", "module_registry_entries",
    "tombstones", "project_device_paths", "device_sync_state", "audit_log"};

// A separate connection sees committed data alone, so the checks cannot pass on work that a
// migration run left uncommitted.
db::Connection open_db(const fs::path& config) { return db::Connection(get_db_path(config), db::OpenOptions{}); }

// The zero-padded prefixes make text order equal to numeric order, so tests can address rows by
// index.
std::vector<Json> versions(const fs::path& config) {
  return open_db(config).query("SELECT version, applied_at FROM schema_migrations ORDER BY version");
}

// A migrations folder holding the installed files followed by `extra` (name -> script).
fs::path migrations_with(const TempDir& tmp, const std::vector<std::pair<std::string, std::string>>& extra) {
  fs::path dir = tmp / "migrations";
  fs::create_directories(dir);
  // The installed scripts come along so that a fresh config still gets the full schema, while on a
  // migrated config just the extras are pending.
  for (const auto& entry : fs::directory_iterator(default_migrations_dir()))
    fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
  for (const auto& [name, script] : extra) write_file(dir / name, script);
  return dir;
}

// Runs after the first have created the lock table.
void insert_lock_row(const fs::path& config, const std::string& locked_at) {
  // The caller must have migrated this config once already. On a fresh config this call would be
  // the first run, and the INSERT below would find no table.
  ensure_migrated(config);
  // The id is the same 'singleton' that a real holder writes, so the planted row stands for a lock
  // held by another process.
  open_db(config).execute(
      "INSERT INTO migration_lock (id, locked_by_process, locked_at) VALUES ('singleton', 'other-1234abcd', ?)",
      {locked_at});
}

TEST(Migrate, FirstRunOnEmptyConfigBacksUpAndAppliesBothFiles) {
  TempDir tmp;
  // The folder does not exist yet, so the run has to create it.
  fs::path config = tmp / "cfg";
  Json report = ensure_migrated(config);

  Json expected = Json::object();
  expected["db_path"] = path_text(config / "data" / "ovix_shared.db");
  expected["migrations"] = {"001_initial", "002_device_aware_vault_sync"};
  expected["backup"] = "created";
  // Comparing the dumped text also pins the key order and the absence of a skipped key.
  EXPECT_EQ(report.dump(), expected.dump());

  std::vector<fs::path> backups;
  for (const auto& e : fs::directory_iterator(config / "backup")) backups.push_back(e.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(path_text(backups[0].filename()), std::regex(R"(before_v5\.2_\d{8}_\d{6})")));
  // A new config has no legacy files to copy, so "created" refers to the folder itself, even when
  // it stays empty.
  EXPECT_TRUE(fs::is_empty(backups[0]));

  db::Connection conn = open_db(config);
  for (const auto& table : kRequiredTables) EXPECT_TRUE(conn.has_table(table)) << table;
  EXPECT_FALSE(conn.has_table("migration_lock"));
  auto recorded = versions(config);
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0]["version"], "001_initial");
  EXPECT_EQ(recorded[1]["version"], "002_device_aware_vault_sync");
  EXPECT_TRUE(parse_naive_datetime(recorded[0]["applied_at"].get<std::string>()).has_value());
}

TEST(Migrate, BackupCopiesPresentLegacyFilesWithTheirTimes) {
  TempDir tmp;
  fs::path config = tmp.path();
  write_file(config / "projects.json", "[]");
  write_file(config / "auth_tokens.json", "{\"a\": 1}");
  // An age of two days makes a copy stamped with the current time fail the comparison at the end.
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(config / "projects.json", old_time);

  ensure_migrated(config);

  fs::path backup = fs::directory_iterator(config / "backup")->path();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(backup)) names.push_back(path_text(e.path().filename()));
  // Directory iteration order is unspecified, so the names are sorted before the exact comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"auth_tokens.json", "projects.json"}));
  EXPECT_EQ(fs::last_write_time(backup / "projects.json"), old_time);
}

TEST(Migrate, SecondRunTakesAndReleasesTheLockAndAppliesNothing) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  Json report = ensure_migrated(tmp.path());

  EXPECT_TRUE(report["backup"].is_null());
  EXPECT_EQ(report["migrations"], Json::array());
  EXPECT_FALSE(report.contains("skipped"));
  db::Connection conn = open_db(tmp.path());
  // The table with no rows in it is the trace of a lock that was taken and then released; the
  // first run leaves no such table.
  ASSERT_TRUE(conn.has_table("migration_lock"));
  EXPECT_EQ(conn.query("SELECT * FROM migration_lock").size(), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "backup"), fs::directory_iterator()), 1);
}

// Two setup runs are needed. With one, the measured run would itself create the lock table and so
// write to the file.
TEST(Migrate, AnUpToDateDatabaseIsNotWrittenAtStart) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  ensure_migrated(tmp.path());  // creates the lock table
  // Bytes 24..27 of the file header count the database's changes.
  auto change_counter = [&] { return read_file_bytes(tmp / "data" / "ovix_shared.db").substr(24, 4); };
  std::string before = change_counter();
  Json report = ensure_migrated(tmp.path());
  EXPECT_EQ(report["migrations"], Json::array());
  EXPECT_FALSE(report.contains("skipped"));
  EXPECT_EQ(change_counter(), before);
}

// The suffix is compared exactly for Posix and without regard to case for Windows, and it must end
// the name: 003_x.sql.txt fails under both.
TEST(Migrate, MigrationFileNamesMatchLikeTheFileSystem) {
  struct Case {
    const char* name;
    PathStyle style;
    bool matches;
  } cases[] = {
      {"003_x.sql", PathStyle::Posix, true},    {"003_x.SQL", PathStyle::Posix, false},
      {"003_x.SQL", PathStyle::Windows, true},  {"003_x.Sql", PathStyle::Windows, true},
      {"003_x.sql.txt", PathStyle::Windows, false}, {"sql", PathStyle::Posix, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_migration_file_name(c.name, c.style), c.matches);
  }
}

TEST(Migrate, HolderWritesItsProcessAndTimeIntoTheLockRow) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  MigrateOptions options;
  // Scripts run while the lock is held, so this one can copy the live lock row into a table that
  // outlasts the release.
  options.migrations_dir =
      migrations_with(tmp, {{"003_peek.sql", "CREATE TABLE peek AS SELECT * FROM migration_lock;"}});
  std::string before = utc_timestamp_text();
  ensure_migrated(tmp.path(), options);

  auto rows = open_db(tmp.path()).query("SELECT * FROM peek");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], "singleton");
  // The holder's name is the process id, a dash and eight lowercase hex digits, for example
  // 4321-0a1b2c3d.
  EXPECT_TRUE(std::regex_match(rows[0]["locked_by_process"].get<std::string>(),
                               std::regex(std::to_string(getpid()) + "-[0-9a-f]{8}")));
  EXPECT_GE(rows[0]["locked_at"].get<std::string>(), before);
}

TEST(Migrate, LockRowDecidesBetweenSkippingAndTakingOver) {
  struct Case {
    const char* name;
    std::chrono::seconds age;
    bool taken_over;
  };
  // The cases bracket the age at which a lock counts as abandoned: at 540 seconds the run gives
  // way, at 660 it takes over. The minute of slack on both sides of ten minutes keeps a slow test
  // run from tipping a case over.
  for (const Case& c : {Case{"fresh", 0s, false}, Case{"nine minutes", 540s, false},
                        Case{"eleven minutes", 660s, true}, Case{"a day", 86400s, true}}) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    ensure_migrated(tmp.path());
    std::string locked_at = utc_timestamp_text(now_utc() - c.age);
    insert_lock_row(tmp.path(), locked_at);
    MigrateOptions options;
    // The pending script makes the outcome visible: its table and report entry appear just when
    // the lock was taken over.
    options.migrations_dir = migrations_with(tmp, {{"003_extra.sql", "CREATE TABLE extra (x);"}});

    Json report = ensure_migrated(tmp.path(), options);

    auto lock_rows = open_db(tmp.path()).query("SELECT * FROM migration_lock");
    if (c.taken_over) {
      EXPECT_FALSE(report.contains("skipped"));
      EXPECT_EQ(report["migrations"], Json::array({"003_extra"}));
      EXPECT_TRUE(lock_rows.empty());
    } else {
      EXPECT_EQ(report["skipped"], "lock_held");
      EXPECT_EQ(report["migrations"], Json::array());
      EXPECT_FALSE(open_db(tmp.path()).has_table("extra"));
      ASSERT_EQ(lock_rows.size(), 1u);
      EXPECT_EQ(lock_rows[0]["locked_by_process"], "other-1234abcd");
      // A run that gives way must leave the other holder's time alone, since refreshing it would
      // postpone the takeover.
      EXPECT_EQ(lock_rows[0]["locked_at"], locked_at);
    }
  }
}

TEST(Migrate, ReportKeysKeepTheirOrderWhenSkipped) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  // Nothing is pending here, yet the fresh row still yields a skipped key, so the lock row counts
  // even for an up-to-date database.
  insert_lock_row(tmp.path(), utc_timestamp_text());
  Json report = ensure_migrated(tmp.path());
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"db_path", "migrations", "backup", "skipped"}));
}

TEST(Migrate, ScriptThatRecordsItsOwnVersionIsRecordedOnce) {
  TempDir tmp;
  MigrateOptions options;
  options.migrations_dir = migrations_with(
      tmp, {{"003_self.sql", "INSERT INTO schema_migrations (version, applied_at) VALUES ('003_self', 'by-script');"}});
  Json report = ensure_migrated(tmp.path(), options);

  EXPECT_EQ(report["migrations"].back(), "003_self");
  auto rows = open_db(tmp.path()).query("SELECT applied_at FROM schema_migrations WHERE version = '003_self'");
  ASSERT_EQ(rows.size(), 1u);
  // The script's own value survives, so the runner neither replaces the row nor adds a second one
  // for the same version.
  EXPECT_EQ(rows[0]["applied_at"], "by-script");
}

TEST(Migrate, EntriesThatAreNoRegularSqlFilesAreSkipped) {
  TempDir tmp;
  MigrateOptions options;
  options.migrations_dir = migrations_with(tmp, {{"003_notes.txt", "this is no sql"}});
  // This name passes the suffix check, so the entry has to be turned down for being a directory.
  fs::create_directories(*options.migrations_dir / "004_folder.sql");
  Json report = ensure_migrated(tmp.path(), options);

  EXPECT_EQ(report["migrations"], Json::array({"001_initial", "002_device_aware_vault_sync"}));
  EXPECT_EQ(versions(tmp.path()).size(), 2u);
}

TEST(Migrate, FailingScriptReachesCallerAfterReleasingTheLock) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  MigrateOptions options;
  options.migrations_dir = migrations_with(
      tmp, {{"003_good.sql", "CREATE TABLE good (x);"},
            {"004_bad.sql", "CREATE TABLE partial (x); INSERT INTO no_such_table VALUES (1);"}});

  EXPECT_THROW(ensure_migrated(tmp.path(), options), db::SqliteError);

  {
    db::Connection conn = open_db(tmp.path());
    EXPECT_TRUE(conn.query("SELECT * FROM migration_lock").empty());
    // The script is not wrapped in a transaction: its first statement stays in effect although the
    // second failed.
    EXPECT_TRUE(conn.has_table("partial"));
    auto rows = versions(tmp.path());
    ASSERT_EQ(rows.size(), 3u);
    // Versions are recorded script by script, so 003_good keeps its row and 004_bad has none and
    // remains pending.
    EXPECT_EQ(rows[2]["version"], "003_good");
  }

  // Mended, the file runs again from its start.
  write_file(*options.migrations_dir / "004_bad.sql", "CREATE TABLE IF NOT EXISTS partial (x);");
  EXPECT_EQ(ensure_migrated(tmp.path(), options)["migrations"], Json::array({"004_bad"}));
}

TEST(Migrate, ScriptFailingInsideItsOwnTransactionStillReleasesTheLock) {
  TempDir tmp;
  ensure_migrated(tmp.path());
  MigrateOptions options;
  // The INSERT fails before COMMIT and leaves the script's transaction open. The lock row's
  // deletion must not become part of that transaction, or it would be lost with it.
  options.migrations_dir =
      migrations_with(tmp, {{"003_tx.sql", "BEGIN; CREATE TABLE inside (x); INSERT INTO missing VALUES (1); COMMIT;"}});
  EXPECT_THROW(ensure_migrated(tmp.path(), options), db::SqliteError);
  db::Connection conn = open_db(tmp.path());
  EXPECT_TRUE(conn.query("SELECT * FROM migration_lock").empty());
  // Unlike the table partial in the previous test, this one was created after BEGIN and disappears
  // with the rollback.
  EXPECT_FALSE(conn.has_table("inside"));
}

TEST(Migrate, MissingMigrationsFolderAppliesNothing) {
  TempDir tmp;
  MigrateOptions options;
  options.migrations_dir = tmp / "nowhere";
  Json report = ensure_migrated(tmp / "cfg", options);

  EXPECT_EQ(report["migrations"], Json::array());
  EXPECT_EQ(report["backup"], "created");
  EXPECT_TRUE(fs::exists(get_db_path(tmp / "cfg")));
  // Not even schema_migrations exists: without scripts the run creates the database file but no
  // table.
  EXPECT_TRUE(open_db(tmp / "cfg").query("SELECT name FROM sqlite_master").empty());
}

TEST(MigrationState, UnreadableOrOddContentReadsAsEmptyAndIsOverwritten) {
  // The texts are broken JSON, two valid values that are not objects, and an empty file; all four
  // read as an empty object.
  for (const char* text : {"{not json", "[1, 2]", "\"text\"", ""}) {
    SCOPED_TRACE(text);
    TempDir tmp;
    write_file(get_state_path(tmp.path()), text);
    EXPECT_EQ(read_migration_state(tmp.path()), Json::object());
    write_migration_state(tmp.path(), Json{{"k", "\xc3\xa9"}});
    EXPECT_EQ(read_migration_state(tmp.path()), (Json{{"k", "\xc3\xa9"}}));
  }
  TempDir tmp;
  EXPECT_EQ(read_migration_state(tmp / "absent"), Json::object());
  // Reading has a side effect: it creates the data folder, even below a config folder that did not
  // exist.
  EXPECT_TRUE(fs::is_directory(tmp / "absent" / "data"));
}

}  // namespace
}  // namespace ovix::store
