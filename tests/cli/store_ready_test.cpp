// Runs the built `ovix` program, alone and as many processes starting together on one config
// directory, as the suite's applications do.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "core/files.h"
#include "core/sqlite.h"
#include "tests/support/temp_dir.h"

namespace ovix {
namespace {

using ovix::testing::TempDir;
using ovix::testing::write_file;

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

// Starts `ovix --config <config> store ready` with its output sent to files under `out_dir`.
pid_t start_ready(const fs::path& config, const fs::path& out_dir, int index) {
  // The strings are built before the fork so that the child has nothing to allocate. Between fork
  // and exec a child of a threaded process may make just async-signal-safe calls.
  std::string exe = path_text(executable_dir() / "ovix");
  std::string cfg = path_text(config);
  std::string out = path_text(out_dir / ("out" + std::to_string(index)));
  std::string err = path_text(out_dir / ("err" + std::to_string(index)));
  pid_t pid = fork();
  if (pid == 0) {
    // Output goes to files, not pipes, so a child cannot block on a full pipe while the parent is
    // still waiting for another one.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(o, 1);
    ::dup2(e, 2);
    execl(exe.c_str(), exe.c_str(), "--config", cfg.c_str(), "store", "ready", static_cast<char*>(nullptr));
    // Reached when exec fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, and 127 reaches the test as a failed run.
    _exit(127);
  }
  // Returns without waiting, which lets a test start many processes at once. The pid has to be
  // passed to finish(), which reaps the child.
  return pid;
}

Outcome finish(pid_t pid, const fs::path& out_dir, int index) {
  int status = 0;
  // The output files are complete once the process has ended, so the wait must come before the
  // reads.
  waitpid(pid, &status, 0);
  // A process ended by a signal has no exit code and is reported as -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          read_file_bytes(out_dir / ("out" + std::to_string(index))),
          read_file_bytes(out_dir / ("err" + std::to_string(index)))};
}

Outcome run_ready(const fs::path& config, const fs::path& out_dir) {
  static int counter = 0;
  // Gives every run its own pair of files, out1000, then out1001, apart from the small indexes
  // that a test passes to start_ready itself.
  int index = 1000 + counter++;
  return finish(start_ready(config, out_dir, index), out_dir, index);
}

TEST(StoreReady, FirstAndSecondRunPrintTheirReports) {
  TempDir tmp;
  // Neither folder exists, so the first run also has to create the whole path.
  fs::path config = tmp / "nested" / "cfg";
  std::string db_path = path_text(config / "data" / "ovix_shared.db");

  Outcome first = run_ready(config, tmp.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  Json expected = parse_json(R"({"migrate": {"db_path": "", "migrations": ["001_initial",
      "002_device_aware_vault_sync"], "backup": "created"}, "legacy_import": {"projects": 0,
      "conversations": 0, "messages": 0, "sync_events": 0, "modules": 0, "status": "ok"}})");
  // The path differs from run to run, so it is filled in after parsing. The key is already present
  // and keeps its place, which matters because the output is compared as text.
  expected["migrate"]["db_path"] = db_path;
  EXPECT_EQ(first.out, to_file_text(expected) + "\n");

  Outcome second = run_ready(config, tmp.path());
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // With nothing left to do, the run still succeeds: the migration list is empty, no backup is
  // made and the import gives its reason for being skipped.
  expected = parse_json(R"({"migrate": {"db_path": "", "migrations": [], "backup": null},
      "legacy_import": {"status": "skipped", "reason": "already_imported"}})");
  expected["migrate"]["db_path"] = db_path;
  EXPECT_EQ(second.out, to_file_text(expected) + "\n");
}

// Puts old data in place, lets twelve processes race to create the database, then checks that the
// migrations and the import took effect once.
TEST(StoreReady, ProcessesStartingTogetherMigrateAndImportOnce) {
  TempDir tmp;
  fs::path config = tmp / "cfg";
  fs::create_directories(config);
  write_file(config / "projects.json", R"([{"path": "/work/a"}, {"path": "/work/b"}])");
  write_file(config / "modules_registry.json", R"({"m1": {"v": 1}})");
  db::Connection(config / "conversations.db", db::OpenOptions{})
      .exec("CREATE TABLE conversations (id INTEGER PRIMARY KEY, title, created_at);"
            "INSERT INTO conversations VALUES (1, 'one', 't1'), (2, 'two', 't2');"
            "CREATE TABLE messages (id INTEGER PRIMARY KEY, conversation_id, role, content, created_at);"
            "INSERT INTO messages VALUES (1, 1, 'user', 'hi', 't1'), (2, 1, 'assistant', 'hello', 't1');");
  // One row is already pushed and one has a NULL payload. The count of 3 further down shows that
  // both are imported along with the plain one.
  db::Connection(config / "sync_cache.db", db::OpenOptions{})
      .exec("CREATE TABLE sync_events (payload, event_type, entity_type, entity_id, created_at, pushed);"
            "INSERT INTO sync_events VALUES ('{}', 'upsert', 'project', 'p1', 't', 0),"
            "('{}', 'upsert', 'project', 'p2', 't', 1), (NULL, 'delete', 'project', 'p3', 't', 0);");

  constexpr int kProcesses = 12;
  std::vector<pid_t> pids;
  // All processes are started before the first wait; waiting inside this loop would run them one
  // after another and test no race.
  for (int i = 0; i < kProcesses; ++i) pids.push_back(start_ready(config, tmp.path(), i));
  int imports = 0;
  for (int i = 0; i < kProcesses; ++i) {
    Outcome o = finish(pids[i], tmp.path(), i);
    EXPECT_EQ(o.exit_code, 0) << "process " << i << ": " << o.err;
    // The output is parsed after a clean exit, since a failed process may have printed no JSON.
    // Exactly one process may report "ok" for the import.
    if (o.exit_code == 0 && parse_json(o.out)["legacy_import"]["status"] == "ok") ++imports;
  }
  EXPECT_EQ(imports, 1);

  db::Connection conn(config / "data" / "ovix_shared.db", db::OpenOptions{});
  for (const char* table :
       {"projects", "conversations", "messages", "workflow_definitions", "workflow_executions", "sync_events",
        "sync_conflicts", "vaults", "vault_pages", "artifacts", "tool_results", "module_registry_entries",
        "tombstones", "project_device_paths", "device_sync_state", "audit_log"})
    EXPECT_TRUE(conn.has_table(table)) << table;
  // Grouping shows a migration recorded twice as n = 2, which a plain list of distinct versions
  // would hide.
  auto versions = conn.query("SELECT version, COUNT(*) AS n FROM schema_migrations GROUP BY version ORDER BY version");
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0], (Json{{"version", "001_initial"}, {"n", 1}}));
  EXPECT_EQ(versions[1], (Json{{"version", "002_device_aware_vault_sync"}, {"n", 1}}));
  auto count = [&](const char* table) {
    return conn.query_one(std::string("SELECT COUNT(*) AS n FROM ") + table)["n"].get<int>();
  };
  // These numbers match the rows written above, so nothing was lost or imported twice.
  EXPECT_EQ(count("sync_events"), 3);
  EXPECT_EQ(count("projects"), 2);
  EXPECT_EQ(count("conversations"), 2);
  EXPECT_EQ(count("messages"), 2);
  EXPECT_EQ(count("module_registry_entries"), 1);
  // When every process bootstrapped, none needed the lock table.
  if (conn.has_table("migration_lock")) {
    // The table may exist, but no lock row may remain once the processes have ended.
    EXPECT_EQ(count("migration_lock"), 0);
  }
  EXPECT_EQ(read_json_file(config / "data" / "migration_state.json").value()["legacy_import_v1"], true);
}

}  // namespace
}  // namespace ovix
