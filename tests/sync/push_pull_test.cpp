// Push and pull of the sync engine against a fake cloud server, and against raw sockets that
// misbehave (never answer, cut a reply short).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_client.h"
#include "ovix_client_sdk/sync/sync_engine.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace ovix::sync {
namespace {

using ovix::testing::FakeServer;
using ovix::testing::TempDir;

// A TCP server on 127.0.0.1 that reads each request and then either never answers or answers
// with a reply whose body is shorter than its Content-Length before closing the connection.
class RawServer {
 public:
  enum class Mode { Silent, CutOff };

  // The socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns; the backlog holds it until it is accepted.
  explicit RawServer(Mode mode) : mode_(mode) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("raw server cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    // The order matters: the flag ends the serving loop, and only after the join may held_ be read
    // here without a lock, since the serving thread fills it.
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_; }

 private:
  // Waits in slices of 20 ms so that a stop request is noticed soon, even when no client ever
  // connects or sends.
  bool wait_readable(int fd) const {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      // A hang-up or socket error also counts as ready; the accept or recv that follows reports
      // it.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Reads the head and the Content-Length bytes of the body; false when the peer went away.
  bool read_request(int fd) const {
    std::string data;
    char buf[4096];
    // npos means that the end of the head has not been found yet; until then need has no meaning.
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    while (true) {
      if (head_end == std::string::npos) {
        // The search covers all bytes so far, because the blank line may be split between two
        // reads.
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          std::string head = data.substr(0, head_end);
          // Header names are case-insensitive, so the head is lowered before the search. The cast
          // to unsigned char is needed because tolower is undefined for negative values.
          for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          auto at = head.find("content-length:");
          // 15 is the length of "content-length:"; stoul skips the space after it and stops at the
          // line end. Without the header the body is taken as empty.
          std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
          // The 4 covers the blank line's bytes: a head ending at 100 with a body of 42 bytes
          // needs 146 in all.
          need = head_end + 4 + length;
        }
      }
      // Tested before waiting, so a request that arrived whole does not wait for bytes that will
      // never come.
      if (head_end != std::string::npos && data.size() >= need) return true;
      if (!wait_readable(fd)) return false;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // Zero means that the peer closed the connection, a negative value that the read failed;
      // either way the request stays incomplete.
      if (n <= 0) return false;
      data.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Runs on the background thread and handles one connection at a time until stop_ is set.
  void serve() {
    while (wait_readable(listen_fd_)) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      // The descriptor has to stay open: closing it would end the client's wait at once, where
      // this mode is meant to make it time out.
      if (mode_ == Mode::Silent) {
        held_.push_back(fd);  // read nothing, answer nothing; closed at the end
        continue;
      }
      // The request is read to its end first, because closing a socket with unread bytes can reset
      // the connection and lose the reply.
      if (read_request(fd)) {
        // The head promises 500 bytes but only 12 follow, so the client sees the connection end
        // inside the body. MSG_NOSIGNAL makes a send to a vanished client fail instead of raising
        // SIGPIPE in the test process.
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{\"events\": [";
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  // Written by the test's thread and read by the serving thread; accepted_ goes the other way, so
  // both are atomic.
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

// A port on which nothing listens.
int closed_port() {
  // Binding to port 0 is enough to learn a free port number; listen is never called, so no
  // connection can be accepted on it.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Gives each test its own store and fake server. A test registers its routes, starts the server,
// builds an engine with the returned URL, and then compares three things: the returned counts, the
// request bodies the routes kept, and the rows in the database.
class PushPull : public ::testing::Test {
 protected:
  // Declared before the store, which opens inside it; members are destroyed in reverse order, so
  // the store goes before the folder is removed.
  TempDir dir;
  std::shared_ptr<store::SharedStore> store = std::make_shared<store::SharedStore>(dir.path());
  FakeServer server;
  // Counts how often an engine made by engine() asked for its token.
  int token_calls = 0;

  // Replies go out as two writes; without this, Nagle's algorithm meets the client's delayed ACK.
  PushPull() { server.server().set_tcp_nodelay(true); }

  // Routes that reply from the parsed body and keep every body they were sent, in arrival order.
  using Reply = std::function<std::pair<int, std::string>(const Json& body)>;
  void route(const std::string& path, Reply reply) {
    server.post(path, [this, reply](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test reads bodies_, so both sides take
        // the lock. It is released before the reply is computed.
        std::lock_guard<std::mutex> lock(mutex_);
        bodies_.push_back(req.body);
      }
      // The body was kept before this point, so requests answered with an error are recorded too.
      // An empty body is passed on as null, since it would not parse.
      auto [status, text] = reply(req.body.empty() ? Json() : parse_json(req.body));
      res.status = status;
      res.set_content(text, "application/json");
    });
  }
  void route(const std::string& path, std::string text = "{}") {
    route(path, [text](const Json&) { return std::make_pair(200, text); });
  }
  // Returns a copy made under the lock, so the caller can index it while requests still arrive.
  std::vector<std::string> bodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  // The index counts requests, not events: a push sends one event per request, so element 0 is the
  // whole batch. at() throws if fewer requests came.
  Json pushed_event(std::size_t i) const { return parse_json(bodies().at(i))["events"][0]; }

  // The one-second timeout bounds the tests with a server that never answers.
  SyncEngine engine(const std::string& url, std::string token = "tok") {
    return SyncEngine(store, [this, token] { ++token_calls; return token; }, url, "local", "dev1",
                      {.timeout = std::chrono::milliseconds(1000), .http = nullptr});
  }

  // The event id is made from the entity id, "e1" giving "ev-e1", so a test uses a different
  // entity id for each event.
  std::int64_t enqueue(const std::string& entity_id) const {
    return store->enqueue_sync_event({.user_id = "local", .event_id = "ev-" + entity_id, .event_type = "upsert",
                                      .entity_type = "workflow_execution", .entity_id = entity_id,
                                      .payload = Json{{"n", entity_id}}, .entity_version = 1,
                                      .source_device_id = "dev1", .parent_event_id = std::nullopt});
  }
  // Opens the store's connection anew and reads the stored row, so it shows what the engine really
  // wrote.
  Json row(std::int64_t id) const {
    return store->connect().query_one("SELECT * FROM sync_events WHERE id = ?", {id});
  }
  std::int64_t count(const std::string& sql) const {
    return store->connect().query_one(sql)["n"].get<std::int64_t>();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> bodies_;
};

// Every listed row failed once, kept pending, with a failure text.
void expect_booked_failure(const Json& row) {
  EXPECT_EQ(row["pushed"], 0);
  EXPECT_EQ(row["retry_count"], 1);
  // ASSERT leaves only this helper, not the calling test; it keeps the line below from reading a
  // null as text.
  ASSERT_TRUE(row["last_error"].is_string());
  EXPECT_FALSE(row["last_error"].get<std::string>().empty());
}

TEST_F(PushPull, AnEmptyQueueMakesNoCall) {
  route("/api/sync/push");
  SyncEngine e = engine(server.start());
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 0}, {"total", 0}}));
  EXPECT_EQ(server.request_count(), 0u);
  // With nothing to send, the engine must not even ask for a token.
  EXPECT_EQ(token_calls, 0);
}

TEST_F(PushPull, EachRowIsSentAloneWithItsFieldsInOrder) {
  route("/api/sync/push");
  // The extra slashes must not reach the request path, which is checked below as exactly
  // /api/sync/push.
  SyncEngine e = engine(server.start() + "//");
  auto conn = store->connect();
  // Plain SQL can store the empty and null columns whose defaults are tested: an empty payload
  // goes out as "{}", an empty or null source device as dev1, a version of 0 or null as 1, and a
  // null event id stays null.
  conn.execute(
      "INSERT INTO sync_events (user_id, event_type, entity_type, entity_id, payload_json, event_id, "
      "source_device_id, parent_event_id, entity_version) VALUES "
      "('local', 'upsert', 'workflow_definition', 'wf1', '{\"a\": [1, \"ü\"]}', 'ev-1', 'dev-x', 'ev-0', 3), "
      "('local', 'create', 'workflow_execution', 'x1', '', NULL, '', NULL, 0), "
      "('local', 'delete', 'project', 'p', '{}', 'ev-3', NULL, NULL, NULL), "
      "('someone', 'upsert', 'project', 'q', '{}', 'ev-other-user', NULL, NULL, 1)");

  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 3}, {"total", 3}}));

  std::vector<testing::RecordedRequest> reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // These are complete body texts, so key order and spacing count as well. The payload travels as
  // text inside the JSON, which is why its quotes are escaped.
  const std::vector<std::string> expected = {
      R"({"device_id": "dev1", "events": [{"event_id": "ev-1", "event_type": "upsert", )"
      R"("entity_type": "workflow_definition", "entity_id": "wf1", "entity_version": 3, )"
      R"("payload_json": "{\"a\": [1, \"ü\"]}", "source_device_id": "dev-x", "parent_event_id": "ev-0"}]})",
      R"({"device_id": "dev1", "events": [{"event_id": null, "event_type": "create", )"
      R"("entity_type": "workflow_execution", "entity_id": "x1", "entity_version": 1, )"
      R"("payload_json": "{}", "source_device_id": "dev1", "parent_event_id": null}]})",
      R"({"device_id": "dev1", "events": [{"event_id": "ev-3", "event_type": "delete", )"
      R"("entity_type": "project", "entity_id": "p", "entity_version": 1, )"
      R"("payload_json": "{}", "source_device_id": "dev1", "parent_event_id": null}]})",
  };
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reqs[i].method, "POST");
    EXPECT_EQ(reqs[i].path, "/api/sync/push");
    EXPECT_EQ(reqs[i].header("Content-Type"), "application/json");
    EXPECT_EQ(bodies()[i], expected[i]);
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events WHERE pushed = 1"), 3);
  // The engine works for user "local", so another user's row is neither sent nor marked.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events WHERE user_id = 'someone' AND pushed = 0"), 1);
}

TEST_F(PushPull, TheBearerHeaderIsAskedForOnEveryCallAndLeftOutWithoutToken) {
  struct Case {
    const char* token;
    std::optional<std::string> header;
  };
  route("/api/sync/push");
  route("/api/sync/pull");
  std::string url = server.start();
  const std::vector<Case> cases = {{"tok", "Bearer tok"}, {"", std::nullopt}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    token_calls = 0;
    // The server keeps the requests of earlier cases, so this case's own requests start at this
    // index.
    std::size_t first = server.request_count();
    enqueue("auth-a-" + std::to_string(n));
    enqueue("auth-b-" + std::to_string(n++));
    SyncEngine e = engine(url, c.token);
    EXPECT_EQ(e.push_events().get()["sent"], 2);
    EXPECT_EQ(e.pull_and_apply().get()["status"], "ok");
    // Two rows pushed one by one and one pull make three requests, with the token asked for afresh
    // each time.
    EXPECT_EQ(token_calls, 3) << "once per call";
    std::vector<testing::RecordedRequest> reqs = server.requests();
    ASSERT_EQ(reqs.size(), first + 3);
    for (std::size_t i = first; i < reqs.size(); ++i) {
      EXPECT_EQ(reqs[i].has_header("Authorization"), c.header.has_value());
      if (c.header) {
        EXPECT_EQ(reqs[i].header("Authorization"), *c.header);
      }
    }
  }
}

TEST_F(PushPull, AServerErrorOnOneEventIsBookedOnItsRowAndThePushGoesOn) {
  // Each request holds a single event, so looking at element 0 is enough to fail e2 alone.
  route("/api/sync/push", [](const Json& body) {
    bool fail = body["events"][0]["entity_id"] == "e2";
    return std::make_pair(fail ? 500 : 200, std::string(fail ? R"({"error": "boom"})" : "{}"));
  });
  SyncEngine e = engine(server.start());
  std::int64_t r1 = enqueue("e1"), r2 = enqueue("e2"), r3 = enqueue("e3");

  // A failed row lowers sent but does not change the status or stop the push: e3 still goes out
  // after e2.
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 2}, {"total", 3}}));

  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(row(r1)["pushed"], 1);
  EXPECT_EQ(row(r3)["pushed"], 1);
  expect_booked_failure(row(r2));
  EXPECT_NE(row(r2)["last_error"].get<std::string>().find("500"), std::string::npos);
  EXPECT_EQ(row(r1)["retry_count"], 0);
  EXPECT_TRUE(row(r1)["last_error"].is_null());

  // The failed row is offered again, and only it.
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 0}, {"total", 1}}));
  EXPECT_EQ(row(r2)["retry_count"], 2);
  // Requests 0 to 2 belong to the first push, so index 3 is the retry.
  EXPECT_EQ(pushed_event(3)["entity_id"], "e2");
}

TEST_F(PushPull, ADeliveryThatCannotBeBookedCountsAsFailedAndIsSentAgain) {
  route("/api/sync/push");
  SyncEngine e = engine(server.start());
  std::int64_t r1 = enqueue("k1"), r2 = enqueue("k2");
  // The trigger fires only for updates that set the pushed column, so k1 cannot be marked as sent,
  // yet its retry count and error text can still be written.
  store->connect().exec(
      "CREATE TRIGGER refuse_booking BEFORE UPDATE OF pushed ON sync_events WHEN NEW.entity_id = 'k1' "
      "BEGIN SELECT RAISE(ABORT, 'booking refused'); END");

  // The server received k1, but a delivery counts as sent only once its row is marked, so the
  // result is 1 of 2.
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 1}, {"total", 2}}));
  expect_booked_failure(row(r1));
  EXPECT_NE(row(r1)["last_error"].get<std::string>().find("booking refused"), std::string::npos);
  EXPECT_EQ(row(r2)["pushed"], 1);

  store->connect().exec("DROP TRIGGER refuse_booking");
  // With the trigger gone only k1 is still pending, so this push makes the third request.
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 1}, {"total", 1}}));
  ASSERT_EQ(bodies().size(), 3u);
  EXPECT_EQ(bodies()[2], bodies()[0]) << "the same event, under the same id";
}

TEST_F(PushPull, AnUnreachableOrMisbehavingServerIsBookedOnEveryRow) {
  RawServer silent(RawServer::Mode::Silent);
  RawServer cut(RawServer::Mode::CutOff);
  struct Case {
    const char* name;
    std::string url;
    // Rows are sent one after another, so each row for the silent server would cost a full
    // timeout; that case queues one.
    int rows;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port()), 3},
      {"never answers", silent.url(), 1},
      {"reply cut off", cut.url(), 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> ids;
    // The case number is part of the name, as in "0-2" or "2-1", so the ids don't repeat between
    // cases.
    for (int i = 0; i < c.rows; ++i) ids.push_back(enqueue(std::to_string(n) + "-" + std::to_string(i)));
    ++n;
    SyncEngine e = engine(c.url);
    EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 0}, {"total", c.rows}}));
    for (std::int64_t id : ids) expect_booked_failure(row(id));
    store->connect().execute("UPDATE sync_events SET pushed = 1");  // out of the next case's way
  }
  // These are lower bounds: they show that the client really connected, without fixing how many
  // connections it makes for a row.
  EXPECT_GE(silent.accepted(), 1);
  EXPECT_GE(cut.accepted(), 2);
}

TEST_F(PushPull, APushSendsAtMostLimitOldestRows) {
  route("/api/sync/push");
  SyncEngine e = engine(server.start());
  for (int i = 0; i < 150; ++i) enqueue("bulk-" + std::to_string(i));

  // Called without arguments, a push takes 100 rows, and total counts the rows taken, not all 150
  // that are pending.
  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 100}, {"total", 100}}));
  ASSERT_EQ(bodies().size(), 100u);
  EXPECT_EQ(pushed_event(0)["entity_id"], "bulk-0");
  EXPECT_EQ(pushed_event(99)["entity_id"], "bulk-99");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events WHERE pushed = 0"), 50);

  EXPECT_EQ(e.push_events().get(), (Json{{"status", "ok"}, {"sent", 50}, {"total", 50}}));
  // Request 100 is the first of the second push, so this shows that it continues where the first
  // one stopped.
  EXPECT_EQ(pushed_event(100)["entity_id"], "bulk-100");
  EXPECT_EQ(e.push_events().get()["total"], 0);
  // Still 150: the third push found an empty queue and sent nothing.
  EXPECT_EQ(server.request_count(), 150u);
}

TEST_F(PushPull, APullAppliesTheFirstLimitEvents) {
  Json events = Json::array();
  // All the events name the same entity and differ only in event_id, which is enough to store each
  // as its own row.
  for (int i = 0; i < 250; ++i)
    events.push_back({{"event_id", "r" + std::to_string(i)}, {"entity_type", "project"}, {"entity_id", "p"}});
  route("/api/sync/pull", to_column_text(Json{{"events", events}, {"seq", 250}}));
  SyncEngine e = engine(server.start());

  // total is the length of the reply's list, while only the first 200 events are applied: r199 is
  // stored, r200 is not.
  EXPECT_EQ(e.pull_and_apply().get(), (Json{{"status", "ok"}, {"applied", 200}, {"conflicts", 0}, {"total", 250}}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events WHERE applied = 1"), 200);
  EXPECT_TRUE(store->get_sync_event_by_event_id("r199").has_value());
  EXPECT_FALSE(store->get_sync_event_by_event_id("r200").has_value());
}

TEST_F(PushPull, APullCountsConflictsAndFailuresAlike) {
  store->connect().execute(
      "INSERT INTO workflow_definitions (id, name, version) VALUES ('wf1', 'mine', 3)");
  // Only the first event can be applied. The bare 5 is not an object, "x" is not a version, and
  // version 2 is older than the local 3; all three add to conflicts, but only the last leaves a
  // conflict record.
  Json events = Json::array({
      Json{{"event_id", "ok"}, {"entity_type", "project"}, {"entity_id", "p"}},
      5,
      Json{{"event_id", "bad-version"}, {"entity_type", "project"}, {"entity_version", "x"}},
      Json{{"event_id", "older"}, {"entity_type", "workflow_definition"}, {"entity_id", "wf1"}, {"version", 2}},
  });
  route("/api/sync/pull", to_column_text(Json{{"events", events}}));
  SyncEngine e = engine(server.start());

  EXPECT_EQ(e.pull_and_apply().get(), (Json{{"status", "ok"}, {"applied", 1}, {"conflicts", 3}, {"total", 4}}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_conflicts"), 1) << "failures leave no conflict record";
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events"), 1);
}

TEST_F(PushPull, PullRepliesWithoutEvents) {
  struct Case {
    const char* body;
    int status;
    bool ok;
  };
  // A reply of null or false counts as one without events, but an empty body, a non-empty array
  // and cut-off JSON are errors. The events in the 401 and 503 replies must not be applied, which
  // the row count at the end confirms.
  const std::vector<Case> cases = {
      {R"({"events": null})", 200, true},
      {"null", 200, true},
      {"{}", 200, true},
      {R"({"events": [], "seq": 0})", 200, true},
      {"false", 200, true},
      {"", 200, false},
      {"[1]", 200, false},
      {"{\"events\": [", 200, false},
      {R"({"events": [{"event_id": "x", "entity_type": "project"}]})", 401, false},
      {R"({"events": [{"event_id": "y", "entity_type": "project"}]})", 503, false},
  };
  // The route is registered once, before the start, and reads this pointer through its reference
  // capture; it must be set before each pull, and get() waits for the pull to finish before the
  // next change.
  const Case* current = nullptr;
  route("/api/sync/pull", [&](const Json&) { return std::make_pair(current->status, std::string(current->body)); });
  SyncEngine e = engine(server.start());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.status));
    current = &c;
    Json result = e.pull_and_apply().get();
    if (c.ok) {
      EXPECT_EQ(result, (Json{{"status", "ok"}, {"applied", 0}, {"conflicts", 0}, {"total", 0}}));
    } else {
      EXPECT_EQ(result["status"], "error");
      ASSERT_TRUE(result["message"].is_string());
      EXPECT_FALSE(result["message"].get<std::string>().empty());
      EXPECT_EQ(result["applied"], 0);
      EXPECT_EQ(result["conflicts"], 0);
      EXPECT_EQ(result["total"], 0);
    }
    if (c.status == 401) {
      EXPECT_NE(result["message"].get<std::string>().find("401"), std::string::npos);
    }
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM sync_events"), 0) << "nothing was applied";
}

TEST_F(PushPull, APullFromAServerThatFailsMidwayIsAnError) {
  RawServer silent(RawServer::Mode::Silent);
  RawServer cut(RawServer::Mode::CutOff);
  for (const std::string& url : {silent.url(), cut.url(), "http://127.0.0.1:" + std::to_string(closed_port())}) {
    SCOPED_TRACE(url);
    // Chaining get() keeps the temporary engine alive until the pull has ended.
    Json result = engine(url).pull_and_apply().get();
    EXPECT_EQ(result["status"], "error");
    EXPECT_FALSE(result["message"].get<std::string>().empty());
    EXPECT_EQ(result["total"], 0);
  }
}

TEST_F(PushPull, TheStartingPointIsSentOnlyWhenGiven) {
  route("/api/sync/pull");
  SyncEngine e = engine(server.start());
  struct Case {
    std::optional<std::int64_t> since;
    const char* body;
  };
  // Zero is a starting point in its own right and must be sent; only nullopt leaves the field out.
  const std::vector<Case> cases = {
      {std::nullopt, R"({"device_id": "dev1"})"},
      {0, R"({"device_id": "dev1", "since_event_id": 0})"},
      {41, R"({"device_id": "dev1", "since_event_id": 41})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    e.pull_and_apply(c.since).get();
    EXPECT_EQ(server.requests().back().path, "/api/sync/pull");
    EXPECT_EQ(bodies().back(), c.body);
  }
}

TEST_F(PushPull, TheClientsPullSendsOnlyADigitTextAsStartingPoint) {
  route("/api/sync/pull", R"({"events": [{"event_id": "c1", "entity_type": "project", "entity_id": "p"}]})");
  std::string url = server.start();
  // The client gets a folder of its own without a device id file, so it reports "unknown-device",
  // and its rows stay apart from the fixture's store.
  TempDir config;
  SyncClient client(config.path(), [] { return std::string(); }, url + "/",
                    {.timeout = std::chrono::milliseconds(1000), .http = nullptr});
  struct Case {
    std::optional<std::string> since;
    std::optional<std::int64_t> sent;
  };
  // Only text made wholly of digits is sent, as a number: "007" becomes 7, while a sign, a letter
  // or empty text drops the field. The last case has 20 characters, more than any 64-bit value
  // needs, but its leading zeros don't count, so it is 12.
  const std::vector<Case> cases = {
      {"12", 12}, {"007", 7}, {"", std::nullopt}, {"abc", std::nullopt}, {"-1", std::nullopt},
      {"1a", std::nullopt}, {std::nullopt, std::nullopt}, {"00000000000000000012", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.since.value_or("<absent>"));
    // The list returned is empty even though the reply held an event: the client applies events to
    // its tables and does not hand them back.
    EXPECT_TRUE(client.pull_events("ignored", c.since).get().empty());
    Json body = parse_json(bodies().back());
    EXPECT_EQ(body["device_id"], "unknown-device");
    EXPECT_EQ(body.contains("since_event_id"), c.sent.has_value());
    if (c.sent) {
      EXPECT_EQ(body["since_event_id"], *c.sent);
    }
  }
  // All eight pulls brought the same event c1, so one row is right.
  EXPECT_EQ(client.get_sync_status()["total"], 1) << "the pulled event reached the tables";
}

TEST_F(PushPull, TheClientsPushHandsThroughTheEnginesCounts) {
  route("/api/sync/push", [](const Json& body) {
    return std::make_pair(body["events"][0]["entity_id"] == "bad" ? 502 : 200, std::string("{}"));
  });
  std::string url = server.start();
  TempDir config;
  SyncClient client(config.path(), [] { return std::string("t"); }, url,
                    {.timeout = std::chrono::milliseconds(1000), .http = nullptr});
  client.add_event("upsert", "project", "good", Json::object());
  client.add_event("upsert", "project", "bad", Json::object());
  // The client passes the engine's sent count on under the name pushed; the 502 for "bad" leaves
  // that row as the one still pending.
  EXPECT_EQ(client.push_events("ignored").get(), (Json{{"status", "ok"}, {"pushed", 1}, {"total", 2}}));
  EXPECT_EQ(client.get_sync_status()["pending"], 1);
}

}  // namespace
}  // namespace ovix::sync
