// One push of 1,000 pending events to the development server on loopback, through the sync
// engine, against the floor: the same POSTs sent directly with libcurl (one reused easy handle)
// and the same row updates made directly with the SQLite C API (one connection per operation,
// the same statement, busy time-out and pragma).
//
// Each benchmark starts its own ovix-devserver on a fresh database. Before each iteration the
// queue is reset from a template database and its event ids are made new, so the server stores
// every event instead of skipping it as already known.
#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/json_text.h"
#include "core/paths.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_engine.h"
#include "tests/support/devserver_process.h"

namespace {

namespace fs = std::filesystem;

// Queue size shared by the template, the push limit, the floor's LIMIT, the delivery checks and
// the rate figures, so changing it here keeps both sides comparable.
constexpr int kEvents = 1000;
using Clock = std::chrono::steady_clock;

// mkdtemp overwrites the XXXXXX in place, which is why it gets the string's own writable buffer;
// `pattern` then holds the real path. The directory exists and is empty on return, and the caller
// has to remove it.
fs::path make_temp_dir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("ovix_push_bench_" + tag + "_XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A readied config directory whose queue holds kEvents pending events; copied for each iteration.
const fs::path& template_config() {
  // The lambda runs once, on the first call, and later calls return the same path. main makes that
  // first call before the benchmarks start. Its connection and store are locals, so both are gone
  // before the path is handed out for copying.
  static const fs::path dir = [] {
    fs::path d = make_temp_dir("template");
    auto store = std::make_shared<ovix::store::SharedStore>(d);
    ovix::db::Connection conn = store->connect();
    // One transaction for all rows, so building the template costs one commit instead of a
    // thousand.
    ovix::db::Transaction tx(conn);
    for (int i = 0; i < kEvents; ++i) {
      std::string id = std::to_string(i);
      // i % 17 spreads the events over 17 definitions, wf-0 to wf-16; event 17 is back at wf-0.
      ovix::Json payload{{"workflow_definition_id", "wf-" + std::to_string(i % 17)},
                         {"status", "running"},
                         {"graph", {{"nodes", {"start", "step", "end"}}, {"edges", {{"start", "step"}}}}}};
      // user_id 'local' and pushed 0 are what list_pending filters on, and 'local' is also the
      // user given to the engine. Other values here would leave the floor with an empty batch.
      conn.execute(
          "INSERT INTO sync_events (user_id, event_type, entity_type, entity_id, payload_json, created_at, pushed, "
          "event_id, source_device_id, entity_version) VALUES ('local', 'create', 'workflow_execution', ?, ?, "
          "'2026-01-01T00:00:00', 0, ?, 'bench-device', 1)",
          {"exec-" + id, ovix::to_column_text(payload), "ev-" + id});
    }
    tx.commit();
    return d;
  }();
  return dir;
}

// Resets the working queue from the template and gives its events ids never sent before.
void reset_queue(const fs::path& config_dir) {
  // Shared by both benchmarks and raised on each call, so a suffix is not used twice in a process.
  // The copy restores the plain template ids first, so suffixes do not pile up: ev-5 becomes
  // ev-5-g1 after the first reset and ev-5-g2 after the second.
  static int generation = 0;
  // A directory fresh from make_temp_dir has no data folder yet, and copy_file does not create
  // one.
  fs::create_directories(config_dir / "data");
  fs::copy_file(template_config() / "data" / "ovix_shared.db", config_dir / "data" / "ovix_shared.db",
                fs::copy_options::overwrite_existing);
  ovix::db::Connection conn(config_dir / "data" / "ovix_shared.db", {});
  conn.execute("UPDATE sync_events SET event_id = event_id || ?", {"-g" + std::to_string(++generation)});
}

// Counts through a connection of its own, so it sees what the push has committed to the file. Both
// benchmarks call it after the sample is taken, which keeps its cost out of the result.
std::int64_t pending(const fs::path& config_dir) {
  ovix::db::Connection conn(config_dir / "data" / "ovix_shared.db", {});
  return conn.query_one("SELECT COUNT(*) AS n FROM sync_events WHERE pushed = 0")["n"].get<std::int64_t>();
}

// Seconds per iteration, kept under "sdk" and "floor" so that main can work out medians after the
// library has finished. Repetitions of a benchmark add to the same list.
std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// Both benchmarks are registered with UseManualTime, so the library relies on SetIterationTime
// being called in each iteration; the same figure goes into samples().
void record(benchmark::State& state, const std::string& name, double seconds) {
  state.SetIterationTime(seconds);
  samples()[name].push_back(seconds);
}

void BM_PushSdk(benchmark::State& state) {
  fs::path server_dir = make_temp_dir("server");
  ovix::testing::DevServerProcess server(server_dir / "dev.db");
  fs::path config = make_temp_dir("sdk");
  // Puts a filled database in place before SharedStore opens the directory. The loop resets again
  // before each push, so this first copy is not the one measured.
  reset_queue(config);
  auto store = std::make_shared<ovix::store::SharedStore>(config);
  ovix::sync::SyncEngine engine(store, [] { return std::string("tok"); }, server.url(), "local", "bench-device",
                                {.timeout = std::chrono::milliseconds(20000), .http = nullptr});
  for (auto _ : state) {
    reset_queue(config);
    auto start = Clock::now();
    // get() waits for the push to end, so the sample covers the whole delivery and not just its
    // start.
    ovix::Json result = engine.push_events(kEvents).get();
    record(state, "sdk", std::chrono::duration<double>(Clock::now() - start).count());
    // A push that stops early would look fast, so the count reported by the engine and the rows
    // left in the database must both agree before the run counts.
    if (result["sent"] != kEvents || pending(config) != 0) {
      state.SkipWithError("the push did not deliver every event");
      break;
    }
  }
  // kIsRate divides the total by the measured time: 8 iterations make 8,000 events, and 2 s of
  // manual time would give 4,000 events/s.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(kEvents) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  fs::remove_all(config);
  fs::remove_all(server_dir);
}

// --- the floor ---

sqlite3* open_like_the_store(const fs::path& db) {
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the database");
  sqlite3_extended_result_codes(handle, 1);
  // Waits up to 30 s for another connection's lock before giving up with SQLITE_BUSY.
  sqlite3_busy_timeout(handle, 30000);
  // SQLite keeps this setting per connection, so it has to be repeated on each open and is part of
  // the cost being measured.
  sqlite3_exec(handle, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  return handle;
}

// Filled by position in list_pending: the member order must match the SELECT's columns 0 to 7.
struct Row {
  std::int64_t id;
  std::string event_id, event_type, entity_type, entity_id, payload_json, source_device_id;
  std::int64_t entity_version;
};

// A NULL column gives a null pointer, from which std::string must not be built, so it becomes "".
// The text is copied because SQLite's pointer is only good until the next step or finalize.
std::string text_column(sqlite3_stmt* stmt, int i) {
  const unsigned char* t = sqlite3_column_text(stmt, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

std::vector<Row> list_pending(const fs::path& db) {
  sqlite3* handle = open_like_the_store(db);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle,
                     "SELECT id, event_id, event_type, entity_type, entity_id, payload_json, source_device_id, "
                     "entity_version FROM sync_events WHERE user_id = ? AND pushed = 0 ORDER BY id ASC LIMIT ?",
                     -1, &stmt, nullptr);
  // SQLITE_STATIC makes no copy, which is fine for a literal that outlives the statement.
  sqlite3_bind_text(stmt, 1, "local", -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 2, kEvents);
  std::vector<Row> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows.push_back({sqlite3_column_int64(stmt, 0), text_column(stmt, 1), text_column(stmt, 2), text_column(stmt, 3),
                    text_column(stmt, 4), text_column(stmt, 5), text_column(stmt, 6), sqlite3_column_int64(stmt, 7)});
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(handle);
  return rows;
}

void mark_sent(const fs::path& db, std::int64_t row_id) {
  sqlite3* handle = open_like_the_store(db);
  // IMMEDIATE takes the write lock at once instead of at the UPDATE. Each call is a full open,
  // commit and close, so one iteration does this 1,000 times.
  sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(handle, "UPDATE sync_events SET pushed = 1 WHERE id = ?", -1, &stmt, nullptr);
  sqlite3_bind_int64(stmt, 1, row_id);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(handle);
}

// Returning the full byte count tells libcurl the data was consumed; any other number would abort
// the transfer. Without a callback the response bodies would go to stdout.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_PushFloor(benchmark::State& state) {
  fs::path server_dir = make_temp_dir("server");
  ovix::testing::DevServerProcess server(server_dir / "dev.db");
  fs::path config = make_temp_dir("floor");
  const fs::path db = config / "data" / "ovix_shared.db";
  const std::string url = server.url() + "/api/sync/push";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  // A header name with nothing after the colon removes that header, so libcurl does not send
  // "Expect: 100-continue" and wait for the reply before a larger body.
  curl_slist* headers = curl_slist_append(nullptr, "Expect:");
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Authorization: Bearer tok");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps only the pointer to this list, so it is freed after the last request.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
  bool failed = false;
  for (auto _ : state) {
    reset_queue(config);
    auto start = Clock::now();
    std::vector<Row> rows = list_pending(db);
    for (const Row& r : rows) {
      ovix::Json body{{"device_id", "bench-device"},
                      {"events", ovix::Json::array({ovix::Json{{"event_id", r.event_id},
                                                               {"event_type", r.event_type},
                                                               {"entity_type", r.entity_type},
                                                               {"entity_id", r.entity_id},
                                                               {"entity_version", r.entity_version},
                                                               {"payload_json", r.payload_json},
                                                               {"source_device_id", r.source_device_id},
                                                               {"parent_event_id", nullptr}}})}};
      std::string text = ovix::to_column_text(body);
      // POSTFIELDS does not copy the body; `text` must live until curl_easy_perform returns. The
      // explicit size spares libcurl a strlen.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
      long status = 0;
      if (curl_easy_perform(curl) != CURLE_OK) failed = true;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      // An HTTP error still returns CURLE_OK here, so the status is checked apart from the
      // transfer result. mark_sent runs in either case, so `failed`, and not pending(), is what
      // reveals a refused event.
      if (status >= 400) failed = true;
      mark_sent(db, r.id);
    }
    record(state, "floor", std::chrono::duration<double>(Clock::now() - start).count());
    if (failed || rows.size() != static_cast<std::size_t>(kEvents) || pending(config) != 0) {
      state.SkipWithError("the floor did not deliver every event");
      break;
    }
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(kEvents) * static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  fs::remove_all(config);
  fs::remove_all(server_dir);
}

BENCHMARK(BM_PushSdk)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushFloor)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes a copy, so sorting leaves samples() in run order. With 8 samples it returns v[4], the
// fifth smallest, without averaging the middle pair; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Builds the template now, so its cost falls outside the benchmarks.
  template_config();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  double sdk = median(samples()["sdk"]), floor = median(samples()["floor"]);
  // A filter may leave one benchmark out; its median is then 0 and the summary, which divides by
  // both, is skipped. For example, sdk 0.5 s and floor 0.4 s print 2000 and 2500 events/s and a
  // ratio of 1.250.
  if (sdk > 0 && floor > 0) {
    std::printf("push of %d events, median: sdk %.1f ms (%.0f events/s), floor %.1f ms (%.0f events/s), "
                "ratio sdk/floor %.3f\n",
                kEvents, sdk * 1e3, kEvents / sdk, floor * 1e3, kEvents / floor, sdk / floor);
  }
  fs::remove_all(template_config());
  return 0;
}
