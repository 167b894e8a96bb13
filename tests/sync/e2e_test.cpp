// Two devices syncing through the development server, driven through the `ovix` command line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/paths.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "tests/support/devserver_process.h"
#include "tests/support/run_process.h"
#include "tests/support/temp_dir.h"

namespace ovix::sync {
namespace {

using ovix::testing::TempDir;

// One device: a config directory with its device id and the server's address.
struct Device {
  // Each device owns its folder, so two devices in one test share nothing but the server.
  TempDir dir;

  Device(const std::string& device_id, const std::string& server_url) {
    ovix::testing::write_file(dir / "local_bridge_token.json", to_file_text(Json{{"device_id", device_id}}));
    ovix::testing::write_file(dir / "sdk_config.json", to_file_text(Json{{"server_url", server_url}}));
  }

  // Runs one command against this device's folder and returns its parsed output; a non-zero exit
  // is reported as a test failure with the program's error text.
  Json ovix(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--config", dir.path().string()});
    ovix::testing::ProcessResult done = ovix::testing::run_program("ovix", args);
    // After the insert, args[0] and args[1] are the config option and its folder, so 2 and 3 are
    // the command words; callers must pass at least two arguments.
    EXPECT_EQ(done.exit_code, 0) << args[2] << " " << args[3] << ": " << done.err;
    return parse_json(done.out);
  }
  // Reads the tables directly through the store, so the checks don't depend on what the command
  // line prints.
  std::vector<Json> rows(const std::string& sql) const {
    return store::SharedStore(dir.path()).connect().query(sql);
  }
  std::int64_t pending() const {
    return rows("SELECT COUNT(*) AS n FROM sync_events WHERE pushed = 0")[0]["n"].get<std::int64_t>();
  }
};

// In these counts total is the number of events in the server's reply, not the number that changed
// something.
Json pull_result(std::int64_t applied, std::int64_t conflicts, std::int64_t total) {
  return Json{{"status", "ok"}, {"applied", applied}, {"conflicts", conflicts}, {"total", total}};
}
Json push_result(std::int64_t sent, std::int64_t total) {
  return Json{{"status", "ok"}, {"sent", sent}, {"total", total}};
}

TEST(SyncEndToEnd, TwoDevicesExchangeADefinitionAndRecordAConflict) {
  TempDir server_dir;
  ovix::testing::DevServerProcess server(server_dir / "dev.db");
  Device a("dev-a", server.url());
  Device b("dev-b", server.url());
  const std::string definitions = "SELECT * FROM workflow_definitions ORDER BY id";

  // A defines wf1 at version 2, journals it and pushes.
  a.ovix({"workflow", "save", "--id", "wf1", "--version", "2", "--name", "flow", R"({"nodes": ["n1"]})"});
  // Saving and journaling are separate steps: the save above adds no event, which is why the push
  // below finds exactly one.
  a.ovix({"sync", "add-event", "upsert", "workflow_definition", "wf1",
          R"({"name": "flow", "workflow_json": {"nodes": ["n1"]}, "version": 2})"});
  EXPECT_EQ(a.ovix({"sync", "push"}), push_result(1, 1));
  EXPECT_EQ(a.pending(), 0);

  // B pulls it into its own tables.
  EXPECT_EQ(b.ovix({"sync", "pull"}), pull_result(1, 0, 1));
  std::vector<Json> defs = b.rows(definitions);
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0]["id"], "wf1");
  EXPECT_EQ(defs[0]["version"], 2);
  EXPECT_EQ(defs[0]["name"], "flow");
  EXPECT_EQ(defs[0]["workflow_json"], R"({"nodes": ["n1"]})");
  EXPECT_EQ(defs[0]["sync_state"], "synced");
  // The definition row names the device that pulled it, while the event row checked below keeps
  // dev-a as its source.
  EXPECT_EQ(defs[0]["created_device_id"], "dev-b");
  std::vector<Json> recorded = b.rows("SELECT * FROM sync_events");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0]["event_id"], a.rows("SELECT event_id FROM sync_events")[0]["event_id"]);
  EXPECT_EQ(recorded[0]["source_device_id"], "dev-a");
  EXPECT_EQ(recorded[0]["applied"], 1);
  EXPECT_EQ(b.pending(), 1) << "an applied remote event is pending until pushed back";

  // B sends the recorded event back; the server keeps one copy, and neither side changes.
  EXPECT_EQ(b.ovix({"sync", "push"}), push_result(1, 1));
  // The snapshots are taken after B's push, so they already hold its pushed flags and any later
  // difference comes from the two pulls.
  std::vector<Json> a_defs = a.rows(definitions), b_defs = b.rows(definitions);
  std::vector<Json> a_events = a.rows("SELECT * FROM sync_events"), b_events = b.rows("SELECT * FROM sync_events");
  EXPECT_EQ(a.ovix({"sync", "pull"}), pull_result(1, 0, 1)) << "seen before, and one event on the server";
  EXPECT_EQ(b.ovix({"sync", "pull"}), pull_result(1, 0, 1));
  // Whole rows are compared, so a repeated pull that rewrote any column would be noticed.
  for (const Device* d : {&a, &b}) {
    SCOPED_TRACE(d == &a ? "A" : "B");
    EXPECT_EQ(d->rows(definitions), d == &a ? a_defs : b_defs);
    EXPECT_EQ(d->rows("SELECT * FROM sync_events"), d == &a ? a_events : b_events);
    EXPECT_TRUE(d->rows("SELECT * FROM sync_conflicts").empty());
    EXPECT_EQ(d->pending(), 0);
  }

  // B moves wf1 on to version 5 locally; A's older version 3 becomes a conflict on B.
  b.ovix({"workflow", "save", "--id", "wf1", "--version", "5", "--name", "mine", R"({"nodes": ["b"]})"});
  a.ovix({"sync", "add-event", "upsert", "workflow_definition", "wf1",
          R"({"name": "flow3", "workflow_json": {"nodes": ["a3"]}, "version": 3})"});
  EXPECT_EQ(a.ovix({"sync", "push"}), push_result(1, 1));
  // Taken after the local save and before the pull, so it holds version 5, the row the conflict
  // must leave alone.
  Json b_def = b.rows(definitions)[0];
  // The server returns both events: version 2 was seen before and counts as applied, version 3 is
  // older than the local 5 and counts as a conflict, giving 1, 1 and 2.
  EXPECT_EQ(b.ovix({"sync", "pull"}), pull_result(1, 1, 2));
  std::vector<Json> conflicts = b.rows("SELECT * FROM sync_conflicts");
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["entity_type"], "workflow_definition");
  EXPECT_EQ(conflicts[0]["entity_id"], "wf1");
  EXPECT_EQ(conflicts[0]["local_version"], 5);
  EXPECT_EQ(conflicts[0]["remote_version"], 3);
  EXPECT_EQ(conflicts[0]["status"], "open");
  EXPECT_EQ(conflicts[0]["remote_payload_json"],
            R"({"name": "flow3", "workflow_json": {"nodes": ["a3"]}, "version": 3})");
  EXPECT_EQ(b.rows(definitions), std::vector<Json>{b_def}) << "the local definition stays";
  EXPECT_EQ(b.pending(), 0) << "a conflicted event is not recorded";
}

}  // namespace
}  // namespace ovix::sync
