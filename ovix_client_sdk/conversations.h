// ConversationManager: the SDK's conversations member. Forwards every call to the process-wide
// store of its config directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovix_client_sdk/store/shared_store.h"

namespace ovix::sdk {

class OVIXAuth;

class ConversationManager {
 public:
  ConversationManager(const fs::path& config_dir, std::shared_ptr<OVIXAuth> auth);

  std::string new_conversation(std::optional<std::string> title = std::nullopt) const;
  Json add_message(std::string_view conversation_id, std::string_view role, std::string_view content) const;
  std::vector<Json> list_conversations() const;
  std::vector<Json> get_messages(std::string_view conversation_id) const;

  const fs::path& config_dir() const { return config_dir_; }

 private:
  fs::path config_dir_;
  std::shared_ptr<OVIXAuth> auth_;  // kept for members that will need the session
  std::shared_ptr<store::SharedStore> store_;
};

}  // namespace ovix::sdk
