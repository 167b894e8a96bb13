// The HTTP client against a local fake server: what is sent, what comes back, status handling,
// transport failures and connection reuse.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/text.h"
#include "tests/support/fake_server.h"
#include "tests/support/temp_dir.h"

namespace ovix::http {
namespace {

using ovix::testing::FakeServer;

// Runs a client from make_client() over a real local connection. A typical test registers its
// routes on a FakeServer, takes the base URL from start(), calls send(), and then compares the
// Response with what the handler wrote and server.requests() with what arrived. An HTTP error
// status is ordinary data in the Response, while TransportError means that the call gave no usable
// answer. Turning 400 to 599 into an exception is a separate step, raise_for_status, which needs
// no server.
TEST(HttpClient, GetSendsHeadersAndReturnsBodyAndLowerCasedHeaders) {
  FakeServer server;
  server.get("/health", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Custom-Thing", "Value With Case");
    res.set_content(R"({"status": "ok", "name": "é"})", "application/json");
  });
  std::string base = server.start();

  auto client = make_client();
  // The method is left unset; the recorded "GET" below shows that this is the default.
  Request request;
  request.url = base + "/health?x=1";
  request.headers = {{"Authorization", "Bearer abc.def"}, {"X-Module-Id", "ovix_weavro"}};
  Response response = client->send(request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"status": "ok", "name": "é"})");
  // Stops the test on a missing key, because at() on the next line would throw. The map itself
  // must be asked with the lower-case name, whereas header() accepts any case and gives "" for an
  // absent name.
  ASSERT_EQ(response.headers.count("x-custom-thing"), 1u);
  EXPECT_EQ(response.headers.at("x-custom-thing"), "Value With Case");
  EXPECT_EQ(response.header("X-CUSTOM-THING"), "Value With Case");
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.header("x-absent"), "");
  for (const auto& [name, value] : response.headers) EXPECT_EQ(name, ascii_lower(name));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // The query "?x=1" is not part of the recorded path.
  EXPECT_EQ(requests[0].path, "/health");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer abc.def");
  EXPECT_EQ(requests[0].header("X-Module-Id"), "ovix_weavro");
  EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, JsonPostSendsTheColumnTextExactly) {
  FakeServer server;
  server.post("/api/sync/push", [](const httplib::Request& req, httplib::Response& res) {
    // The handler echoes the body under a 201, so one call shows both that the exact bytes come
    // back and that the status is passed on as it is.
    res.status = 201;
    res.set_content(req.body, "application/json");
  });
  std::string base = server.start();

  // The input is compact but the expected text has a space after each colon and comma, so the body
  // is written anew from the parsed value. Key order and the float form 1.0 must survive this.
  Json body = Json::parse(R"({"event_id":"e1","payload":{"name":"Zoë 漢字","n":1.0,"list":[]}})");
  // Only builds the request; nothing reaches the server before send().
  Request request = json_post(base + "/api/sync/push", body, {{"Authorization", "Bearer t"}},
                              std::chrono::milliseconds(5000));
  EXPECT_EQ(request.method, "POST");
  auto client = make_client();
  Response response = client->send(request);

  const std::string expected = R"({"event_id": "e1", "payload": {"name": "Zoë 漢字", "n": 1.0, "list": []}})";
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, expected);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // A second Content-Type next to the one from json_post would make the request ambiguous, so
  // exactly one is expected.
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  // The length counts UTF-8 bytes, not characters: "ë" adds two and "漢字" six.
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.size()));
  // With an Expect header the client could wait for an interim answer before it sends the body.
  EXPECT_FALSE(requests[0].has_header("Expect"));
}

TEST(HttpClient, PostWithoutBodySendsNothing) {
  FakeServer server;
  server.post("/auth/refresh", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{}", "application/json");
  });
  std::string base = server.start();
  Request request;
  request.method = "POST";
  request.url = base + "/auth/refresh";
  request.timeout = std::chrono::milliseconds(5000);
  // The client is a temporary that is gone after this statement, so the response must not depend
  // on it.
  Response response = make_client()->send(request);
  EXPECT_EQ(response.status, 200);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "");
}

TEST(HttpClient, ErrorStatusesAreReturnedNotThrown) {
  FakeServer server;
  server.get("/boom", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_header("Retry-After", "3");
    res.set_content(R"({"detail": "internal"})", "application/json");
  });
  std::string base = server.start();
  auto client = make_client();

  // No route exists for this path, so the server itself answers 404.
  Request missing;
  missing.url = base + "/nowhere";
  Response not_found = client->send(missing);
  EXPECT_EQ(not_found.status, 404);

  Request boom;
  boom.url = base + "/boom";
  Response failed = client->send(boom);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"detail": "internal"})");
  // Headers stay readable on a failed answer, so a caller can still act on Retry-After.
  EXPECT_EQ(failed.header("Retry-After"), "3");
}

TEST(RaiseForStatus, OnlyFor400To599) {
  // 399 and 600 lie just outside the raising range on either side. Redirect codes and 0 do not
  // raise either.
  for (long status : {100L, 200L, 201L, 204L, 301L, 304L, 399L, 600L, 0L}) {
    SCOPED_TRACE(status);
    Response response;
    response.status = status;
    EXPECT_NO_THROW(raise_for_status(response, "http://x/y"));
  }
  for (long status : {400L, 401L, 404L, 499L, 500L, 503L, 599L}) {
    SCOPED_TRACE(status);
    Response response;
    response.status = status;
    try {
      raise_for_status(response, "http://host/api/sync/pull");
      // Records the failure without leaving the function, so the remaining statuses are still
      // checked; FAIL would return at once.
      ADD_FAILURE() << "no exception";
    } catch (const StatusError& e) {
      EXPECT_EQ(e.status(), status);
      std::string what = e.what();
      EXPECT_NE(what.find(std::to_string(status)), std::string::npos) << what;
      EXPECT_NE(what.find("http://host/api/sync/pull"), std::string::npos) << what;
      // The wording changes at 500: 499 is still a client error and 500 the first server error.
      EXPECT_NE(what.find(status < 500 ? "Client Error" : "Server Error"), std::string::npos) << what;
    }
  }
}

TEST(HttpClient, RefusedConnectionIsATransportError) {
  FakeServer server;
  server.get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("fine", "text/plain"); });
  ovix::testing::RefusingPort port;
  Request request;
  request.url = port.url() + "/health";
  request.timeout = std::chrono::milliseconds(5000);
  auto client = make_client();
  try {
    client->send(request);
    FAIL() << "no exception";
  } catch (const TransportError& e) {
    // The message has to carry the URL, so that a log line tells which call failed.
    EXPECT_NE(std::string(e.what()).find(request.url), std::string::npos) << e.what();
  }
  // The same client still works afterwards.
  Request ok;
  // The server starts only now. The client that just failed must reach another port, so a failed
  // call may leave no state behind that spoils the next one.
  ok.url = server.start() + "/ok";
  EXPECT_EQ(client->send(ok).body, "fine");
}

TEST(HttpClient, MalformedUrlIsATransportError) {
  Request request;
  request.url = "not a url at all";
  // The same exception type as for a refused connection, so a caller needs only one catch for
  // both.
  EXPECT_THROW(make_client()->send(request), TransportError);
}

TEST(HttpClient, OnlyHttpUrlsAreFetched) {
  ovix::testing::TempDir dir;
  ovix::testing::write_file(dir / "reply.json", "{}");
  auto client = make_client();
  Request request;
  // The file really exists, so a client that accepted this scheme would return "{}". The exception
  // therefore comes from the scheme and not from a missing file.
  request.url = "file://" + path_text(dir / "reply.json");
  EXPECT_THROW(client->send(request), TransportError) << "a file URL is no server";
}

TEST(HttpClient, HeaderValuesWithLineBreaksAreRefused) {
  FakeServer server;
  server.get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  std::string base = server.start();
  auto client = make_client();
  Request request;
  request.url = base + "/x";
  // Sent as it stands, the line break would end the Authorization line and turn "X-Evil: 1" into a
  // header of its own.
  request.headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}};
  try {
    client->send(request);
    FAIL() << "the header must be refused";
  } catch (const TransportError& e) {
    // The value may be a bearer token, so the error text must not carry it into a log.
    EXPECT_EQ(std::string(e.what()).find("a\r\n"), std::string::npos) << "the value is not repeated";
  }
  // The refusal comes before anything is sent; the server saw no request.
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, RedirectsAreFollowedToTheFinalStatus) {
  FakeServer server;
  server.post("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new", 307); });
  // Only POST is registered here, so a client that changed to GET on the redirect would miss this
  // route.
  server.post("/new", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 503;
    res.set_content(req.body, "application/json");
  });
  std::string base = server.start();
  Response response = make_client()->send(json_post(base + "/old", Json{{"a", 1}}, {}, std::chrono::seconds(5)));
  // The status is that of the last answer: neither the 307 of the first hop nor an exception for
  // the 503.
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.body, R"({"a": 1})") << "a 307 keeps the method and the body";
}

TEST(HttpClient, ConsecutiveCallsReuseTheConnection) {
  FakeServer server;
  std::mutex mutex;
  std::vector<int> ports;
  auto record = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The client's port identifies the TCP connection: calls over one connection show the same
      // number, while a new connection would normally get another.
      ports.push_back(req.remote_port);
    }
    // The header name holds the running call number, X-Call-1, X-Call-2 and so on, so a header
    // left over from an earlier response can be recognised.
    res.set_header("X-Call-" + std::to_string(ports.size()), "yes");
    res.set_content(R"({"n": )" + std::to_string(ports.size()) + "}", "application/json");
  };
  server.get("/a", record);
  server.post("/b", record);
  std::string base = server.start();

  auto client = make_client();
  Request first;
  first.url = base + "/a";
  Response r1 = client->send(first);
  // A POST between two GETs: the third call must go back to GET, since "/a" has no POST route.
  Response r2 = client->send(json_post(base + "/b", Json::object(), {}, std::chrono::milliseconds(5000)));
  Response r3 = client->send(first);
  EXPECT_EQ(r1.body, R"({"n": 1})");
  EXPECT_EQ(r2.body, R"({"n": 2})");
  EXPECT_EQ(r3.body, R"({"n": 3})");
  // Headers of one response do not leak into the next.
  EXPECT_EQ(r2.header("x-call-2"), "yes");
  EXPECT_EQ(r2.header("x-call-1"), "");
  EXPECT_EQ(r3.header("x-call-2"), "");

  // The handlers filled the list on the server's side, so it is read under the same mutex.
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(ports.size(), 3u);
  // Three equal ports collapse to one element in the set.
  EXPECT_EQ(std::set<int>(ports.begin(), ports.end()).size(), 1u) << "a new connection per call";
}

}  // namespace
}  // namespace ovix::http
