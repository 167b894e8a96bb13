// OVIXClientSDK: the one object through which an application reaches the SDK. Construction fixes
// and creates the config directory, readies the shared database, loads sdk_config.json (writing
// the default one when absent) and builds the members in a fixed order. The facade owns its
// members for the life of the process; get_sdk() hands out the process-wide instance.
//
//   auto& sdk = ovix::sdk::get_sdk();
//   auto id = sdk.store->upsert_workflow_definition({.name = "flow", .workflow_json = graph});
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/json_text.h"
#include "core/paths.h"
#include "ovix_client_sdk/auth.h"
#include "ovix_client_sdk/conversations.h"
#include "ovix_client_sdk/server_defaults.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_client.h"

namespace ovix::sdk {

// The Local Bridge's default base URL: plain HTTP to 127.0.0.1 on port 8350.
inline constexpr const char* kDefaultLocalBridgeUrl = "http://127.0.0.1:8350";

class OVIXClientSDK {
 public:
  // `config_path`, when given and non-empty, is the config directory itself. Throws on failure
  // (a broken sdk_config.json, a store that cannot be readied).
  explicit OVIXClientSDK(std::optional<std::string> config_path = std::nullopt);

  std::string get_server_url() const;
  std::string get_local_bridge_url() const;
  bool is_authenticated() const;

  fs::path config_dir;
  std::shared_ptr<store::SharedStore> store;
  Json config;  // the content of sdk_config.json
  std::shared_ptr<OVIXAuth> auth;
  std::unique_ptr<sync::SyncClient> sync;
  std::unique_ptr<ConversationManager> conversations;
};

// The process-wide facade, constructed on the first call. A failed construction is not kept:
// the next call tries again.
OVIXClientSDK& get_sdk();

}  // namespace ovix::sdk
