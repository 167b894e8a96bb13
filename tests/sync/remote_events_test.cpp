// Application of remote events: the version test, the table writers, the journal record and
// conflict records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/sqlite.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_engine.h"
#include "tests/support/temp_dir.h"

namespace ovix::sync {
namespace {

using ovix::testing::TempDir;

// Every test starts with its own temporary directory, store and engine, so rows from one test are
// not seen by another. The member order matters: the store is built from dir.path() and the engine
// from the store, and destruction runs in reverse, so the directory outlives both.
class RemoteEvents : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<store::SharedStore> store = std::make_shared<store::SharedStore>(dir.path());
  // The user "local" and device "dev1" given here turn up in the rows the engine writes, for
  // example as user_id and created_device_id. The tests hand events straight to
  // _apply_remote_event.
  SyncEngine engine{store, [] { return std::string("tok"); }, "http://127.0.0.1:9", "local", "dev1",
                    {.timeout = std::chrono::milliseconds(1000), .http = nullptr}};

  // Reads go to the tables through the store and not through the engine, so a test checks what was
  // really written. A query that matches no row gives a null Json, which the tests check with
  // is_null().
  Json one(const std::string& sql, const std::vector<Json>& params = {}) const {
    return store->connect().query_one(sql, params);
  }
  std::vector<Json> all(const std::string& sql, const std::vector<Json>& params = {}) const {
    return store->connect().query(sql, params);
  }
  void exec(const std::string& sql, const std::vector<Json>& params = {}) const {
    store->connect().execute(sql, params);
  }
  // The table name is joined into the SQL because a bound parameter can stand for a value but not
  // for an identifier. Callers pass literals.
  std::int64_t count(const std::string& table) const {
    return one("SELECT COUNT(*) AS n FROM " + table)["n"].get<std::int64_t>();
  }
  Json definition(const std::string& id) const {
    return one("SELECT * FROM workflow_definitions WHERE id = ?", {id});
  }
  Json queued(const std::string& event_id) const {
    return one("SELECT * FROM sync_events WHERE event_id = ?", {event_id});
  }
  // The seeded values make a later write visible: a fixed updated_at in 2020 shows whether the row
  // was touched, the sync_state 'local' turns to 'synced' on an upsert, and '{}' differs from the
  // graph in definition_event().
  void local_definition(const std::string& id, std::int64_t version, const std::string& name = "local") const {
    exec("INSERT INTO workflow_definitions (id, user_id, name, workflow_json, version, created_at, updated_at, "
         "sync_state, deleted) VALUES (?, 'local', ?, '{}', ?, '2020-01-01T00:00:00', '2020-01-02T00:00:00', "
         "'local', 0)",
         {id, name, version});
  }
};

// The entity id is fixed, so a test seeds "wf1" to give the event a local row to meet. The payload
// travels as JSON text in payload_json, which makes the engine parse it.
Json definition_event(const std::string& event_id, Json version, const std::string& name = "remote") {
  return Json{{"event_id", event_id},
              {"event_type", "upsert"},
              {"entity_type", "workflow_definition"},
              {"entity_id", "wf1"},
              {"entity_version", std::move(version)},
              {"payload_json", to_column_text(Json{{"name", name}, {"workflow_json", {{"nodes", 1}}}})},
              {"source_device_id", "dev-remote"}};
}

TEST_F(RemoteEvents, AnAlreadyQueuedIdCountsAsAppliedAndChangesNothing) {
  local_definition("wf1", 1);
  store->enqueue_sync_event({.user_id = "local", .event_id = "ev-own", .event_type = "upsert",
                             .entity_type = "workflow_definition", .entity_id = "wf1",
                             .payload = Json{{"name", "local"}}, .entity_version = 1,
                             .source_device_id = std::nullopt, .parent_event_id = std::nullopt});
  // Whole rows are kept and compared, so a change to a column that no single check names would
  // still fail the test.
  Json before_def = definition("wf1");
  Json before_row = queued("ev-own");

  // The padded id "  ev-own " has to match the queued "ev-own", so ids are trimmed before the
  // lookup. Version 7 is above the local 1 and would otherwise be applied, which proves that the
  // queue lookup stops the event.
  EXPECT_TRUE(engine._apply_remote_event(definition_event("  ev-own ", 7)));

  EXPECT_EQ(definition("wf1"), before_def);
  EXPECT_EQ(queued("ev-own"), before_row) << "the queue row is not flagged applied either";
  EXPECT_EQ(count("sync_events"), 1);
  EXPECT_EQ(count("sync_conflicts"), 0);
}

TEST_F(RemoteEvents, ALowerRemoteVersionRecordsAConflictEachTimeAndKeepsTheLocalRow) {
  local_definition("wf1", 3);
  Json before = definition("wf1");
  // Version 2 is below the local 3, so the event loses. The local row stays and the remote payload
  // survives only in the conflict record.
  Json ev = definition_event("ev-old", 2);

  EXPECT_FALSE(engine._apply_remote_event(ev));
  EXPECT_EQ(definition("wf1"), before);
  EXPECT_TRUE(queued("ev-old").is_null()) << "a conflicted event is not recorded";
  std::vector<Json> conflicts = all("SELECT * FROM sync_conflicts");
  ASSERT_EQ(conflicts.size(), 1u);
  const Json& c = conflicts[0];
  EXPECT_EQ(c["user_id"], "local");
  EXPECT_EQ(c["entity_type"], "workflow_definition");
  EXPECT_EQ(c["entity_id"], "wf1");
  EXPECT_EQ(c["local_version"], 3);
  EXPECT_EQ(c["remote_version"], 2);
  EXPECT_TRUE(c["local_payload_json"].is_null());
  // The stored text has a space after each colon and comma. The comparison is on exact text, so a
  // change of JSON formatting breaks it.
  EXPECT_EQ(c["remote_payload_json"], R"({"name": "remote", "workflow_json": {"nodes": 1}})");
  EXPECT_EQ(c["conflict_type"], "modify_modify");
  EXPECT_EQ(c["status"], "open");
  EXPECT_EQ(c["id"].get<std::string>().size(), 36u);
  // Index 14 is the first character of the third UUID group: 8 digits, a dash, 4 digits and a dash
  // come before it. That character holds the version.
  EXPECT_EQ(c["id"].get<std::string>()[14], '4') << "a version-4 UUID";
  EXPECT_FALSE(c["created_at"].get<std::string>().empty());

  // The first attempt left no row in sync_events, so the same event is not taken for an already
  // queued one. It goes through the version test again and adds a second conflict under a new id.
  EXPECT_FALSE(engine._apply_remote_event(ev));
  EXPECT_EQ(count("sync_conflicts"), 2);
  EXPECT_NE(all("SELECT id FROM sync_conflicts")[0]["id"], all("SELECT id FROM sync_conflicts")[1]["id"]);
  EXPECT_EQ(definition("wf1"), before);
}

TEST_F(RemoteEvents, AnEqualVersionIsAppliedAndRecordedAsAPendingAppliedEvent) {
  local_definition("wf1", 3);
  // Only a strictly lower remote version conflicts. Here 3 meets 3, so the remote content replaces
  // the local content although the version number does not move.
  Json ev = definition_event("ev-eq", 3, "renamed");
  ev["parent_event_id"] = "ev-parent";

  EXPECT_TRUE(engine._apply_remote_event(ev));

  Json def = definition("wf1");
  EXPECT_EQ(def["name"], "renamed");
  EXPECT_EQ(def["version"], 3);
  EXPECT_EQ(def["workflow_json"], R"({"nodes": 1})");
  EXPECT_EQ(def["sync_state"], "synced");
  Json row = queued("ev-eq");
  ASSERT_FALSE(row.is_null());
  EXPECT_EQ(row["user_id"], "local");
  EXPECT_EQ(row["event_type"], "upsert");
  EXPECT_EQ(row["entity_type"], "workflow_definition");
  EXPECT_EQ(row["entity_id"], "wf1");
  EXPECT_EQ(row["entity_version"], 3);
  EXPECT_EQ(row["payload_json"], R"({"name": "renamed", "workflow_json": {"nodes": 1}})");
  EXPECT_EQ(row["source_device_id"], "dev-remote");
  EXPECT_EQ(row["parent_event_id"], "ev-parent");
  // An applied remote event is still unpushed, which keeps it among the pending events for the
  // next push.
  EXPECT_EQ(row["pushed"], 0);
  EXPECT_EQ(row["applied"], 1);
  EXPECT_FALSE(row["applied_at"].is_null());
  EXPECT_EQ(count("sync_conflicts"), 0);
}

TEST_F(RemoteEvents, ADeleteOrTombstoneOfAVaultPageOnlyFlagsItDeleted) {
  for (const char* op : {"tombstone", "delete"}) {
    for (const char* type : {"vault_page", "vault_pages"}) {
      SCOPED_TRACE(std::string(op) + " " + type);
      // The four combinations share the page id 'p1', so the table is emptied before each insert.
      exec("DELETE FROM vault_pages");
      exec("INSERT INTO vault_pages (id, vault_id, content, version, sync_state, deleted, updated_at) "
           "VALUES ('p1', 'v1', 'keep me', 4, 'local', 0, '2020-01-01T00:00:00')");
      // The event id is built from both loop values, as in "ev-deletevault_page". With a repeated
      // id, the second round would count as already queued and leave the page alone. Version 4
      // equals the page's version and so passes the version test, and no payload is needed for a
      // delete.
      Json ev{{"event_id", std::string("ev-") + op + type}, {"event_type", op}, {"entity_type", type},
              {"entity_id", "p1"}, {"entity_version", 4}};

      EXPECT_TRUE(engine._apply_remote_event(ev));

      Json page = one("SELECT * FROM vault_pages WHERE id = 'p1'");
      EXPECT_EQ(page["deleted"], 1);
      EXPECT_NE(page["updated_at"], "2020-01-01T00:00:00");
      EXPECT_EQ(page["version"], 4);
      EXPECT_EQ(page["content"], "keep me");
      // Unlike an upsert, a delete does not set sync_state to 'synced'. It touches only the
      // deleted flag and updated_at.
      EXPECT_EQ(page["sync_state"], "local");
      EXPECT_EQ(queued(ev["event_id"].get<std::string>())["event_type"], op);
    }
  }
}

TEST_F(RemoteEvents, AnUpsertBringsBackALocallyDeletedDefinitionAndKeepsCreatedAt) {
  local_definition("wf1", 2);
  exec("UPDATE workflow_definitions SET deleted = 1");

  // The local deletion did not raise the version, so 2 against 2 passes and the upsert clears the
  // deleted flag.
  EXPECT_TRUE(engine._apply_remote_event(definition_event("ev-back", 2)));

  Json def = definition("wf1");
  EXPECT_EQ(def["deleted"], 0);
  EXPECT_EQ(def["sync_state"], "synced");
  EXPECT_EQ(def["created_at"], "2020-01-01T00:00:00");
  EXPECT_NE(def["updated_at"], "2020-01-02T00:00:00");
  EXPECT_EQ(def["version"], 2);
  EXPECT_EQ(def["user_id"], "local");
  // The seeded row has no creating device. The upsert fills in the engine's own "dev1", not the
  // "dev-remote" that the event names as its source.
  EXPECT_EQ(def["created_device_id"], "dev1");
  EXPECT_EQ(def["created_module_id"], "sync");
}

TEST_F(RemoteEvents, TheGraphIsStoredAsAnObject) {
  struct Case {
    const char* name;
    Json payload;
    const char* stored;
  };
  // Object text is parsed and written again, and text that does not parse becomes an empty object
  // instead of failing the event. Non-ASCII characters are stored as they are, not escaped. An
  // empty workflow_json counts as missing, so the workflow field is tried next.
  const std::vector<Case> cases = {
      {"text of an object", {{"workflow_json", R"({"a": [1, 2]})"}}, R"({"a": [1, 2]})"},
      {"unparsable text", {{"workflow_json", "{not json"}}, "{}"},
      {"an object", {{"workflow_json", {{"b", "ü"}}}}, R"({"b": "ü"})"},
      {"empty, then workflow", {{"workflow_json", ""}, {"workflow", {{"c", 1}}}}, R"({"c": 1})"},
      {"absent", Json::object(), "{}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "wf-graph-" + std::to_string(n++);
    // These events have no version and no operation, use the plural entity type and carry the
    // payload as an object. All of that must be accepted, and a new id per case makes each one an
    // insert.
    Json ev{{"event_id", id}, {"entity_type", "workflow_definitions"}, {"entity_id", id}, {"payload", c.payload}};
    EXPECT_TRUE(engine._apply_remote_event(ev));
    Json def = definition(id);
    EXPECT_EQ(def["workflow_json"], c.stored);
    // None of the payloads has a name, so the default "workflow" is stored.
    EXPECT_EQ(def["name"], "workflow");
  }
}

TEST_F(RemoteEvents, AVaultPageUpsertCountsWordsAndFillsDefaults) {
  struct Case {
    const char* content;
    int words;
  };
  // Words are runs of characters between whitespace, so repeated blanks and leading or trailing
  // ones add nothing. In "a b\r\nc" the pair \r\n is one gap between "b" and "c", which gives 3.
  const std::vector<Case> cases = {{"two   words\n", 2}, {"", 0}, {"  one\t", 1}, {"a b\r\nc", 3}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    std::string id = "page-" + std::to_string(n++);
    // The payload has only content and a vault id, so the other columns show their defaults. No
    // vault is inserted under that id, and the page must be stored all the same.
    Json ev{{"event_id", "ev-" + id}, {"entity_type", "vault_page"}, {"entity_id", id},
            {"entity_version", 5}, {"payload", {{"content", c.content}, {"vault_id", "no-such-vault"}}}};
    EXPECT_TRUE(engine._apply_remote_event(ev));
    Json page = one("SELECT * FROM vault_pages WHERE id = ?", {id});
    EXPECT_EQ(page["word_count"], c.words);
    EXPECT_EQ(page["content"], c.content);
    EXPECT_EQ(page["version"], 5);
    // Address, relative path and title each fall back to the entity id when the payload leaves
    // them out.
    EXPECT_EQ(page["address"], id);
    EXPECT_EQ(page["rel_path"], id);
    EXPECT_EQ(page["title"], id);
    EXPECT_EQ(page["page_type"], "concept");
    EXPECT_EQ(page["sync_state"], "synced");
    EXPECT_EQ(page["updated_device_id"], "dev1");
    EXPECT_EQ(page["vault_id"], "no-such-vault");
  }
}

TEST_F(RemoteEvents, AnArtifactIsUpdatedButNeverInserted) {
  Json missing{{"event_id", "ev-art-missing"}, {"entity_type", "artifact"}, {"entity_id", "a-none"},
               {"entity_version", 2}, {"payload", {{"body", "text"}}}};
  // An event for an unknown artifact succeeds without creating a row. It is still recorded as
  // applied, so a second delivery would be recognised by its id.
  EXPECT_TRUE(engine._apply_remote_event(missing));
  EXPECT_EQ(count("artifacts"), 0);
  EXPECT_EQ(queued("ev-art-missing")["applied"], 1);

  exec("INSERT INTO artifacts (id, body, version, updated_at) VALUES ('a1', 'old', 1, '2020-01-01T00:00:00')");
  Json existing{{"event_id", "ev-art"}, {"entity_type", "artifacts"}, {"entity_id", "a1"},
                {"entity_version", 2}, {"payload", {{"body", 42}}}};
  EXPECT_TRUE(engine._apply_remote_event(existing));
  Json art = one("SELECT * FROM artifacts WHERE id = 'a1'");
  // The body arrives as the number 42 and is stored as the text "42".
  EXPECT_EQ(art["body"], "42");
  EXPECT_EQ(art["version"], 2);
  EXPECT_NE(art["updated_at"], "2020-01-01T00:00:00");
}

TEST_F(RemoteEvents, AProjectEventChangesNoTableButIsRecordedForTheNextPush) {
  // Even a delete leaves the projects table alone, because project events only pass through the
  // journal.
  Json ev{{"event_id", "ev-project"}, {"event_type", "delete"}, {"entity_type", "project"},
          {"entity_id", "/home/u/proj"}, {"entity_version", 1}, {"source_device_id", "dev-b"}};
  EXPECT_TRUE(engine._apply_remote_event(ev));
  EXPECT_EQ(count("projects"), 0);
  Json row = queued("ev-project");
  EXPECT_EQ(row["applied"], 1);
  EXPECT_EQ(row["pushed"], 0);
  // The event is listed as pending although it is already applied: pending depends on pushed,
  // which is still 0.
  std::vector<Json> pending = store->list_pending_sync_events("local");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["event_id"], "ev-project");
}

TEST_F(RemoteEvents, MissingFieldsFallBack) {
  struct Case {
    const char* name;
    Json ev;
    const char* recorded_type;
    std::int64_t version;
    const char* definition_name;  // nullptr: the definition is not written by an upsert
  };
  // Empty strings and a zero version count as missing, so the next field is used: event_type then
  // operation, entity_version then version, payload_json then payload. In the second case "" gives
  // way to "create" and 0 to the text "4", which is read as 4. A whole float such as 2.0 is
  // accepted as 2, and " tombstone " is trimmed. With no usable version, 1 is recorded.
  const std::vector<Case> cases = {
      {"no operation, no version, payload as object",
       {{"entity_type", "workflow_definition"}, {"payload", {{"name", "from payload"}}}}, "upsert", 1,
       "from payload"},
      {"false-like fields move on",
       {{"event_type", ""}, {"operation", "create"}, {"entity_type", "workflow_definition"}, {"entity_version", 0},
        {"version", "4"}, {"payload_json", ""}, {"payload", {{"name", "second choice"}}}},
       "create", 4, "second choice"},
      {"payload_json wins over payload",
       {{"entity_type", "workflow_definition"}, {"payload_json", R"({"name": "first"})"},
        {"payload", {{"name", "second"}}}, {"version", 2.0}},
       "upsert", 2, "first"},
      {"operation as second choice deletes",
       {{"operation", " tombstone "}, {"entity_type", "workflow_definition"}}, "tombstone", 1, nullptr},
      {"unparsable payload text is an empty map",
       {{"entity_type", "workflow_definition"}, {"payload_json", "not json"}}, "upsert", 1, "workflow"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "wf-fallback-" + std::to_string(n++);
    Json ev = c.ev;
    ev["event_id"] = "ev-" + id;
    ev["entity_id"] = id;
    EXPECT_TRUE(engine._apply_remote_event(ev));
    Json row = queued("ev-" + id);
    EXPECT_EQ(row["event_type"], c.recorded_type);
    EXPECT_EQ(row["entity_version"], c.version);
    EXPECT_TRUE(row["parent_event_id"].is_null());
    Json def = definition(id);
    // The tombstone case names a definition that does not exist, and a delete must not create one.
    // The operation "create" is handled as an upsert.
    if (c.definition_name) {
      EXPECT_EQ(def["name"], c.definition_name);
      EXPECT_EQ(def["version"], c.version);
    } else {
      EXPECT_TRUE(def.is_null());
    }
  }
}

TEST_F(RemoteEvents, AnEventWithoutIdIsAppliedButNotRecorded) {
  // Without an id there is nothing to recognise a repeat by, so the definition is written but the
  // journal stays empty.
  Json ev{{"entity_type", "workflow_definition"}, {"entity_id", "wf-anon"}, {"payload", {{"name", "anon"}}}};
  EXPECT_TRUE(engine._apply_remote_event(ev));
  EXPECT_EQ(definition("wf-anon")["name"], "anon");
  EXPECT_EQ(count("sync_events"), 0);
}

TEST_F(RemoteEvents, AMissingSourceIsRecordedWithTheStoresDeviceId) {
  struct Case {
    const char* name;
    std::optional<std::string> token_file;
    const char* source;
  };
  // The recorded source comes from the store's token file, trimmed, and not from the engine's
  // "dev1". Without the file it is "unknown-device".
  const std::vector<Case> cases = {
      {"token file", R"({"device_id": "  dev-store "})", "dev-store"},
      {"no token file", std::nullopt, "unknown-device"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file from the previous case has to go first. Both cases use the same store and engine,
    // so the second also shows that the device id is not kept from the first. Removing a file that
    // is not there is no error.
    fs::remove(dir / "local_bridge_token.json");
    if (c.token_file) ovix::testing::write_file(dir / "local_bridge_token.json", *c.token_file);
    std::string event_id = "ev-source-" + std::to_string(n++);
    Json ev{{"event_id", event_id}, {"entity_type", "project"}, {"entity_id", "p"}, {"source_device_id", ""}};
    EXPECT_TRUE(engine._apply_remote_event(ev));
    EXPECT_EQ(queued(event_id)["source_device_id"], c.source);
  }
}

TEST_F(RemoteEvents, ABadVersionOrPayloadFailsAndWritesNothing) {
  struct Case {
    const char* name;
    Json ev;
  };
  // Payload text that is valid JSON but not an object is an error, while unparsable text counts as
  // an empty payload in MissingFieldsFallBack. Likewise 2.5 fails where 2.0 is accepted. The last
  // case has a good version and payload and fails on one column value, so no part of that write
  // may remain.
  const std::vector<Case> cases = {
      {"list payload text", {{"entity_type", "workflow_definition"}, {"payload_json", "[1, 2]"}}},
      {"number payload text", {{"entity_type", "vault"}, {"payload_json", "7"}}},
      {"fractional version", {{"entity_type", "workflow_definition"}, {"entity_version", 2.5}}},
      {"version of letters", {{"entity_type", "project"}, {"version", "two"}}},
      {"object in a column taken unchanged",
       {{"entity_type", "workflow_definition"}, {"payload", {{"project_id", {{"x", 1}}}}}}},
  };
  local_definition("wf-bad", 1);
  Json before = definition("wf-bad");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json ev = c.ev;
    // One event id serves all cases. That works only because a failed event leaves no journal row;
    // otherwise the next case would return true as already queued instead of throwing.
    ev["event_id"] = "ev-bad";
    ev["entity_id"] = "wf-bad";
    EXPECT_THROW(engine._apply_remote_event(ev), std::exception);
    EXPECT_EQ(definition("wf-bad"), before);
    EXPECT_EQ(count("sync_events"), 0);
    EXPECT_EQ(count("sync_conflicts"), 0);
    EXPECT_EQ(count("vaults"), 0);
  }
}

TEST_F(RemoteEvents, ANonObjectPayloadFailsBeforeTheVersionTest) {
  local_definition("wf-old", 3);
  // Version 2 against the local 3 would record a conflict, so the exception with no conflict row
  // proves that the payload is read before the versions are compared.
  Json ev{{"event_id", "ev-list"}, {"entity_type", "workflow_definition"}, {"entity_id", "wf-old"},
          {"entity_version", 2}, {"payload_json", "[1, 2]"}};
  EXPECT_THROW(engine._apply_remote_event(ev), std::exception);
  EXPECT_EQ(count("sync_conflicts"), 0) << "no conflict record for an event that cannot be applied";
  // As a delete, the same event skips the payload, reaches the version test and loses there. It
  // then returns false with one conflict instead of throwing.
  ev["event_type"] = "delete";
  EXPECT_FALSE(engine._apply_remote_event(ev)) << "a delete does not read its payload";
  EXPECT_EQ(count("sync_conflicts"), 1);
}

}  // namespace
}  // namespace ovix::sync
