/*
 * Drives the sync server over HTTP, pushing events as JSON and reading them back through a pull or
 * straight from the event store. The fixture runs a DevServer on a second thread with its database
 * in a temporary directory; a test calls start() before its first request, because the helpers
 * take the address from the running server. stop() ends the server and may be called early, as the
 * test that reopens the database does. The last two tests run the built program as a process of
 * its own to check its shutdown and its exit status for bad options.
 */
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/http.h"
#include "core/paths.h"
#include "core/time_text.h"
#include "devserver/event_store.h"
#include "devserver/server.h"
#include "tests/support/devserver_process.h"
#include "tests/support/temp_dir.h"

namespace ovix::devserver {
namespace {

using ovix::testing::TempDir;

// Takes the id as Json so that a test can pass null as well as a string. Every field a client may
// send is filled in, which lets a pulled event be compared as a whole once seq is added.
// payload_json is a string that holds JSON text, not a nested object.
Json event(Json event_id, const std::string& entity_id = "wf-1") {
  return Json{{"event_id", std::move(event_id)},
              {"event_type", "upsert"},
              {"entity_type", "workflow_definition"},
              {"entity_id", entity_id},
              {"entity_version", 3},
              {"payload_json", "{\"name\": \"Flow\", \"graph\": {}}"},
              {"source_device_id", "dev-a"},
              {"parent_event_id", nullptr}};
}

Json push_body(std::vector<Json> events) {
  return Json{{"device_id", "dev-a"}, {"events", Json(std::move(events))}};
}

// An in-process server on a free port with a client talking to it over HTTP.
class DevServerTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too. Without it the thread would still be joinable when
  // destroyed, and that terminates the whole test program.
  void TearDown() override { stop(); }

  // Port 0 lets the system choose a free port, so test runs side by side do not collide. Without a
  // token the server is started open.
  void start(std::optional<std::string> token = std::nullopt) {
    server_ = std::make_unique<DevServer>(DevServerOptions{0, dir_ / "dev.db", std::move(token)});
    server_->bind();
    thread_ = std::thread([this] { server_->listen(); });
    // listen() blocks its own thread, so readiness is polled here: 500 rounds of 2 ms, about one
    // second at the least, before the start counts as failed.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(server_->is_running());
  }

  // Does nothing when no server exists, so TearDown may follow an explicit call. The order
  // matters: stop() makes listen() return, join() waits for that, and only then may the server go,
  // because the thread still uses it through this.
  void stop() {
    if (!server_) return;
    client_ = http::make_client();  // drops the kept-alive connection so the server stops at once
    server_->stop();
    thread_.join();
    server_.reset();
  }

  // No bearer means no Authorization header at all, while an empty one sends "Bearer " with
  // nothing behind it. The token test relies on that difference.
  http::Response post(const std::string& path, const Json& body, std::optional<std::string> bearer = std::nullopt) {
    http::Headers headers;
    if (bearer) headers.emplace_back("Authorization", "Bearer " + *bearer);
    return client_->send(http::json_post(server_->url() + path, body, headers, std::chrono::seconds(5)));
  }

  // Replaces the body after the request is built, because malformed text such as "{" cannot be
  // expressed as a Json value.
  http::Response post_text(const std::string& path, const std::string& body) {
    http::Request req = http::json_post(server_->url() + path, Json::object(), {}, std::chrono::seconds(5));
    req.body = body;
    return client_->send(req);
  }

  // Uses EXPECT because the ASSERT macros work only in functions returning void. After a wrong
  // status it still parses the body.
  Json post_ok(const std::string& path, const Json& body, std::optional<std::string> bearer = std::nullopt) {
    http::Response res = post(path, body, std::move(bearer));
    EXPECT_EQ(res.status, 200) << path << ": " << res.body;
    return parse_json(res.body);
  }

  Json pull(Json body = Json{{"device_id", "dev-b"}}) { return post_ok("/api/sync/pull", body)["events"]; }

  std::vector<std::string> pulled_entity_ids(Json body) {
    std::vector<std::string> ids;
    for (const Json& ev : pull(std::move(body))) ids.push_back(ev["entity_id"].get<std::string>());
    return ids;
  }

  // Declared first and so destroyed last, after the server whose database lies inside it.
  TempDir dir_;
  std::unique_ptr<DevServer> server_;
  std::thread thread_;
  std::unique_ptr<http::Client> client_ = http::make_client();
};

TEST_F(DevServerTest, PushIsIdempotentByEventIdAndPullReturnsTheStoredEvent) {
  start();
  Json first = post_ok("/api/sync/push", push_body({event("e1")}));
  EXPECT_EQ(first, (Json{{"status", "ok"}, {"accepted", 1}, {"duplicates", 0}}));
  Json again = post_ok("/api/sync/push", push_body({event("e1"), event("e1")}));
  EXPECT_EQ(again, (Json{{"status", "ok"}, {"accepted", 0}, {"duplicates", 2}}));

  Json expected = event("e1");
  // The server adds seq to the stored event, and the first event in a fresh database gets 1.
  expected["seq"] = 1;
  EXPECT_EQ(pull(), Json::array({expected}));

  // The events outlive the process: a reopened store still knows e1.
  stop();
  EventStore reopened(dir_ / "dev.db");
  // Three copies of e1 were pushed in all, and one row remains.
  EXPECT_EQ(reopened.event_count(), 1);
  EXPECT_EQ(reopened.push(Json::array({event("e1")}), "dev-a").duplicates, 1);
}

// Null, empty and missing ids all mean "no id", so nothing can be recognised as a duplicate: three
// forms pushed twice give six rows. The empty string also comes back as null.
TEST_F(DevServerTest, EventsWithoutIdAreStoredEachTime) {
  start();
  Json absent = event(nullptr);
  absent.erase("event_id");
  const std::vector<Json> cases = {event(nullptr), event(""), absent};
  for (const Json& ev : cases) {
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(post_ok("/api/sync/push", push_body({ev}))["accepted"], 1) << ev.dump();
  }
  Json events = pull();
  ASSERT_EQ(events.size(), 6u);
  for (const Json& ev : events) EXPECT_TRUE(ev["event_id"].is_null()) << ev.dump();
}

TEST_F(DevServerTest, MissingFieldsGetTheClientDefaults) {
  start();
  post_ok("/api/sync/push", push_body({Json{{"event_id", "bare"}, {"entity_type", "vault"}, {"entity_id", "v"}}}));
  Json ev = pull()[0];
  EXPECT_EQ(ev["entity_version"], 1);
  EXPECT_EQ(ev["payload_json"], "{}");
  EXPECT_EQ(ev["source_device_id"], "dev-a");  // the pushing device
  EXPECT_TRUE(ev["parent_event_id"].is_null());
}

// The ids z, a, m are out of alphabetical order on purpose, so sorting by event_id would fail.
// since_event_id is compared with seq, despite its name, and excludes the given value: passing the
// first seq yields second and third. The limit applies to what is left after that, so the last
// case yields just second. That case also shows that a device gets its own events back.
TEST_F(DevServerTest, PullFollowsServerOrderAndSinceEventId) {
  start();
  post_ok("/api/sync/push", push_body({event("z", "first"), event("a", "second")}));
  post_ok("/api/sync/push", push_body({event("m", "third")}));
  Json all = pull();
  ASSERT_EQ(all.size(), 3u);
  // Sequence numbers are read from the answer, as the test relies on their rising and not on exact
  // values.
  const std::int64_t first_seq = all[0]["seq"].get<std::int64_t>();
  const std::int64_t last_seq = all[2]["seq"].get<std::int64_t>();
  EXPECT_LT(first_seq, all[1]["seq"].get<std::int64_t>());
  EXPECT_LT(all[1]["seq"].get<std::int64_t>(), last_seq);

  struct Case {
    Json body;
    std::vector<std::string> entity_ids;
  };
  const std::vector<Case> cases = {
      {Json{{"device_id", "dev-b"}}, {"first", "second", "third"}},
      {Json{{"device_id", "dev-b"}, {"since_event_id", 0}}, {"first", "second", "third"}},
      {Json{{"device_id", "dev-b"}, {"since_event_id", first_seq}}, {"second", "third"}},
      {Json{{"device_id", "dev-b"}, {"since_event_id", last_seq}}, {}},
      {Json{{"device_id", "dev-b"}, {"limit", 2}}, {"first", "second"}},
      {Json{{"device_id", "dev-a"}, {"since_event_id", first_seq}, {"limit", 1}}, {"second"}},
  };
  for (const Case& c : cases) EXPECT_EQ(pulled_entity_ids(c.body), c.entity_ids) << c.body.dump();
}

// The bodies go wrong at different depths: text that does not parse, a top level that is no
// object, events that is no array, an entry that is no object and a field of the wrong type.
TEST_F(DevServerTest, BadBodiesAreRefusedWith400) {
  start();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/api/sync/push", "not json"},
      {"/api/sync/push", "[]"},
      {"/api/sync/push", R"({"device_id": "d", "events": 5})"},
      {"/api/sync/push", R"({"device_id": "d", "events": [1]})"},
      {"/api/sync/push", R"({"device_id": "d", "events": [{"event_id": "x", "entity_version": "two"}]})"},
      {"/api/sync/pull", "{"},
      {"/api/sync/pull", R"({"device_id": "d", "since_event_id": "later"})"},
      {"/auth/refresh", "null"},
  };
  for (const auto& [path, body] : cases) {
    http::Response res = post_text(path, body);
    EXPECT_EQ(res.status, 400) << path << " " << body;
    EXPECT_TRUE(parse_json(res.body).contains("error")) << res.body;
  }
  // A refused push stores nothing, not even its valid leading events.
  EXPECT_EQ(post_text("/api/sync/push", R"({"events": [{"event_id": "ok"}, 7]})").status, 400);
  // Counts over the whole test, so the refused pushes from the table must have left no row either.
  EXPECT_EQ(server_->store().event_count(), 0);
}

// With a token configured, signing in needs that token as well. The access token handed out is
// then accepted beside the configured one.
TEST_F(DevServerTest, SyncCallsNeedAnAcceptedBearerTokenWhenOneIsConfigured) {
  start("secret");
  EXPECT_EQ(post("/auth/dev-login", Json::object()).status, 401) << "no sign-in around the configured token";
  const Json login = post_ok("/auth/dev-login", Json::object(), "secret");
  const std::string issued = login["access_token"].get<std::string>();

  struct Case {
    std::optional<std::string> bearer;
    long status;
  };
  const std::vector<Case> cases = {{std::nullopt, 401}, {"wrong", 401}, {"", 401},
                                   {"secret", 200},     {issued, 200}};
  for (const Case& c : cases) {
    for (const std::string path : {"/api/sync/push", "/api/sync/pull"}) {
      // An empty event list suits both paths: the push stores nothing and the pull ignores the
      // extra key, so only the bearer decides the status.
      http::Response res = post(path, push_body({}), c.bearer);
      EXPECT_EQ(res.status, c.status) << path << " bearer=" << c.bearer.value_or("(none)");
      if (c.status == 401) {
        EXPECT_EQ(parse_json(res.body), (Json{{"error", "unauthorized"}}));
      }
    }
  }
  // Other schemes than Bearer do not count.
  http::Request basic = http::json_post(server_->url() + "/api/sync/pull", Json::object(),
                                        {{"Authorization", "Basic secret"}}, std::chrono::seconds(5));
  EXPECT_EQ(client_->send(basic).status, 401);
}

// An open server does not check a bearer that is sent anyway.
TEST_F(DevServerTest, WithoutConfiguredTokenSyncCallsAreOpen) {
  start();
  EXPECT_EQ(post("/api/sync/pull", Json{{"device_id", "d"}}).status, 200);
  EXPECT_EQ(post("/api/sync/pull", Json{{"device_id", "d"}}, "anything").status, 200);
}

TEST_F(DevServerTest, RefreshAnswersOnlyForIssuedRefreshTokens) {
  start("secret");
  const Json login = post_ok("/auth/dev-login", Json::object(), "secret");
  EXPECT_EQ(login["user_id"], "dev-user");
  EXPECT_EQ(login["user_email"], "dev@localhost");
  const std::string refresh_token = login["refresh_token"].get<std::string>();
  ASSERT_FALSE(refresh_token.empty());

  // Sent without a bearer although one is configured: the refresh token alone authorises this
  // call.
  http::Response res = post("/auth/refresh", Json{{"refresh_token", refresh_token}});
  ASSERT_EQ(res.status, 200) << res.body;
  // rfind with position 0 tests for a prefix, which leaves room for a charset after the media
  // type.
  EXPECT_EQ(res.header("content-type").rfind("application/json", 0), 0u);
  const Json refreshed = parse_json(res.body);
  const std::string access = refreshed["access_token"].get<std::string>();
  EXPECT_FALSE(access.empty());
  EXPECT_NE(access, login["access_token"]);
  EXPECT_NE(access.rfind("local-", 0), 0u);
  // Refreshing replaces the access token but keeps the refresh token.
  EXPECT_EQ(refreshed["refresh_token"], refresh_token);

  auto expires = parse_naive_datetime(refreshed["token_expires_at"].get<std::string>());
  ASSERT_TRUE(expires.has_value());
  // The expiry text has no zone and is read as UTC, which is why it is compared with now_utc(). A
  // lifetime of 3600 seconds shrinks by the time the test has taken, so the lower bound leaves
  // about 100 seconds for a slow machine.
  const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(*expires - now_utc()).count();
  EXPECT_GT(ahead, 3500);
  EXPECT_LE(ahead, 3600);

  EXPECT_EQ(post("/api/sync/pull", Json{{"device_id", "d"}}, access).status, 200);

  // The last body offers a valid access token as a refresh token; the two kinds are not
  // interchangeable.
  for (const Json& body : {Json{{"refresh_token", "unknown"}}, Json{{"refresh_token", ""}}, Json::object(),
                           Json{{"refresh_token", access}}})
    EXPECT_EQ(post("/auth/refresh", body).status, 401) << body.dump();
}

// The real program: free port, temporary database, one request, then SIGTERM.
TEST(DevServerProgramTest, ServesOnAFreePortAndStopsOnSigterm) {
  TempDir dir;
  ovix::testing::DevServerProcess server(dir / "program.db");
  const std::string& url = server.url();
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
  // The reported address must carry the port really bound, not the 0 that asks for one.
  EXPECT_NE(url, "http://127.0.0.1:0");
  auto client = http::make_client();
  http::Response res = client->send(http::json_post(url + "/api/sync/push", push_body({event("p1")}), {},
                                                    std::chrono::seconds(5)));
  EXPECT_EQ(res.status, 200) << res.body;
  res = client->send(
      http::json_post(url + "/api/sync/pull", Json{{"device_id", "dev-b"}}, {}, std::chrono::seconds(5)));
  EXPECT_EQ(parse_json(res.body)["events"].size(), 1u);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(fs::exists(dir / "program.db"));
}

TEST(DevServerProgramTest, InvalidOptionsExitWithStatus2) {
  const std::string exe = path_text(executable_dir() / "ovix-devserver");
  // The shell run by std::system strips the quotes in --db '', so the program receives an empty
  // argument. 70000 is above the highest port, 65535.
  for (const std::string args : {"--bogus", "--port", "--port 70000", "--port x", "--db ''"}) {
    const int rc = std::system((exe + " " + args + " >/dev/null 2>&1").c_str());
    // std::system returns a wait status, and WEXITSTATUS means something only after a normal exit.
    // A program that is not found gives 127 from the shell, so it cannot pass for a refusal.
    ASSERT_TRUE(WIFEXITED(rc)) << args;
    EXPECT_EQ(WEXITSTATUS(rc), 2) << args;
  }
}

}  // namespace
}  // namespace ovix::devserver
