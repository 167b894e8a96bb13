/*
 * Wires the SDK's members around one config directory. The sync client obtains its token through a
 * callback into the auth object, while the URL getters read the loaded config on each call and
 * fall back to built-in defaults when a key is absent.
 */
#include "ovix_client_sdk/sdk.h"

#include "core/files.h"
#include "ovix_client_sdk/store/legacy_import.h"

namespace ovix::sdk {
namespace {

const Json* config_value(const Json& config, std::string_view key) { return member(config, key); }

Json default_config() {
  auto env = env_var("OVIX_LOCAL_BRIDGE_URL");
  return Json{{"server_url", default_server_url()},
              {"local_bridge_url", env ? *env : std::string(kDefaultLocalBridgeUrl)}};
}

// A non-string setting is turned into text instead of throwing, so a hand-edited number still
// gives a usable string.
std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : text_form(value); }

}  // namespace

OVIXClientSDK::OVIXClientSDK(std::optional<std::string> config_path) {
  config_dir = config_path && !config_path->empty() ? to_fs_path(*config_path) : default_config_dir();
  fs::create_directories(config_dir);
  store::ensure_shared_store_ready(config_dir);
  store = store::get_shared_store(config_dir);

  fs::path config_file = config_dir / "sdk_config.json";
  if (auto loaded = read_json_file_strict(config_file)) {
    config = std::move(*loaded);
  } else {
    config = default_config();
    write_json_file(config_file, config);
  }

  auth = std::make_shared<OVIXAuth>(config_dir, nullptr, default_server_url());
  // The callback holds only a weak reference, so it does not keep the auth object alive; once that
  // object is gone the token is an empty string.
  std::weak_ptr<OVIXAuth> weak_auth = auth;
  // The URL is read once here, so config must already be loaded.
  sync = std::make_unique<sync::SyncClient>(
      config_dir,
      [weak_auth] {
        auto a = weak_auth.lock();
        return a ? a->get_access_token() : std::string();
      },
      get_server_url());
  conversations = std::make_unique<ConversationManager>(config_dir, auth);
}

std::string OVIXClientSDK::get_server_url() const {
  const Json* value = config_value(config, "server_url");
  return value ? as_text(*value) : default_server_url();
}

std::string OVIXClientSDK::get_local_bridge_url() const {
  const Json* value = config_value(config, "local_bridge_url");
  return value ? as_text(*value) : std::string(kDefaultLocalBridgeUrl);
}

bool OVIXClientSDK::is_authenticated() const { return auth->is_authenticated(); }

OVIXClientSDK& get_sdk() {
  static std::unique_ptr<OVIXClientSDK> instance;
  if (!instance) instance = std::make_unique<OVIXClientSDK>();
  return *instance;
}

}  // namespace ovix::sdk
