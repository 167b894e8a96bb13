/*
 * Checks the one-time import of older files from a config directory, namely projects.json,
 * conversations.db, sync_cache.db and modules_registry.json, into the shared database. The
 * database must be migrated first; the import then reports counts per kind and records its
 * completion both in the migration state and in the database. Each test places the old files, runs
 * the import and reads the rows back over a fresh connection. Together the tests separate input
 * that is skipped quietly from input that must undo the whole import.
 */
#include "ovix_client_sdk/store/legacy_import.h"

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/ids.h"
#include "core/sqlite.h"
#include "ovix_client_sdk/store/store_paths.h"
#include "tests/support/temp_dir.h"

namespace ovix::store {
namespace {

using ovix::testing::TempDir;
using ovix::testing::write_file;

// A config directory whose shared database has been migrated.
class LegacyImport : public ::testing::Test {
 protected:
  // Without a migrated database the import skips everything with the reason no_db.
  void SetUp() override { ensure_migrated(config()); }
  const fs::path& config() const { return tmp_.path(); }
  db::Connection shared() { return db::Connection(get_db_path(config()), db::OpenOptions{}); }
  std::vector<Json> rows(const std::string& sql) { return shared().query(sql); }
  // The connection is a temporary, closed at the end of the statement, so the file is complete and
  // released before the import opens it.
  void legacy_db(const char* name, const std::string& script) {
    db::Connection(config() / name, db::OpenOptions{}).exec(script);
  }

 private:
  TempDir tmp_;
};

// The order of the keys matters, because several tests compare the dumped text.
Json ok_report(int projects, int conversations, int messages, int sync_events, int modules) {
  return Json{{"projects", projects}, {"conversations", conversations}, {"messages", messages},
              {"sync_events", sync_events}, {"modules", modules}, {"status", "ok"}};
}

const Json kAlreadyImported = Json{{"status", "skipped"}, {"reason", "already_imported"}};

TEST_F(LegacyImport, WithoutLegacyFilesCountsZeroAndSetsTheFlagKeepingOtherKeys) {
  // This key stands for state kept by others: setting the import flag must add to the file, not
  // replace it.
  write_migration_state(config(), Json{{"other", 1}});
  EXPECT_EQ(import_legacy_if_needed(config()).dump(), ok_report(0, 0, 0, 0, 0).dump());

  Json state = read_migration_state(config());
  EXPECT_EQ(state["other"], 1);
  EXPECT_EQ(state["legacy_import_v1"], true);
  EXPECT_TRUE(state["legacy_import_at"].is_string());
}

// Leaving the flag unset matters: a later call, made once the database exists, can still import.
TEST(LegacyImportNoDb, WithoutSharedDatabaseSkipsAndSetsNoFlag) {
  TempDir tmp;
  EXPECT_EQ(import_legacy_if_needed(tmp.path()), (Json{{"status", "skipped"}, {"reason", "no_db"}}));
  EXPECT_EQ(read_migration_state(tmp.path()), Json::object());
}

TEST_F(LegacyImport, ProjectsAreTrimmedSkippedWhenEmptyAndNeverUpdated) {
  // This is the id the importer derives from the path, so the prepared row collides with the last
  // entry of projects.json. Its name and the time t0 show later that it was left alone.
  std::string kept_id = uuid5_url("ovix:project:/work/kept");
  shared().execute("INSERT INTO projects (id, user_id, name, root_path, created_at, updated_at) "
                   "VALUES (?, 'local', 'old name', '/work/kept', 't0', 't0')",
                   {kept_id});
  write_file(config() / "projects.json",
             R"([{"path": "  /work/Alpha/  ", "x": 1}, {"name": "no path"}, {"path": null}, {"path": "   "},
                 {"path": "/work/kept"}])");

  // Of five entries, three have no usable path and one is already present, which leaves one.
  EXPECT_EQ(import_legacy_if_needed(config())["projects"], 1);

  auto projects = rows("SELECT * FROM projects ORDER BY root_path");
  ASSERT_EQ(projects.size(), 2u);
  // Only the outer blanks are trimmed. The trailing slash stays in root_path and in the text the
  // id is made from, yet the name is still the last path component, Alpha.
  EXPECT_EQ(projects[0]["id"], uuid5_url("ovix:project:/work/Alpha/"));
  EXPECT_EQ(projects[0]["root_path"], "/work/Alpha/");
  EXPECT_EQ(projects[0]["name"], "Alpha");
  EXPECT_EQ(projects[0]["user_id"], "local");
  EXPECT_EQ(projects[0]["created_at"], projects[0]["updated_at"]);
  EXPECT_EQ(projects[1]["name"], "old name");
  EXPECT_EQ(projects[1]["updated_at"], "t0");
}

// Old integer ids become text: conversation 1 is "1", message 7 is "legacy-msg-7". A conversation
// gets a title for NULL and a time for an empty created_at, whereas a message keeps its NULL role
// and time.
TEST_F(LegacyImport, ConversationsAndMessagesKeepLegacyValues) {
  legacy_db("conversations.db", R"(
    CREATE TABLE conversations (id INTEGER PRIMARY KEY, title TEXT, created_at TEXT);
    INSERT INTO conversations VALUES (1, NULL, ''), (2, 'Plans', '2020-01-02 03:04:05');
    CREATE TABLE messages (id INTEGER PRIMARY KEY, conversation_id INTEGER, role TEXT, content TEXT, created_at TEXT);
    INSERT INTO messages VALUES (7, 2, NULL, 'hello', NULL), (3, 2, 'user', 'first', '2020');
  )");
  // Takes the id that old message 3 will map to. The existing row wins, so only message 7 is
  // counted.
  shared().execute("INSERT INTO messages (id, conversation_id, content) VALUES ('legacy-msg-3', '2', 'mine')");

  Json report = import_legacy_if_needed(config());
  EXPECT_EQ(report["conversations"], 2);
  EXPECT_EQ(report["messages"], 1);

  auto conversations = rows("SELECT * FROM conversations ORDER BY id");
  ASSERT_EQ(conversations.size(), 2u);
  EXPECT_EQ(conversations[0]["id"], "1");
  EXPECT_EQ(conversations[0]["title"], "Conversation");
  EXPECT_FALSE(conversations[0]["created_at"].get<std::string>().empty());
  EXPECT_EQ(conversations[0]["created_at"], conversations[0]["updated_at"]);
  EXPECT_TRUE(conversations[0]["project_id"].is_null());
  EXPECT_EQ(conversations[1]["title"], "Plans");
  EXPECT_EQ(conversations[1]["created_at"], "2020-01-02 03:04:05");

  auto messages = rows("SELECT * FROM messages ORDER BY id");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], "mine");
  EXPECT_EQ(messages[1].dump(), (Json{{"id", "legacy-msg-7"}, {"conversation_id", "2"}, {"role", nullptr},
                                      {"content", "hello"}, {"created_at", nullptr}, {"version", 1},
                                      {"deleted", 0}})
                                    .dump());
}

// The conversations table is missing, which ends that importer before it reaches the messages, so
// the one message there is not imported. The sync cache lacks its table as well, but the module
// registry is still read and the status stays ok.
TEST_F(LegacyImport, QuietFailuresOfLegacyTablesStopOnlyTheirImporter) {
  legacy_db("conversations.db",
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, conversation_id, role, content, created_at);"
            "INSERT INTO messages VALUES (1, 1, 'user', 'x', 't');");
  legacy_db("sync_cache.db", "CREATE TABLE other (x);");
  write_file(config() / "modules_registry.json", R"({"m": {}})");

  EXPECT_EQ(import_legacy_if_needed(config()).dump(), ok_report(0, 0, 0, 0, 1).dump());
  EXPECT_TRUE(rows("SELECT * FROM messages").empty());
}

// The reverse of the case above: conversations are imported first, and a missing messages table
// does not undo them.
TEST_F(LegacyImport, MissingMessagesTableKeepsTheConversations) {
  legacy_db("conversations.db", "CREATE TABLE conversations (id, title, created_at); INSERT INTO conversations "
                                "VALUES ('c', 't', 'now');");
  EXPECT_EQ(import_legacy_if_needed(config()).dump(), ok_report(0, 1, 0, 0, 0).dump());
}

// A missing column and a NULL value differ for event_type: the first gives "unknown", the second
// stays null. A NULL payload becomes "{}" and a NULL pushed becomes 0. Where both payload columns
// exist, payload wins. Values are converted to the target type, so the number 5 becomes "5" and
// the text '1' becomes 1.
TEST_F(LegacyImport, SyncCacheRowsTakePresentColumnsOrDefaults) {
  struct Case {
    const char* name;
    const char* script;
    Json expected;  // event_type, entity_type, entity_id, payload_json, pushed, created_at (nullptr = any)
  };
  const std::vector<Case> cases = {
      {"no payload columns", "CREATE TABLE sync_events (entity_id TEXT); INSERT INTO sync_events VALUES ('e1');",
       Json{"unknown", "unknown", "e1", "{}", 0, nullptr}},
      {"null payload", "CREATE TABLE sync_events (payload TEXT, pushed INTEGER); INSERT INTO sync_events VALUES (NULL, NULL);",
       Json{"unknown", "unknown", "", "{}", 0, nullptr}},
      {"payload before payload_json",
       "CREATE TABLE sync_events (payload, payload_json, event_type, created_at, pushed);"
       "INSERT INTO sync_events VALUES ('{\"a\":1}', 'ignored', NULL, '2019', 1);",
       Json{nullptr, "unknown", "", "{\"a\":1}", 1, "2019"}},
      {"payload_json only", "CREATE TABLE sync_events (payload_json, pushed); INSERT INTO sync_events VALUES (5, '1');",
       Json{"unknown", "unknown", "", "5", 1, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs its own directory, since a config directory is imported only once.
    TempDir tmp;
    ensure_migrated(tmp.path());
    db::Connection(tmp / "sync_cache.db", db::OpenOptions{}).exec(c.script);

    EXPECT_EQ(import_legacy_if_needed(tmp.path())["sync_events"], 1);

    auto events = db::Connection(get_db_path(tmp.path()), db::OpenOptions{}).query("SELECT * FROM sync_events");
    ASSERT_EQ(events.size(), 1u);
    const Json& e = events[0];
    EXPECT_EQ(e["event_type"], c.expected[0]);
    EXPECT_EQ(e["entity_type"], c.expected[1]);
    EXPECT_EQ(e["entity_id"], c.expected[2]);
    EXPECT_EQ(e["payload_json"], c.expected[3]);
    EXPECT_EQ(e["pushed"], c.expected[4]);
    // Null serves as a wildcard in this slot alone; for event_type above it is a real expected
    // value.
    if (c.expected[5].is_null()) EXPECT_FALSE(e["created_at"].get<std::string>().empty());
    else EXPECT_EQ(e["created_at"], c.expected[5]);
    EXPECT_EQ(e["user_id"], "local");
    EXPECT_TRUE(e["event_id"].is_null());
  }
}

// mod.b holds a number and is neither stored nor counted. The stored text keeps the member order
// and the blanks after colons and commas.
TEST_F(LegacyImport, ModuleRegistryWritesOnlyObjectMembers) {
  write_file(config() / "modules_registry.json", "{\"mod.a\": {\"name\": \"A\", \"n\": [1, 2]}, \"mod.b\": 5}");
  EXPECT_EQ(import_legacy_if_needed(config())["modules"], 1);
  auto entries = rows("SELECT module_id, json FROM module_registry_entries");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["module_id"], "mod.a");
  EXPECT_EQ(entries[0]["json"], "{\"name\": \"A\", \"n\": [1, 2]}");
}

// A file that does not parse is passed over: one is cut short, the other has a byte order mark
// before the braces. A file that parses but has the wrong shape is treated differently, as the
// next test shows.
TEST_F(LegacyImport, UnparsableJsonFilesAreSkippedQuietly) {
  write_file(config() / "projects.json", "[{\"path\": ");
  write_file(config() / "modules_registry.json", "\xEF\xBB\xBF{}");
  EXPECT_EQ(import_legacy_if_needed(config())["status"], "ok");
}

// The cases are an object where an array is expected, an array with a number after a valid entry,
// an array where an object is expected, and a file that is no SQLite database.
TEST_F(LegacyImport, BadFilesFailTheWholeImportWithNothingCommitted) {
  struct Case {
    const char* file;
    std::string content;
  };
  for (const Case& c : {Case{"projects.json", R"({"path": "/p"})"}, Case{"projects.json", R"([{"path": "/q"}, 1])"},
                        Case{"modules_registry.json", R"([{"m": {}}])"},
                        Case{"conversations.db", std::string(600, 'x') + "random text, not a database"}}) {
    SCOPED_TRACE(c.file);
    TempDir tmp;
    ensure_migrated(tmp.path());
    // A valid row that would be imported by itself. Its absence afterwards shows that all
    // importers share one transaction.
    db::Connection(tmp / "sync_cache.db", db::OpenOptions{})
        .exec("CREATE TABLE sync_events (payload); INSERT INTO sync_events VALUES ('{}');");
    write_file(tmp / c.file, c.content);

    EXPECT_ANY_THROW(import_legacy_if_needed(tmp.path()));

    db::Connection conn(get_db_path(tmp.path()), db::OpenOptions{});
    EXPECT_TRUE(conn.query("SELECT * FROM sync_events").empty());
    // The table that records imports must be gone with the rollback too, and the state stays
    // empty, so the next call can try again.
    EXPECT_FALSE(conn.has_table("legacy_import_runs"));
    EXPECT_EQ(read_migration_state(tmp.path()), Json::object());
  }
}

TEST_F(LegacyImport, SecondCallReadsNoLegacyFile) {
  ASSERT_EQ(import_legacy_if_needed(config())["status"], "ok");
  // Opening this file would make the import throw, as in the test before, so a plain "skipped"
  // proves that it was not read.
  write_file(config() / "conversations.db", std::string(1000, 'z'));
  EXPECT_EQ(import_legacy_if_needed(config()), kAlreadyImported);
}

TEST_F(LegacyImport, RecordInTheDatabaseStopsASecondImportWhenTheFlagIsLost) {
  legacy_db("sync_cache.db", "CREATE TABLE sync_events (payload); INSERT INTO sync_events VALUES ('{}'), ('{}');");
  write_file(config() / "projects.json", R"([{"path": "/p"}])");
  ASSERT_EQ(import_legacy_if_needed(config())["sync_events"], 2);

  // Overwrites the state without the import flag, which leaves the record in the database as the
  // only guard. Imported events have a null event_id, so a second run could not recognise them by
  // it and might store the two rows again.
  write_migration_state(config(), Json{{"other", true}});
  EXPECT_EQ(import_legacy_if_needed(config()), kAlreadyImported);

  EXPECT_EQ(rows("SELECT * FROM sync_events").size(), 2u);
  // The skipped call also puts the lost flag back and keeps the unrelated key.
  Json state = read_migration_state(config());
  EXPECT_EQ(state["other"], true);
  EXPECT_EQ(state["legacy_import_v1"], true);
  EXPECT_TRUE(state["legacy_import_at"].is_string());
}

TEST_F(LegacyImport, ReadinessRunsTheImportAlsoWhenTheLockIsHeld) {
  ensure_migrated(config());
  // Plays another holder of the lock. The row has to go in after the migration, which provides the
  // table.
  shared().execute("INSERT INTO migration_lock VALUES ('singleton', 'x', '9999')");
  write_file(config() / "projects.json", R"([{"path": "/p"}])");

  Json report = ensure_shared_store_ready(config());

  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"migrate", "legacy_import"}));
  // The migration step gives way to the lock, but the schema is already in place from SetUp, so
  // the import can still run and brings in the project.
  EXPECT_EQ(report["migrate"]["skipped"], "lock_held");
  EXPECT_EQ(report["legacy_import"]["projects"], 1);
}

}  // namespace
}  // namespace ovix::store
