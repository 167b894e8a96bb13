// SyncEngine: the local side of synchronisation with the cloud server. It carries the identity
// of this device and user, turns local changes into queue rows with deterministic event ids,
// pushes pending rows (one request each), pulls remote events and applies them to local tables,
// recording a conflict instead of overwriting newer local data.
//
// Immutable after construction; used from one thread. Push and pull are futures with deferred
// launch: they run on the thread that waits for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.h"
#include "core/json_text.h"
#include "ovix_client_sdk/store/shared_store.h"

namespace ovix::sync {

// Returns the access token to send, or "" when there is none; may refresh, may throw.
using AccessTokenFn = std::function<std::string()>;

struct CreateEventInput {
  std::string entity_type;
  std::string entity_id;
  std::string operation;
  Json payload = Json::object();
  Json version = 1;
  std::optional<std::string> parent_event_id;
};

struct EngineOptions {
  std::chrono::milliseconds timeout{20000};  // connection attempt and each wait for data
  std::shared_ptr<http::Client> http;        // default: a libcurl client made on first use
};

class SyncEngine {
 public:
  SyncEngine(std::shared_ptr<store::SharedStore> store, AccessTokenFn auth, std::string server_url,
             std::string user_id, std::string device_id, EngineOptions options = {});

  const std::shared_ptr<store::SharedStore>& store() const { return store_; }
  const std::string& server_url() const { return server_url_; }
  const std::string& user_id() const { return user_id_; }
  const std::string& device_id() const { return device_id_; }

  // First 32 hex digits of SHA-256 over "type:id:operation:version:device".
  std::string generate_event_id(std::string_view entity_type, std::string_view entity_id,
                                std::string_view operation, const Json& version) const;
  // Queues the event unless its id is already queued; returns the id either way.
  std::string create_sync_event(const CreateEventInput& input) const;
  // {"Authorization": "Bearer <token>"} when a token is available, else no header.
  http::Headers _headers() const;

  // Sends up to `limit` pending events, one POST each; {"status","sent","total"}.
  std::future<Json> push_events(std::int64_t limit = 100) const;
  // Fetches remote events and applies the first `limit`; {"status","applied","conflicts","total"}
  // or {"status":"error","message",...}.
  std::future<Json> pull_and_apply(std::optional<std::int64_t> since_event_id = std::nullopt,
                                   std::int64_t limit = 200) const;

  // Remote events: true when applied (or seen before), false when a conflict was recorded.
  bool _apply_remote_event(const Json& ev) const;
  void _apply_upsert(std::string_view entity_type, std::string_view entity_id, const Json& payload,
                     std::int64_t version) const;
  void _apply_delete(std::string_view entity_type, std::string_view entity_id, const Json& payload) const;
  void _create_conflict(std::string_view entity_type, std::string_view entity_id, std::int64_t local_version,
                        std::int64_t remote_version, const Json& remote_payload) const;

 private:
  Json push_now(std::int64_t limit) const;
  Json pull_now(std::optional<std::int64_t> since_event_id, std::int64_t limit) const;
  http::Client& http() const;

  std::shared_ptr<store::SharedStore> store_;
  AccessTokenFn auth_;
  std::string server_url_;
  std::string user_id_;
  std::string device_id_;
  std::chrono::milliseconds timeout_;
  mutable std::shared_ptr<http::Client> http_;
};

// Removes every trailing "/".
std::string strip_trailing_slashes(std::string_view url);

}  // namespace ovix::sync
