/*
 * Checks how OVIXAuth chooses an access token, refreshes an expired one and takes over older auth
 * files, using real files in temporary directories. The AuthTest fixture runs a local HTTP server
 * whose refresh reply comes from the fixture's fields. A test first writes the token files and
 * sets the reply, then creates an OVIXAuth and compares the returned token, the recorded requests
 * and the files left on disk. The AuthLegacy and AuthMisc tests work without that server and
 * create their own directories.
 */
#include "ovix_client_sdk/auth.h"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/time_text.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace ovix::sdk {
namespace {

using namespace std::chrono_literals;
using ovix::testing::FakeServer;
using ovix::testing::TempDir;
using ovix::testing::write_file;

// Negative hours give a time in the past. The cases below treat an expiry with Z or an offset as
// one that does not expire, so tests that need a real expiry use this text form.
std::string hours_from_now(int hours) { return utc_timestamp_text(now_utc() + std::chrono::hours(hours)); }

// A config directory with a fake cloud server whose /auth/refresh reply each test chooses.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler captures the fixture and reads the reply fields when a request arrives, so a
    // test can change the reply between calls although the route is set up once.
    server.post("/auth/refresh", [this](const httplib::Request&, httplib::Response& res) {
      res.status = reply_status;
      res.set_content(reply_body, reply_type);
    });
    server.start();
  }

  // The server records a request just after answering it, so wait briefly for the count.
  std::size_t requests_after_wait(std::size_t expected) {
    // The wait ends as soon as the count is reached and gives up after 200 sleeps of 5 ms, about
    // one second. A missing request then shows up as a wrong count rather than a hanging test.
    for (int i = 0; i < 200 && server.request_count() < expected; ++i) std::this_thread::sleep_for(5ms);
    return server.request_count();
  }

  // The server url passed here is a default: a server_url inside the auth file takes precedence
  // over it.
  OVIXAuth make_auth() { return OVIXAuth(dir.path(), nullptr, server.url()); }
  void write_auth(const Json& data) { write_file(dir / "auth_tokens.json", to_file_text(data)); }
  // A missing file gives nullopt, which keeps it apart from an empty one.
  std::optional<std::string> read(const std::string& name) {
    if (!fs::exists(dir / name)) return std::nullopt;
    return read_file_bytes(dir / name);
  }

  TempDir dir;
  FakeServer server;
  int reply_status = 200;
  std::string reply_type = "application/json";
  std::string reply_body = "{}";
};

struct TokenCase {
  const char* name;
  // With nullopt the file is not created at all, which differs from the case of a file that holds
  // nothing but a byte-order mark and a line break.
  std::optional<std::string> session_token;  // bytes of session.token
  Json auth;                                  // auth file content
  // An empty string means that no usable token was found, and is_authenticated() must then be
  // false.
  std::string expected;
};

// The session token is tried first and its expiry is not checked; a blank one falls back to the
// auth file. A token starting with "local-" gives an empty result, and in the session file it also
// stops the fallback, so "auth-5" is not returned. For auth file tokens a past expiry without a
// refresh token gives an empty result, while an expiry that cannot be parsed leaves the token
// usable.
TEST_F(AuthTest, AccessTokenWithoutRefresh) {
  const std::string past = hours_from_now(-1);
  // In the key precedence case session_token is 0 and access_token is empty. Both count as absent,
  // so the value of "token", "third", is returned.
  const std::vector<TokenCase> cases = {
      {"session token cleaned", "\xEF\xBB\xBFsess-1\r\n", Json::object(), "sess-1"},
      {"bom inside token removed", "  se\xEF\xBB\xBFss-2 \n", Json::object(), "sess-2"},
      {"session token wins over auth file", "sess-3", {{"access_token", "auth-3"}}, "sess-3"},
      {"blank session token falls back", "\xEF\xBB\xBF\n", {{"session_token", "auth-4"}}, "auth-4"},
      {"local session token", "local-abc", {{"access_token", "auth-5"}}, ""},
      {"local auth token", std::nullopt, {{"access_token", "local-xyz"}}, ""},
      {"key precedence skips false-like", std::nullopt,
       {{"token", "third"}, {"access_token", ""}, {"session_token", 0}}, "third"},
      {"no token anywhere", std::nullopt, {{"user_id", "u"}}, ""},
      {"session token ignores expiry", "sess-6",
       {{"access_token", "auth-6"}, {"refresh_token", "r"}, {"token_expires_at", past}}, "sess-6"},
      {"past expiry without refresh token", std::nullopt,
       {{"access_token", "auth-7"}, {"token_expires_at", past}}, ""},
      {"date-only past expiry", std::nullopt, {{"access_token", "auth-8"}, {"token_expires_at", "2001-02-03"}}, ""},
      {"future expiry", std::nullopt,
       {{"access_token", "auth-9"}, {"refresh_token", "r"}, {"token_expires_at", hours_from_now(1)}}, "auth-9"},
      {"Z expiry never expires", std::nullopt,
       {{"access_token", "auth-10"}, {"refresh_token", "r"}, {"token_expires_at", "2001-02-03T04:05:06Z"}},
       "auth-10"},
      {"offset expiry never expires", std::nullopt,
       {{"access_token", "auth-11"}, {"refresh_token", "r"}, {"token_expires_at", "2001-02-03T04:05:06+00:00"}},
       "auth-11"},
      {"unparsable expiry", std::nullopt,
       {{"access_token", "auth-12"}, {"refresh_token", "r"}, {"token_expires_at", "yesterday"}}, "auth-12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the previous session token has to go first. Otherwise
    // "local-abc" would still be there in the key precedence case and hide the auth file.
    fs::remove(dir / "session.token");
    if (c.session_token) write_file(dir / "session.token", *c.session_token);
    write_auth(c.auth);
    OVIXAuth auth = make_auth();
    EXPECT_EQ(auth.get_access_token(), c.expected);
    EXPECT_EQ(auth.is_authenticated(), !c.expected.empty());
  }
  // One check covers the whole table: even the cases that hold a refresh token must be answered
  // without asking the server.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AuthTest, UnreadableSessionFileEmptiesAllSessionData) {
  write_file(dir / "session.token", "sess");
  // The byte FF cannot occur in UTF-8. One undecodable session file discards the others too, so
  // the readable "sess" is ignored and the token comes from the auth file.
  write_file(dir / "session.email", "bad \xFF utf-8");
  write_auth({{"access_token", "auth-token"}});
  EXPECT_EQ(make_auth().get_access_token(), "auth-token");
}

// Follows one refresh from start to end. The auth file has an expired token but no refresh token,
// so that is taken from session.refresh, stripped of its byte-order mark and line break. The reply
// is then merged into the auth data, and the session files are rewritten in cleaned form.
TEST_F(AuthTest, ExpiredTokenIsRefreshedAndStored) {
  write_auth({{"access_token", "old"},
              {"token_expires_at", hours_from_now(-1)},
              {"server_url", server.url() + "//"},
              {"user_id", "u1"},
              {"extra", {{"kept", true}}}});
  write_file(dir / "session.refresh", "\xEF\xBB\xBFr-1\n");
  write_file(dir / "session.email", " me@example.org\n");
  // The charset parameter must not stop the reply from being accepted as JSON.
  reply_type = "application/json; charset=utf-8";
  reply_body = R"({"token": "new-token", "expires_in": 3600, "user_id": "u2"})";

  OVIXAuth auth(dir.path(), nullptr, "http://127.0.0.1:1");  // server_url of the auth data wins
  EXPECT_EQ(auth.get_access_token(), "new-token");

  ASSERT_EQ(requests_after_wait(1), 1u);
  auto requests = server.requests();
  // The stored url ends in two slashes, so this exact path shows that they are removed before the
  // path is added.
  EXPECT_EQ(requests[0].path, "/auth/refresh");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The expired token is not sent along; the refresh token in the body is the sole credential of
  // this request.
  EXPECT_FALSE(requests[0].has_header("Authorization"));
  EXPECT_EQ(parse_json(requests[0].body), Json({{"refresh_token", "r-1"}}));

  Json stored = read_json_file(dir / "auth_tokens.json").value();
  // Keys of the reply replace stored ones, as with u1 becoming u2, and unrelated keys such as
  // "extra" stay. The new expiry depends on the clock, so it is filled in from the stored data and
  // its value is not tested here.
  EXPECT_EQ(stored, Json({{"access_token", "new-token"},
                          {"token_expires_at", stored["token_expires_at"]},
                          {"server_url", server.url() + "//"},
                          {"user_id", "u2"},
                          {"extra", {{"kept", true}}},
                          {"refresh_token", "r-1"},
                          {"user_email", "me@example.org"},
                          {"token", "new-token"},
                          {"expires_in", 3600}}));
  EXPECT_EQ(read("session.token"), "new-token");
  EXPECT_EQ(read("session.refresh"), "r-1");
  EXPECT_EQ(read("session.email"), "me@example.org");
#ifndef _WIN32
  for (const char* name : {"auth_tokens.json", "session.token", "session.refresh", "session.email"}) {
    // The mask limits the comparison to the permission bits, which must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
  }
#endif

  // session.token now holds the token, so the old expiry is no longer looked at.
  EXPECT_EQ(auth.get_access_token(), "new-token");
  EXPECT_EQ(server.request_count(), 1u);
}

// One server reply and the token that get_access_token() must return after it.
struct FailedRefresh {
  const char* name;
  int status;
  std::string content_type;
  std::string body;
  std::string expected;
};

// A refresh counts when the status is exactly 200, the content type is JSON and the body is an
// object with a non-empty token. Status 201 fails although its body holds a token.
TEST_F(AuthTest, FailedRefreshWritesNothing) {
  const std::vector<FailedRefresh> cases = {
      {"status 201", 201, "application/json", R"({"token": "n"})", ""},
      {"status 500", 500, "application/json", R"({"token": "n"})", ""},
      {"plain text reply", 200, "text/plain", R"({"token": "n"})", ""},
      {"unparsable body", 200, "application/json", "{not json", ""},
      {"reply without token", 200, "application/json", R"({"expires_in": 10, "token": ""})", ""},
      // The server answered 200 but the reply is no map: the expired token is kept.
      {"reply not an object", 200, "application/json", R"(["n"])", "old"},
  };
  const Json data = {{"access_token", "old"}, {"refresh_token", "r"}, {"token_expires_at", hours_from_now(-1)}};
  write_auth(data);
  // Taken once before the loop, since no case may change the file. It also means that each case
  // starts from the same expired token.
  const std::string before = read("auth_tokens.json").value();
  std::size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply_status = c.status;
    reply_type = c.content_type;
    reply_body = c.body;
    EXPECT_EQ(make_auth().get_access_token(), c.expected);
    ++calls;
    // The server's count runs on through the loop, so after the third case it must be 3. A retry
    // within a case would make it too high.
    EXPECT_EQ(requests_after_wait(calls), calls);
    EXPECT_EQ(read("auth_tokens.json"), before);
    // A session.token left by a failed refresh would be preferred on the next call and would
    // bypass the expiry check.
    EXPECT_FALSE(fs::exists(dir / "session.token"));
    EXPECT_FALSE(fs::exists(dir / "session.refresh"));
  }
}

// Pins the order of writes: the auth file is saved before session.token. When the second write
// fails, the caller still gets the old token although the new one is already in the auth file.
TEST_F(AuthTest, SessionWriteFailureAfterRefreshKeepsOldTokenAndNewAuthFile) {
  write_auth({{"access_token", "old"}, {"refresh_token", "r"}, {"token_expires_at", hours_from_now(-1)}});
  fs::create_directories(dir / "session.token");  // cannot be replaced by a file
  reply_body = R"({"access_token": "new"})";
  EXPECT_EQ(make_auth().get_access_token(), "old");
  EXPECT_EQ(read_json_file(dir / "auth_tokens.json").value()["access_token"], "new");
}

// A failed connection gives an empty token, unlike the failed session write above, which returns
// the old one.
TEST_F(AuthTest, UnreachableServerGivesEmptyToken) {
  write_auth({{"access_token", "old"}, {"refresh_token", "r"}, {"token_expires_at", hours_from_now(-1)}});
  ovix::testing::RefusingPort closed;
  EXPECT_EQ(OVIXAuth(dir.path(), nullptr, closed.url()).get_access_token(), "");
  EXPECT_FALSE(fs::exists(dir / "session.token"));
}

struct LegacyCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  // Empty when none of the files can be imported.
  std::string expected_user;
};

// The choice follows a fixed order of names, korvel_auth.json, auth.json, token.json, and not the
// order of creation: the second case writes the winner last. A file with a byte-order mark, broken
// JSON or an array at the top is passed over for the next name.
TEST(AuthLegacy, FirstUsableLegacyFileIsCopied) {
  const std::vector<LegacyCase> cases = {
      {"auth.json before token.json", {{"auth.json", R"({"user_id": "a"})"}, {"token.json", R"({"user_id": "t"})"}}, "a"},
      {"korvel_auth.json wins",
       {{"token.json", R"({"user_id": "t"})"}, {"auth.json", R"({"user_id": "a"})"},
        {"korvel_auth.json", R"({"user_id": "k"})"}},
       "k"},
      {"broken files skipped",
       {{"korvel_auth.json", "\xEF\xBB\xBF{\"user_id\": \"k\"}"}, {"auth.json", "{"}, {"token.json", R"({"user_id": "t"})"}},
       "t"},
      {"no usable file", {{"auth.json", "[1]"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case is needed because an auth_tokens.json from an earlier case
    // would prevent the import.
    TempDir dir;
    for (const auto& [name, bytes] : c.files) write_file(dir / name, bytes);
    OVIXAuth auth(dir.path());
    EXPECT_EQ(auth.get_user_id(), c.expected_user);
    EXPECT_EQ(fs::exists(dir / "auth_tokens.json"), !c.expected_user.empty());
    // The import copies and does not move, so the old files must keep their exact bytes.
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(read_file_bytes(dir / name), bytes) << name;
  }
}

TEST(AuthLegacy, CopiedOnceAndDeadAfterLogout) {
  TempDir dir;
  write_file(dir / "auth.json", R"({"user_id": "a", "user_email": "a@x.org", "access_token": "t-a"})");
  write_file(dir / "session.email", "session@x.org");
  OVIXAuth auth(dir.path());
  EXPECT_EQ(auth.get_user_email(), "a@x.org");
  EXPECT_EQ(auth.get_access_token(), "t-a");

  // This name would win a first import, but auth_tokens.json exists by now, so the legacy files
  // are no longer consulted.
  write_file(dir / "korvel_auth.json", R"({"user_id": "k"})");
  EXPECT_EQ(auth.get_user_id(), "a");

  EXPECT_EQ(auth.logout(), Json({{"status", "ok"}}));
  // Logout leaves an empty object instead of deleting the file. Its presence keeps the two legacy
  // files from being imported again and bringing a user back.
  EXPECT_EQ(read_json_file(dir / "auth_tokens.json"), Json::object());
  EXPECT_EQ(auth.get_user_id(), "");
  EXPECT_EQ(auth.get_user_email(), "");  // session.email never feeds it
  EXPECT_EQ(auth.get_access_token(), "");

  write_file(dir / "session.token", "desktop-token");
  auth.logout();
  EXPECT_EQ(auth.get_access_token(), "desktop-token");  // logout leaves the session files alone
}

// The existence of auth_tokens.json decides, not its validity. A broken one gives an empty user,
// and its bytes are left as they were.
TEST(AuthLegacy, UnparsableAuthFileBlocksLegacyImport) {
  TempDir dir;
  write_file(dir / "auth_tokens.json", "{broken");
  write_file(dir / "auth.json", R"({"user_id": "a"})");
  OVIXAuth auth(dir.path());
  EXPECT_EQ(auth.get_user_id(), "");
  EXPECT_EQ(read_file_bytes(dir / "auth_tokens.json"), "{broken");
}

TEST(AuthMisc, InteractiveLoginTouchesNothing) {
  TempDir dir;
  // The directory does not exist yet, so the test can tell whether the constructor or the login
  // creates it.
  OVIXAuth auth(dir / "cfg");
  Json result = auth.interactive_login();
  EXPECT_EQ(result["status"], "disabled");
  EXPECT_EQ(result["user_id"], "local-user");
  EXPECT_EQ(result["detail"], "Local fake login is disabled; use /auth/login for production tokens.");
  EXPECT_EQ(auth.interactive_login("me@x.org", "me")["user_email"], "me@x.org");
  EXPECT_FALSE(fs::exists(dir / "cfg"));

  auth.logout();  // creates the config directory
  EXPECT_EQ(read_json_file(dir / "cfg" / "auth_tokens.json"), Json::object());
}

// Unlike the session token, this one is returned with its spaces, as " lb-1 " shows. A missing
// file, broken JSON, a byte-order mark or a top-level array gives an empty string rather than an
// error.
TEST(AuthMisc, LocalBridgeToken) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, ""},
      {R"({"local_bridge_token": " lb-1 ", "device_id": "d"})", " lb-1 "},
      {R"({"local_bridge_token": ""})", ""},
      {R"({"device_id": "d"})", ""},
      {R"(["lb"])", ""},
      {"{broken", ""},
      {"\xEF\xBB\xBF{\"local_bridge_token\": \"lb\"}", ""},
  };
  for (const auto& [content, expected] : cases) {
    SCOPED_TRACE(content.value_or("<missing>"));
    TempDir dir;
    if (content) write_file(dir / "local_bridge_token.json", *content);
    OVIXAuth auth(dir.path());
    EXPECT_EQ(auth.get_local_bridge_token(), expected);
    // The same answer must come back through the TokenSource interface.
    TokenSource& source = auth;
    EXPECT_EQ(source.get_local_bridge_token(), expected);
  }
}

// Without a url argument the object reports the value of the free function; a given url replaces
// it.
TEST(AuthMisc, DefaultServerUrl) {
  EXPECT_EQ(OVIXAuth("x").default_server_url(), ovix::sdk::default_server_url());
  EXPECT_EQ(OVIXAuth("x", nullptr, "http://h:1").default_server_url(), "http://h:1");
}

}  // namespace
}  // namespace ovix::sdk
