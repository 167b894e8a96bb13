// Event identity, event creation and the authorisation header of the sync engine.
#include "ovix_client_sdk/sync/sync_engine.h"

#include "core/crypto.h"

namespace ovix::sync {

// The empty check comes first because back() is undefined on an empty view. A url made of slashes
// alone therefore ends as an empty string.
std::string strip_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

SyncEngine::SyncEngine(std::shared_ptr<store::SharedStore> store, AccessTokenFn auth, std::string server_url,
                       std::string user_id, std::string device_id, EngineOptions options)
    : store_(std::move(store)),
      auth_(std::move(auth)),
      server_url_(strip_trailing_slashes(server_url)),
      user_id_(std::move(user_id)),
      device_id_(std::move(device_id)),
      timeout_(options.timeout),
      http_(std::move(options.http)) {}

// A client passed in EngineOptions is used as it is; otherwise the first call makes one and keeps
// it, which a const method can do because http_ is mutable. No lock guards this, so it relies on
// the one-thread rule of the class.
http::Client& SyncEngine::http() const {
  if (!http_) http_ = http::make_client();
  return *http_;
}

std::string SyncEngine::generate_event_id(std::string_view entity_type, std::string_view entity_id,
                                          std::string_view operation, const Json& version) const {
  std::string identity;
  // The 24 extra characters hold the four colons and a 64-bit number of up to 20 characters, sign
  // included.
  identity.reserve(entity_type.size() + entity_id.size() + operation.size() + device_id_.size() + 24);
  identity.append(entity_type).append(":").append(entity_id).append(":").append(operation).append(":");
  // Versions are reduced to whole numbers before hashing, so "2" and 2 give the same id.
  identity.append(std::to_string(to_whole_number(version))).append(":").append(device_id_);
  return sha256_hex(identity).substr(0, 32);
}

std::string SyncEngine::create_sync_event(const CreateEventInput& in) const {
  std::string event_id = generate_event_id(in.entity_type, in.entity_id, in.operation, in.version);
  // The payload is not part of the id. A second call with the same identity but another payload
  // leaves the queued row unchanged.
  if (store_->get_sync_event_by_event_id(event_id)) return event_id;
  store_->enqueue_sync_event({.user_id = user_id_,
                              .event_id = event_id,
                              .event_type = in.operation,
                              .entity_type = in.entity_type,
                              .entity_id = in.entity_id,
                              .payload = in.payload,
                              .entity_version = to_whole_number(in.version),
                              .source_device_id = device_id_,
                              .parent_event_id = in.parent_event_id});
  return event_id;
}

http::Headers SyncEngine::_headers() const {
  std::string token;
  if (auth_) {
    // A failing token callback counts as having no token, so the caller gets empty headers instead
    // of an exception.
    try {
      token = auth_();
    } catch (...) {
      token.clear();
    }
  }
  if (token.empty()) return {};
  return {{"Authorization", "Bearer " + token}};
}

}  // namespace ovix::sync
