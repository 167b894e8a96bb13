/*
 * Passes conversation calls straight to the store that get_shared_store returns for the config
 * directory. No conversation data is cached here and no arguments are checked, so results and
 * failures are the store's own. The methods are const although they can add stored conversations
 * and messages.
 */
#include "ovix_client_sdk/conversations.h"

namespace ovix::sdk {

ConversationManager::ConversationManager(const fs::path& config_dir, std::shared_ptr<OVIXAuth> auth)
    : config_dir_(config_dir), auth_(std::move(auth)), store_(store::get_shared_store(config_dir)) {}

std::string ConversationManager::new_conversation(std::optional<std::string> title) const {
  return store_->new_conversation(std::move(title));
}

Json ConversationManager::add_message(std::string_view conversation_id, std::string_view role,
                                      std::string_view content) const {
  return store_->add_message(conversation_id, role, content);
}

std::vector<Json> ConversationManager::list_conversations() const { return store_->list_conversations(); }

std::vector<Json> ConversationManager::get_messages(std::string_view conversation_id) const {
  return store_->get_messages(conversation_id);
}

}  // namespace ovix::sdk
