/*
 * Drives SharedStore through its public calls and compares the results with the rows underneath,
 * which StoreFixture's one and exec read and arrange by direct SQL. The slot and readiness tests
 * construct stores themselves, because they are about which store is returned and how construction
 * fails. The remaining tests start from a fixture on a fresh config folder with no device file, so
 * rows carry "unknown-device" until a test writes one. Tests that depend on OVIX_MODULE_ID set or
 * clear it through ScopedEnv to be independent of the machine's environment.
 */
#include <gtest/gtest.h>

#include "core/files.h"
#include "ovix_client_sdk/store/store_paths.h"
#include "tests/store/store_fixture.h"

namespace ovix::store {
namespace {

using ovix::testing::ScopedEnv;
using ovix::testing::StoreFixture;
using ovix::testing::TempDir;

// The calls build on each other: a call without a directory returns whichever store the last call
// with one selected, so reordering them changes the expectations.
TEST(SharedStoreSlot, KeepsTheStoreUntilAnotherDirectoryIsNamed) {
  TempDir d, e, appdata;
  // Points APPDATA at an empty folder, so that a fallback to the default location would show up as
  // an OVIX folder there.
  ScopedEnv env("APPDATA", path_text(appdata.path()));
  auto for_d = get_shared_store(d.path());
  EXPECT_EQ(get_shared_store(), for_d);
  // The directory is compared in normalised form; a plain text comparison would see the trailing
  // dot and build a second store.
  EXPECT_EQ(get_shared_store(d.path() / "."), for_d) << "the same directory as a path";
  auto for_e = get_shared_store(e.path());
  EXPECT_NE(for_e, for_d);
  EXPECT_EQ(for_e->config_dir(), e.path());
  EXPECT_EQ(get_shared_store(), for_e);
  EXPECT_FALSE(fs::exists(appdata / "OVIX")) << "APPDATA is not consulted while a store is held";
}

TEST(SharedStoreReadiness, MissingTableFailsWithTheStoresMessage) {
  TempDir config, migrations;
  // Builds a migrations folder from the installed scripts with the vaults table cut out, so that
  // migration succeeds and the later completeness check is what fails.
  for (const auto& entry : fs::directory_iterator(default_migrations_dir())) {
    std::string text = read_text_file(entry.path());
    auto start = text.find("CREATE TABLE IF NOT EXISTS vaults (");
    // The length runs from the start through the two characters of the closing ");". With the
    // start at 100 and the close at 180, 82 characters go.
    if (start != std::string::npos) text.erase(start, text.find(");", start) + 2 - start);
    // The index has to go as well. Creating it on a missing table would raise an SQL error before
    // the completeness check is reached.
    auto index = text.find("CREATE INDEX IF NOT EXISTS idx_vaults_root_path");
    if (index != std::string::npos) text.erase(index, text.find(';', index) + 1 - index);
    write_text_file(migrations / entry.path().filename().string(), text);
  }
  StoreOptions options;
  options.migrate.migrations_dir = migrations.path();
  // The message is under test, so the exception is caught by hand; FAIL covers the case where
  // nothing is thrown.
  try {
    SharedStore store(config.path(), options);
    FAIL() << "construction should fail";
  } catch (const StoreInitError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to initialize OVIX shared store at " +
                                         path_text(get_db_path(config.path())) +
                                         ": Shared store schema is incomplete; missing tables: vaults");
    // The wrapping error also keeps hold of the underlying one, whose text forms the end of the
    // message.
    EXPECT_TRUE(e.cause());
  }
}

TEST(SharedStoreReadiness, ReportsEveryMissingTableSorted) {
  TempDir config, empty_migrations;
  StoreOptions options;
  // With no scripts at all no table is created, so the message lists the whole required set.
  options.migrate.migrations_dir = empty_migrations.path();
  try {
    SharedStore store(config.path(), options);
    FAIL() << "construction should fail";
  } catch (const StoreInitError& e) {
    std::string text = e.what();
    // The first four names in alphabetical order show the sorting, and the comma after the fourth
    // shows that the list goes on.
    EXPECT_NE(text.find("missing tables: artifacts, audit_log, conversations, device_sync_state, "), std::string::npos)
        << text;
  }
}

TEST(SharedStoreIdentity, DeviceIdFromTheLocalBridgeTokenFile) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    const char* expected;
  } cases[] = {
      {"no file", nullptr, "unknown-device"},
      {"trimmed", R"({"device_id": "  dev-1 \n"})", "dev-1"},
      {"blank", R"({"device_id": "   "})", "unknown-device"},
      {"null", R"({"device_id": null})", "unknown-device"},
      {"invalid json", "{device_id", "unknown-device"},
      {"not an object", R"(["dev-1"])", "unknown-device"},
      {"number", R"({"device_id": 42})", "42"},
  };
  // One store serves all cases, so the expectations hold only if the file is read again on each
  // call instead of being cached.
  StoreFixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing an absent file is no error, so this also works for the first case.
    fs::remove(f.dir / "local_bridge_token.json");
    if (c.file) f.write_device_id(c.file);
    EXPECT_EQ(f.store->get_or_create_device_id(), c.expected);
  }
}

TEST(SharedStoreIdentity, ModuleIdFromTheEnvironment) {
  StoreFixture f;
  {
    ScopedEnv env("OVIX_MODULE_ID", std::nullopt);
    EXPECT_EQ(f.store->current_module_id(), "ovix_workspace");
    EXPECT_EQ(f.store->current_module_id("ovix_weavro"), "ovix_weavro");
  }
  {
    // A variable of nothing but spaces counts as unset, so the caller's default applies; a filled
    // one is trimmed, as the next block shows.
    ScopedEnv env("OVIX_MODULE_ID", "   ");
    EXPECT_EQ(f.store->current_module_id("ovix_vault"), "ovix_vault");
  }
  {
    ScopedEnv env("OVIX_MODULE_ID", " abc ");
    EXPECT_EQ(f.store->current_module_id(), "abc");
  }
}

TEST(SharedStoreProjects, WindowsFormsOfOneFolderAreOneProject) {
  StoreFixture f;
  // Slashes are turned and the trailing one is dropped before the path is stored. The name is the
  // last component of the result.
  Json first = f.store->register_project("C:/Work/Proj/", PathStyle::Windows);
  EXPECT_EQ(first["path"], "C:\\Work\\Proj");
  EXPECT_EQ(first["name"], "Proj");
  // A fixed literal works because the id is derived from the normalised path and not random.
  // Changing the derivation or the normalisation would give known folders new ids.
  EXPECT_EQ(first["id"], "6ef6fd67-e33b-57e7-8006-759c19f30599");
  Json created = f.one("SELECT created_at, updated_at FROM projects");

  Json second = f.store->register_project("C:\\Work\\Proj", PathStyle::Windows);
  EXPECT_EQ(second["id"], first["id"]);
  auto rows = f.store->list_projects();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["created_at"], created["created_at"]);
  // The strict comparison needs timestamps finer than the gap between the two registrations.
  EXPECT_GT(rows[0]["updated_at"].get<std::string>(), created["updated_at"].get<std::string>());
  // A drive root has no last component, so its name is empty.
  EXPECT_EQ(f.store->register_project("C:\\", PathStyle::Windows)["name"], "");
}

TEST(SharedStoreConversations, TitlesAndMessageOrder) {
  StoreFixture f;
  std::string id = f.store->new_conversation("");
  EXPECT_EQ(f.store->list_conversations()[0]["title"], "New Conversation");
  EXPECT_EQ(f.store->add_message(id, "user", "héllo")["status"], "ok");
  f.store->add_message(id, "assistant", "second");
  // With created_at '0000' this row would sort first if it were returned. For messages a NULL
  // deleted flag hides the row, whereas workflow listings treat NULL as live.
  f.exec("INSERT INTO messages (id, conversation_id, role, content, created_at, deleted) VALUES "
         "('gone', ?, 'user', 'deleted null', '0000', NULL)",
         {id});
  auto messages = f.store->get_messages(id);
  ASSERT_EQ(messages.size(), 2u);
  // The time cannot be predicted, so it is copied from the result; the comparison still pins the
  // exact set of keys.
  EXPECT_EQ(messages[0], (Json{{"role", "user"}, {"content", "héllo"}, {"created_at", messages[0]["created_at"]}}));
  EXPECT_EQ(messages[1]["content"], "second");
  EXPECT_EQ(f.store->list_conversations()[0]["project_id"], nullptr);
}

TEST(SharedStoreWorkflows, UpsertKeepsCreationSyncStateAndDeletedFlag) {
  StoreFixture f;
  std::string id = f.store->upsert_workflow_definition({.definition_id = std::nullopt,
                                                        .name = "first",
                                                        .workflow_json = Json{{"n", "é"}},
                                                        .project_id = "p1",
                                                        .description = "d",
                                                        .version = 4});
  // Gives the three columns values that an insert would not produce, so an upsert that rewrote
  // them would be noticed.
  f.exec("UPDATE workflow_definitions SET sync_state = 'synced', deleted = 1, created_at = '2000-01-01' WHERE id = ?",
         {id});
  EXPECT_EQ(f.store->upsert_workflow_definition({.definition_id = id,
                                                 .name = "second",
                                                 .workflow_json = Json::array({1, 2}),
                                                 .project_id = std::nullopt,
                                                 .description = std::nullopt,
                                                 .version = 1}),
            id);
  Json row = f.one("SELECT * FROM workflow_definitions WHERE id = ?", {id});
  EXPECT_EQ(row["name"], "second");
  // JSON is stored as text with a space after the comma, so a compact dump would not match.
  EXPECT_EQ(row["workflow_json"], "[1, 2]");
  // The version is stored as passed, here going down from 4 to 1; the upsert neither increments it
  // nor keeps the higher one.
  EXPECT_EQ(row["version"], 1);
  EXPECT_EQ(row["created_at"], "2000-01-01");
  EXPECT_EQ(row["sync_state"], "synced");
  EXPECT_EQ(row["deleted"], 1);
  // An absent optional clears the column instead of keeping the earlier "p1".
  EXPECT_EQ(row["project_id"], nullptr);
  EXPECT_EQ(row["description"], nullptr);
  EXPECT_EQ(row["created_device_id"], "unknown-device");
  EXPECT_TRUE(f.store->list_workflow_definitions().empty()) << "a deleted definition is not listed";
  EXPECT_EQ(f.one("SELECT COUNT(*) AS n FROM sync_events")["n"], 0) << "upserts journal nothing";
}

TEST(SharedStoreWorkflows, ListingTreatsNullDeletedAsLiveAndOrdersByUpdate) {
  StoreFixture f;
  auto a = f.store->upsert_workflow_definition({.definition_id = "a", .name = "a", .workflow_json = Json::object(),
                                                .project_id = std::nullopt, .description = std::nullopt, .version = 1});
  auto b = f.store->upsert_workflow_definition({.definition_id = "b", .name = "b", .workflow_json = Json::object(),
                                                .project_id = std::nullopt, .description = std::nullopt, .version = 1});
  // Direct SQL changes the flag without touching updated_at, so b, written later, still comes
  // first.
  f.exec("UPDATE workflow_definitions SET deleted = NULL WHERE id = 'a'");
  auto rows = f.store->list_workflow_definitions();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], b);
  EXPECT_EQ(rows[1]["id"], a);
  EXPECT_EQ(rows[1]["deleted"], nullptr);
  // Collects the keys to pin the listing's column order and to show that workflow_json is left
  // out.
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "version", "project_id", "created_at", "updated_at",
                                            "deleted"}));
}

TEST(SharedStoreWorkflows, ExecutionsCarryTheDefinitionVersion) {
  StoreFixture f;
  ScopedEnv env("OVIX_MODULE_ID", std::nullopt);
  f.write_device_id(R"({"device_id": "dev-9"})");
  f.store->upsert_workflow_definition({.definition_id = "wf", .name = "wf", .workflow_json = Json::object(),
                                       .project_id = std::nullopt, .description = std::nullopt, .version = 4});
  std::string with_def = f.store->create_workflow_execution({.workflow_definition_id = "wf",
                                                             .name = "run",
                                                             .graph = Json{{"nodes", Json::array()}},
                                                             .status = "running",
                                                             .result_json = Json{{"started_at", "t"}},
                                                             .error = std::nullopt});
  // An unknown definition does not prevent the insert; the row is stored with version 1.
  std::string orphan = f.store->create_workflow_execution({.workflow_definition_id = "missing",
                                                           .name = "run",
                                                           .graph = Json::object(),
                                                           .status = "pending",
                                                           .result_json = Json::array({1}),
                                                           .error = "boom"});
  Json row = f.one("SELECT * FROM workflow_executions WHERE id = ?", {with_def});
  EXPECT_EQ(row["workflow_definition_version"], 4);
  // The state column starts as "draft" whatever status the caller passes.
  EXPECT_EQ(row["state"], "draft");
  EXPECT_EQ(row["status"], "running");
  EXPECT_EQ(row["result_json"], R"({"started_at": "t"})");
  EXPECT_EQ(row["device_id"], "dev-9");
  // With the variable cleared, executions fall back to "ovix_weavro", not to the general default
  // "ovix_workspace".
  EXPECT_EQ(row["module_id"], "ovix_weavro");
  Json other = f.one("SELECT * FROM workflow_executions WHERE id = ?", {orphan});
  EXPECT_EQ(other["workflow_definition_version"], 1);
  EXPECT_EQ(other["result_json"], nullptr) << "only a map is stored as result";
  EXPECT_EQ(other["error"], "boom");

  std::string old_style = f.store->ensure_workflow("legacy", Json{{"a", 1}});
  EXPECT_EQ(f.store->list_workflow_executions("wf").size(), 1u);
  // The three rows are with_def, orphan and the one made by ensure_workflow, which does not belong
  // to "wf".
  EXPECT_EQ(f.store->list_workflow_executions("").size(), 3u) << "an empty id lists every row";
  auto all = f.store->list_workflows();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["id"], old_style) << "latest first";
}

TEST(SharedStoreWorkflows, StoreFailuresReachTheCaller) {
  StoreFixture f;
  f.exec("DROP TABLE workflow_executions");
  // A failed read must surface as the database error, because an empty list would look like a
  // store without executions.
  EXPECT_THROW(f.store->list_workflow_executions(), db::SqliteError);
}

}  // namespace
}  // namespace ovix::store
