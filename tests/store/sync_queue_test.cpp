/*
 * Checks the sync event queue from enqueueing through sending, retrying and applying, and the
 * version lookup for synced entities. Events come from the event helper and are changed where a
 * test needs it; results are read back through the store or by direct SQL. Row ids and event ids
 * are separate keys: sending and retrying take the row id, while applying takes the event id.
 */
#include <gtest/gtest.h>

#include "tests/store/store_fixture.h"

namespace ovix::store {
namespace {

using ovix::testing::StoreFixture;

SyncEventInput event(std::string event_id, std::string user = "local") {
  return {.user_id = std::move(user),
          .event_id = std::move(event_id),
          .event_type = "upsert",
          .entity_type = "vault_page",
          .entity_id = "p1",
          .payload = Json{{"k", "v"}},
          .entity_version = 1,
          .source_device_id = "dev-1",
          .parent_event_id = std::nullopt};
}

TEST(SyncQueue, DuplicateEventIdIsIgnoredAndLeavesTheFirstRow) {
  StoreFixture f;
  std::int64_t first = f.store->enqueue_sync_event(event("e1"));
  EXPECT_GT(first, 0);
  SyncEventInput again = event("e1");
  again.payload = Json{{"other", true}};
  again.entity_version = 7;
  // Zero reports a duplicate, while a stored event returns its positive row id. The changed
  // payload and version would reveal an overwrite of the first row.
  EXPECT_EQ(f.store->enqueue_sync_event(again), 0);
  auto row = f.store->get_sync_event_by_event_id("e1");
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["id"], first);
  EXPECT_EQ((*row)["payload_json"], R"({"k": "v"})");
  EXPECT_EQ((*row)["entity_version"], 1);
  EXPECT_EQ((*row)["pushed"], 0);
  EXPECT_EQ((*row)["retry_count"], 0);
  EXPECT_EQ((*row)["applied"], 0);
  EXPECT_EQ((*row)["last_error"], nullptr);

  SyncEventInput legacy = event("");
  legacy.event_id = std::nullopt;
  EXPECT_GT(f.store->enqueue_sync_event(legacy), 0);
  EXPECT_GT(f.store->enqueue_sync_event(legacy), 0) << "rows without event id never collide";
}

TEST(SyncQueue, EmptySourceDeviceTakesTheStoresDeviceId) {
  StoreFixture f;
  SyncEventInput e = event("e1");
  // Empty text and an absent value both select the store's own device id, which is looked up at
  // enqueue time: e2 sees the file written after e1.
  e.source_device_id = "";
  f.store->enqueue_sync_event(e);
  EXPECT_EQ((*f.store->get_sync_event_by_event_id("e1"))["source_device_id"], "unknown-device");
  f.write_device_id(R"({"device_id": " dev-7 "})");
  e = event("e2");
  e.source_device_id = std::nullopt;
  f.store->enqueue_sync_event(e);
  EXPECT_EQ((*f.store->get_sync_event_by_event_id("e2"))["source_device_id"], "dev-7");
}

TEST(SyncQueue, PendingListIsPerUserInRowOrderWithinTheLimit) {
  StoreFixture f;
  // The fresh table numbers the rows 1 to 9, and row 4 belongs to another user. After 1, 2, 6, 7
  // and 8 are sent, 3, 5 and 9 remain for "local"; the limit of 2 cuts off 9.
  for (int i = 1; i <= 9; ++i) f.store->enqueue_sync_event(event("e" + std::to_string(i), i == 4 ? "other" : "local"));
  for (int id : {1, 2, 6, 7, 8}) f.store->mark_sync_event_sent(id);
  auto rows = f.store->list_pending_sync_events("local", 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["id"], 3);
  EXPECT_EQ(rows[1]["id"], 5);
  EXPECT_EQ(f.store->list_pending_sync_events("local").size(), 3u);
  EXPECT_EQ(rows[0].size(), 16u) << "every column of the row";
}

TEST(SyncQueue, RetriesCountFromNullAndKeepTheFirst2000Characters) {
  StoreFixture f;
  std::int64_t id = f.store->enqueue_sync_event(event("e1"));
  // A NULL count is treated as zero, so the two increments below give 2.
  f.exec("UPDATE sync_events SET retry_count = NULL WHERE id = ?", {id});
  std::string long_error;
  for (int i = 0; i < 2500; ++i) long_error += "é";
  f.store->increment_sync_event_retry(id, "first");
  f.store->increment_sync_event_retry(id, long_error);
  Json row = f.one("SELECT retry_count, last_error, pushed FROM sync_events WHERE id = ?", {id});
  EXPECT_EQ(row["retry_count"], 2);
  // Each "é" takes two bytes in UTF-8, so 2000 characters are 4000 bytes. Cutting by bytes would
  // keep half as many.
  EXPECT_EQ(row["last_error"], long_error.substr(0, 4000)) << "2000 characters, not bytes";
  EXPECT_EQ(row["pushed"], 0);
  f.store->mark_sync_event_sent(999);  // no such row: nothing happens
  f.store->increment_sync_event_retry(999, "x");
}

TEST(SyncQueue, AppliedFlagsTheEventAndLeavesPushedAlone) {
  StoreFixture f;
  f.store->enqueue_sync_event(event("e1"));
  f.store->mark_sync_event_applied("e1");
  Json row = f.one("SELECT applied, applied_at, pushed FROM sync_events WHERE event_id = 'e1'");
  EXPECT_EQ(row["applied"], 1);
  EXPECT_TRUE(row["applied_at"].is_string());
  EXPECT_EQ(row["pushed"], 0);
}

TEST(SyncQueue, EmptyEventIdDoesNotTouchTheDatabase) {
  StoreFixture f;
  // With the data folder gone, an unwanted database access would fail or bring the folder back.
  // Blank keys must therefore return before connecting.
  fs::remove_all(f.store->data_dir());
  EXPECT_FALSE(f.store->get_sync_event_by_event_id(""));
  f.store->mark_sync_event_applied("");
  EXPECT_EQ(f.store->get_entity_version("  ", "x"), 0);
  EXPECT_FALSE(fs::exists(f.store->data_dir()));
}

TEST(SyncQueue, EntityVersionByType) {
  StoreFixture f;
  f.exec("INSERT INTO vault_pages (id, version) VALUES ('p1', 3), ('pnull', NULL)");
  // Vaults are given no version here: an existing one counts as 1, even when deleted, and an
  // unknown one as 0.
  f.exec("INSERT INTO vaults (id, deleted) VALUES ('v1', 1)");
  f.exec("INSERT INTO artifacts (id, version) VALUES ('a1', 5)");
  f.exec("INSERT INTO workflow_definitions (id, version, deleted) VALUES ('w1', 2, 1)");
  struct Case {
    const char* type;
    const char* id;
    std::int64_t expected;
  } cases[] = {
      {" vault_page ", " p1 ", 3}, {"vault_pages", "p1", 3}, {"vault_page", "pnull", 0}, {"vault_page", "nope", 0},
      {"vault", "v1", 1},          {"vaults", "v2", 0},      {"artifacts", "a1", 5},    {"workflow_definition", "w1", 2},
      {"project", "p1", 0},        {"workflow_execution", "w1", 0},
  };
  // Type and id are trimmed, and singular and plural type names are both accepted. Types without a
  // version lookup, such as project, give 0, as do a NULL version and a missing row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.id);
    EXPECT_EQ(f.store->get_entity_version(c.type, c.id), c.expected);
  }
}

}  // namespace
}  // namespace ovix::store
