// SyncClient: the SDK's sync member. Binds an engine to the process-wide store of a config
// directory, the user "local" and this device's id (read once, at construction), and offers
// what applications call: add_event, the status, and push and pull.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovix_client_sdk/sync/sync_engine.h"

namespace ovix::sync {

class SyncClient {
 public:
  SyncClient(const fs::path& config_dir, AccessTokenFn auth, std::string_view server_url,
             EngineOptions options = {});

  const fs::path& config_dir() const { return config_dir_; }
  const std::string& server_url() const { return server_url_; }
  const fs::path& db_path() const { return db_path_; }
  const SyncEngine& engine() const { return *engine_; }

  // Journals a local change; returns the row id of the queue row holding the event (0 if none).
  std::int64_t add_event(std::string_view event_type, std::string_view entity_type, std::string_view entity_id,
                         const Json& payload) const;
  // Every pending event of every user, ascending row id.
  std::vector<Json> _pending_events() const;
  // {"status": "ok", "db_path", "pending", "total"}.
  Json get_sync_status() const;

  // {"status", "pushed", "total"}; `device_id` is accepted and ignored.
  std::future<Json> push_events(std::string_view device_id = "") const;
  // Always an empty list: pulled events reach callers through the tables they change.
  std::future<std::vector<Json>> pull_events(std::string_view device_id = "",
                                             std::optional<std::string> since = std::nullopt) const;

 private:
  fs::path config_dir_;
  AccessTokenFn auth_;
  std::string server_url_;
  std::shared_ptr<store::SharedStore> store_;
  fs::path db_path_;
  std::unique_ptr<SyncEngine> engine_;
};

}  // namespace ovix::sync
