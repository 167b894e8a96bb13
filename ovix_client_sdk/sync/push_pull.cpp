// Push and pull of the sync engine: one POST per pending event, and one pull whose events are
// handed to the remote-event application.
#include <algorithm>

#include "ovix_client_sdk/sync/sync_engine.h"

namespace ovix::sync {
namespace {

// Returns a reference into the row, so the row must outlive it. The static null gives an absent
// column something lasting to refer to.
const Json& column(const Json& row, const char* name) {
  static const Json null_value;
  const Json* value = member(row, name);
  return value ? *value : null_value;
}

// Builds the wire form of one queue row, filling gaps: a NULL version is sent as 1, a NULL payload
// as the text "{}", and a NULL source as this device. The payload travels as JSON text, not as a
// nested object.
Json push_event_object(const Json& row, const std::string& device_id) {
  const Json& version = column(row, "entity_version");
  const Json& payload = column(row, "payload_json");
  const Json& source = column(row, "source_device_id");
  return Json{{"event_id", column(row, "event_id")},
              {"event_type", column(row, "event_type")},
              {"entity_type", column(row, "entity_type")},
              {"entity_id", column(row, "entity_id")},
              {"entity_version", is_false_like(version) ? std::int64_t{1} : to_whole_number(version)},
              {"payload_json", is_false_like(payload) ? std::string("{}") : text_form(payload)},
              {"source_device_id", is_false_like(source) ? Json(device_id) : source},
              {"parent_event_id", column(row, "parent_event_id")}};
}

Json pull_error(const std::string& message) {
  return Json{{"status", "error"}, {"message", message}, {"applied", 0}, {"conflicts", 0}, {"total", 0}};
}

}  // namespace

// Deferred launch means nothing is sent until the caller calls get() or wait(), and then on the
// caller's own thread. A future dropped unread pushes nothing. The lambda holds a bare `this`, so
// the engine must outlive the future.
std::future<Json> SyncEngine::push_events(std::int64_t limit) const {
  return std::async(std::launch::deferred, [this, limit] { return push_now(limit); });
}

std::future<Json> SyncEngine::pull_and_apply(std::optional<std::int64_t> since_event_id, std::int64_t limit) const {
  return std::async(std::launch::deferred, [this, since_event_id, limit] { return pull_now(since_event_id, limit); });
}

// With three rows and one failed delivery the result is sent 2 and total 3. The total counts the
// rows read under the limit, not the whole queue. Reading the queue is outside the try, so a
// database error there reaches the caller through the future.
Json SyncEngine::push_now(std::int64_t limit) const {
  std::vector<Json> rows = store_->list_pending_sync_events(user_id_, limit);
  std::int64_t sent = 0;
  const std::string url = server_url_ + "/api/sync/push";
  for (const Json& row : rows) {
    const Json& id = column(row, "id");
    // 0 marks a row without a usable id; the handler below then has no row to book the failure on.
    std::int64_t row_id = is_false_like(id) ? 0 : to_whole_number(id);
    try {
      Json body{{"device_id", device_id_}, {"events", Json::array({push_event_object(row, device_id_)})}};
      http::Response response = http().send(http::json_post(url, body, _headers(), timeout_));
      // Must come before the row is marked: an HTTP error status throws here, which leaves the
      // event pending for a later push.
      http::raise_for_status(response, url);
      store_->mark_sync_event_sent(row_id);
      ++sent;
    } catch (const std::exception& e) {
      // A failed delivery is booked on its row; the push goes on with the next one.
      if (row_id != 0) store_->increment_sync_event_retry(row_id, e.what());
    }
  }
  return Json{{"status", "ok"}, {"sent", sent}, {"total", rows.size()}};
}

// Works in two phases. A failure while fetching or checking the reply ends the pull with an error
// result and nothing applied; after that, a failure concerns a single event and the loop goes on.
Json SyncEngine::pull_now(std::optional<std::int64_t> since_event_id, std::int64_t limit) const {
  Json events;
  try {
    Json body{{"device_id", device_id_}};
    if (since_event_id) body["since_event_id"] = *since_event_id;
    const std::string url = server_url_ + "/api/sync/pull";
    http::Response response = http().send(http::json_post(url, body, _headers(), timeout_));
    http::raise_for_status(response, url);
    Json reply = parse_json(response.body);
    if (is_false_like(reply)) reply = Json::object();
    if (!reply.is_object()) throw std::runtime_error("pull reply is not a JSON object");
    const Json* list = member(reply, "events");
    events = is_false_like(list) ? Json::array() : *list;
    if (!events.is_array()) throw std::runtime_error("pull reply's events entry is not a list");
  } catch (const std::exception& e) {
    return pull_error(e.what());
  }
  std::int64_t applied = 0, conflicts = 0;
  // The limit is raised to at least 0 before the cast, because -1 as an unsigned size would lift
  // the cap. With 250 events and a limit of 200, the first 200 are handled while total still
  // reports 250.
  std::size_t count = std::min<std::size_t>(events.size(), static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
  for (std::size_t i = 0; i < count; ++i) {
    try {
      // False means the event was older than the local row and was recorded in sync_conflicts. An
      // event that throws adds to the same counter, so the count can exceed the conflict rows
      // written.
      if (_apply_remote_event(events[i])) ++applied;
      else ++conflicts;
    } catch (const std::exception&) {
      ++conflicts;
    }
  }
  return Json{{"status", "ok"}, {"applied", applied}, {"conflicts", conflicts}, {"total", events.size()}};
}

}  // namespace ovix::sync
