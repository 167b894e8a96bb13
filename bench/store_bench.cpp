// The queue's write paths against their floor: the same SQL statements with one connection per
// operation written directly on the SQLite C API. Run side by side:
//   build/bin/store_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "core/crypto.h"
#include "core/files.h"
#include "core/ids.h"
#include "core/time_text.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_client.h"

namespace {

using namespace ovix;

// A throwaway config directory with the store and client on top of it. The constructor's order
// matters: the directory must exist before the token file is written, and the file is in place
// before the client is built. Its device id is the same "bench-device" that the floor binds and
// hashes.
struct Env {
  fs::path dir = fs::temp_directory_path() / ("ovix-bench-" + uuid4().substr(0, 8));
  std::shared_ptr<store::SharedStore> store;
  std::unique_ptr<sync::SyncClient> client;
  Env() {
    fs::create_directories(dir);
    write_text_file(dir / "local_bridge_token.json", R"({"device_id": "bench-device"})");
    store = store::get_shared_store(dir);
    client = std::make_unique<sync::SyncClient>(dir, nullptr, "http://127.0.0.1:1");
  }
  ~Env() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the process.
    fs::remove_all(dir, ec);
  }
};

// Built on first use and shared by all four benchmarks, so they write to one database, and a later
// benchmark runs on a table that already holds the earlier rows.
Env& env() {
  static Env e;
  return e;
}

// Ten placeholders, with literals in between: pushed is a fixed 0, so parameter 7 is event_id and
// parameter 10 is entity_version. OR IGNORE drops a row that would break a uniqueness rule instead
// of failing.
const char* kInsert =
    "INSERT OR IGNORE INTO sync_events (user_id, event_type, entity_type, entity_id, payload_json, created_at, "
    "pushed, event_id, source_device_id, parent_event_id, retry_count, last_error, applied, applied_at, "
    "entity_version) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 0, NULL, 0, NULL, ?)";
// floor_select reads the row id from column 0 of this SELECT *, so it depends on the table's
// column order.
const char* kSelect = "SELECT * FROM sync_events WHERE event_id = ? LIMIT 1";

sqlite3* open_like_the_store(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  return db;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes. Callers pass literals, which become temporary
// strings that are gone before sqlite3_step runs.
void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

std::int64_t floor_insert(const std::string& db_path, const std::string& event_id, const std::string& entity_id) {
  sqlite3* db = open_like_the_store(db_path);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, kInsert, -1, &st, nullptr);
  bind_text(st, 1, "local");
  bind_text(st, 2, "create");
  bind_text(st, 3, "workflow_execution");
  bind_text(st, 4, entity_id);
  bind_text(st, 5, R"({"workflow_definition_id": "wf", "status": "running"})");
  bind_text(st, 6, utc_timestamp_text());
  bind_text(st, 7, event_id);
  bind_text(st, 8, "bench-device");
  sqlite3_bind_null(st, 9);
  sqlite3_bind_int64(st, 10, 1);
  sqlite3_step(st);
  sqlite3_finalize(st);
  // changes() is 0 when OR IGNORE dropped the row, and the function then returns 0 instead of a
  // row id.
  std::int64_t id = sqlite3_changes(db) > 0 ? sqlite3_last_insert_rowid(db) : 0;
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return id;
}

// Returns 0 when no row has this event id; BM_AddEvent_Floor takes that as "not stored yet".
std::int64_t floor_select(const std::string& db_path, const std::string& event_id) {
  sqlite3* db = open_like_the_store(db_path);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, kSelect, -1, &st, nullptr);
  bind_text(st, 1, event_id);
  std::int64_t id = 0;
  if (sqlite3_step(st) == SQLITE_ROW) id = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
  return id;
}

const Json kPayload{{"workflow_definition_id", "wf"}, {"status", "running"}};
// Shared by the four benchmarks and not reset, because the library may call a function several
// times while it settles on an iteration count. Restarting at 1 would repeat ids, and OR IGNORE
// would turn the floor's inserts into no-ops.
std::int64_t counter = 0;

void BM_EnqueueSyncEvent_Sdk(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    std::string n = std::to_string(++counter);
    // DoNotOptimize keeps the compiler from discarding a result nobody reads.
    benchmark::DoNotOptimize(e.store->enqueue_sync_event({.user_id = "local",
                                                          .event_id = "sdk-" + n,
                                                          .event_type = "create",
                                                          .entity_type = "workflow_execution",
                                                          .entity_id = "e" + n,
                                                          .payload = kPayload,
                                                          .entity_version = 1,
                                                          .source_device_id = "bench-device",
                                                          .parent_event_id = std::nullopt}));
  }
}

void BM_EnqueueSyncEvent_Floor(benchmark::State& state) {
  auto& e = env();
  std::string db_path = path_text(e.store->db_path());
  for (auto _ : state) {
    std::string n = std::to_string(++counter);
    benchmark::DoNotOptimize(floor_insert(db_path, "floor-" + n, "e" + n));
  }
}

void BM_AddEvent_Sdk(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state) {
    benchmark::DoNotOptimize(e.client->add_event("create", "workflow_execution", "x" + std::to_string(++counter), kPayload));
  }
}

// What add_event does: derive the id, look it up, insert, look it up again for the row id.
void BM_AddEvent_Floor(benchmark::State& state) {
  auto& e = env();
  std::string db_path = path_text(e.store->db_path());
  for (auto _ : state) {
    std::string entity = "y" + std::to_string(++counter);
    // For counter 7 the hashed text is "workflow_execution:y7:create:1:bench-device"; the id is
    // the first 32 hex digits, 128 bits of the hash. The "y" prefix keeps these entities apart
    // from the "x" ones of BM_AddEvent_Sdk.
    std::string event_id = sha256_hex("workflow_execution:" + entity + ":create:1:bench-device").substr(0, 32);
    // The entity is new each time, so this lookup normally finds nothing and the insert runs:
    // three connections per iteration.
    if (floor_select(db_path, event_id) == 0) floor_insert(db_path, event_id, entity);
    benchmark::DoNotOptimize(floor_select(db_path, event_id));
  }
}

// Each floor is registered just before its SDK counterpart, so the two figures to compare stand
// next to each other in the report.
BENCHMARK(BM_EnqueueSyncEvent_Floor)->MinTime(1.0);
BENCHMARK(BM_EnqueueSyncEvent_Sdk)->MinTime(1.0);
BENCHMARK(BM_AddEvent_Floor)->MinTime(1.0);
BENCHMARK(BM_AddEvent_Sdk)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
