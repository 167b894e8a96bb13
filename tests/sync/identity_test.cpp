/*
 * Checks how sync events get their identity and version: the same change hashes to the same event
 * id and is stored once, while another version or device makes a new event. The tests call a
 * SyncEngine on the fixture's store, or a SyncClient on its folder, and then read the tables to
 * see what was written. They also cover the authorization header built from the token callback and
 * the pending and total counts.
 */
#include <gtest/gtest.h>

#include "ovix_client_sdk/sync/sync_client.h"
#include "tests/store/store_fixture.h"

namespace ovix::sync {
namespace {

using ovix::testing::StoreFixture;

// The trailing slashes are there on purpose: the first test checks that the engine drops them from
// its server URL.
SyncEngine engine_for(const StoreFixture& f, std::string device = "dev1", AccessTokenFn auth = nullptr) {
  return SyncEngine(f.store, std::move(auth), "http://example.invalid///", "local", std::move(device));
}

std::int64_t count_events(const StoreFixture& f) {
  return f.one("SELECT COUNT(*) AS n FROM sync_events")["n"].get<std::int64_t>();
}

TEST(EventIdentity, IsTheDigestPrefixOfTheIdentityText) {
  StoreFixture f;
  SyncEngine engine = engine_for(f);
  // sha256("workflow_execution:e1:create:1:dev1")[:32]
  EXPECT_EQ(engine.generate_event_id("workflow_execution", "e1", "create", 1), "a2cde591c407005ffd6d7177239b752e");
  // The text "1", the integer 1 and the float 1.0 must all hash as the same version text.
  EXPECT_EQ(engine.generate_event_id("workflow_execution", "e1", "create", "1"),
            engine.generate_event_id("workflow_execution", "e1", "create", 1.0));
  // Both calls join to a:b:c:d:1:dev1, so their digests are equal.
  EXPECT_EQ(engine.generate_event_id("a", "b:c", "d", 1), engine.generate_event_id("a:b", "c", "d", 1))
      << "parts are joined unescaped: an id holding ':' is hashed as it stands";
  EXPECT_EQ(engine.server_url(), "http://example.invalid");
}

TEST(EventIdentity, SameChangeTwiceIsOneEvent) {
  StoreFixture f;
  SyncEngine engine = engine_for(f);
  CreateEventInput in{.entity_type = "project", .entity_id = "C:\\P", .operation = "delete",
                      .payload = Json{{"a", 1}}, .version = 1, .parent_event_id = std::nullopt};
  std::string first = engine.create_sync_event(in);
  // Payload and parent are not part of the identity, so the second call returns the first id and
  // the stored row keeps its first payload.
  in.payload = Json{{"a", 2}};
  in.parent_event_id = "parent";
  EXPECT_EQ(engine.create_sync_event(in), first);
  EXPECT_EQ(count_events(f), 1);
  Json row = *f.store->get_sync_event_by_event_id(first);
  EXPECT_EQ(row["payload_json"], R"({"a": 1})");
  EXPECT_EQ(row["source_device_id"], "dev1");
  EXPECT_EQ(row["event_type"], "delete");

  in.version = 2;
  EXPECT_NE(engine.create_sync_event(in), first);
  // Version is still 2 here, so the rows are version 1 and version 2 of dev1 and version 2 of
  // dev2; the count of 3 shows that all three ids differ.
  EXPECT_NE(engine_for(f, "dev2").create_sync_event(in), first);
  EXPECT_EQ(count_events(f), 3);
}

TEST(EventIdentity, HeadersCarryTheTokenOnlyWhenThereIsOne) {
  StoreFixture f;
  EXPECT_TRUE(engine_for(f, "d", nullptr)._headers().empty());
  EXPECT_TRUE(engine_for(f, "d", [] { return std::string(); })._headers().empty());
  // A token callback that throws is treated like one that returns no token: the exception does not
  // leave _headers().
  EXPECT_TRUE(engine_for(f, "d", []() -> std::string { throw std::runtime_error("x"); })._headers().empty());
  auto headers = engine_for(f, "d", [] { return std::string("tok"); })._headers();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
}

TEST(SyncClientEvents, VersionComesFromThePayload) {
  struct Case {
    const char* name;
    Json payload;
    std::int64_t version;
  } cases[] = {
      {"missing", Json{{"a", 1}}, 1},   {"zero", Json{{"version", 0}}, 1},   {"empty", Json{{"version", ""}}, 1},
      {"text", Json{{"version", "3"}}, 3}, {"number", Json{{"version", 4}}, 4}, {"not a map", Json::array({1}), 1},
  };
  StoreFixture f;
  SyncClient client(f.dir.path(), nullptr, "http://x/");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own entity id: several cases end up at version 1 and would otherwise be
    // one and the same event.
    std::int64_t row_id = client.add_event("upsert", "workflow_definition", "wf" + std::to_string(n++), c.payload);
    Json row = f.one("SELECT entity_version FROM sync_events WHERE id = ?", {row_id});
    EXPECT_EQ(row["entity_version"], c.version);
  }
  EXPECT_THROW(client.add_event("upsert", "workflow_definition", "bad", Json{{"version", "abc"}}),
               std::invalid_argument);
  // The loop left n at 6, one row per valid case, so an equal count means the rejected event added
  // no row.
  EXPECT_EQ(count_events(f), n) << "a bad version writes nothing";
}

TEST(SyncClientEvents, RepeatedEventReturnsTheFirstRow) {
  StoreFixture f;
  f.write_device_id(R"({"device_id": "dev-x"})");
  SyncClient client(f.dir.path(), nullptr, "http://x");
  Json payload{{"workflow_definition_id", "wf"}, {"status", "running"}};
  std::int64_t first = client.add_event("create", "workflow_execution", "e1", payload);
  EXPECT_GT(first, 0);
  // The caller gets the row id of the stored event back, not an error or a new id.
  EXPECT_EQ(client.add_event("create", "workflow_execution", "e1", payload), first);
  EXPECT_EQ(count_events(f), 1);
  EXPECT_EQ(client.engine().device_id(), "dev-x");
  EXPECT_EQ(client._pending_events().size(), 1u);
}

TEST(SyncClientEvents, StatusCountsPendingAndAll) {
  StoreFixture f;
  SyncClient client(f.dir.path(), nullptr, "http://x");
  Json status = client.get_sync_status();
  EXPECT_EQ(status, (Json{{"status", "ok"}, {"db_path", path_text(f.store->db_path())}, {"pending", 0}, {"total", 0}}));
  std::int64_t id = client.add_event("create", "workflow_execution", "e1", Json::object());
  client.add_event("create", "workflow_execution", "e2", Json::object());
  // Sending takes a row out of the pending count but leaves it in the table, hence 1 pending of 2.
  f.store->mark_sync_event_sent(id);
  status = client.get_sync_status();
  EXPECT_EQ(status["pending"], 1);
  EXPECT_EQ(status["total"], 2);
}

}  // namespace
}  // namespace ovix::sync
