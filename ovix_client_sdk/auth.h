// Session tokens: which access token goes to the cloud server (refreshed when it has expired),
// who is signed in, and which token the Local Bridge expects.
//
// Nothing is held in memory: every call reads the token files anew, so a token written by the
// suite's desktop application is used from the next call on. Token files are written owner-only
// and no token ever appears in an error message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/json_text.h"
#include "core/paths.h"
#include "ovix_client_sdk/server_defaults.h"

namespace ovix::sdk {

// What the sync engine and the Local Bridge client ask for their headers. Empty text means
// "send no token".
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual std::string get_access_token() = 0;
  virtual std::string get_local_bridge_token() { return ""; }
};

class OVIXAuth : public TokenSource {
 public:
  // Fixes the file paths; reads and writes nothing. `default_server_url` is the cloud server used
  // for refresh calls when the auth data names none (empty: the build's default_server_url()). The HTTP client
  // is made on the first refresh when none is given.
  explicit OVIXAuth(fs::path config_dir, std::shared_ptr<http::Client> client = nullptr,
                    std::string default_server_url = "");

  // True when get_access_token gives a non-empty token (may refresh).
  bool is_authenticated();
  // The token to send to the cloud server, or "" when there is no usable one.
  std::string get_access_token() override;
  std::string get_user_id();
  // The auth file's user_email; session.email does not feed it.
  std::string get_user_email();
  // Signing in happens in the desktop application; this only says so and touches nothing.
  Json interactive_login(const std::string& email = "local-user@ovix.local",
                         const std::string& user_id = "local-user");
  // Empties the auth file; the session files belong to the desktop application and stay.
  Json logout();
  // local_bridge_token of local_bridge_token.json, untrimmed, or "".
  std::string get_local_bridge_token() override;

  const fs::path& config_dir() const { return config_dir_; }
  const fs::path& auth_path() const { return auth_path_; }
  const fs::path& session_token_path() const { return session_token_path_; }
  const fs::path& session_refresh_path() const { return session_refresh_path_; }
  const fs::path& session_email_path() const { return session_email_path_; }
  // korvel_auth.json, auth.json, token.json: read only while the auth file does not exist.
  const std::vector<fs::path>& legacy_paths() const { return legacy_paths_; }
  const std::string& default_server_url() const { return default_server_url_; }

 protected:
  // The auth data (always an object); copies the first usable legacy file on first use.
  Json load_data();
  // Writes the whole auth file (creating the config directory).
  void save_data(const Json& data);
  // access_token, refresh_token, user_email from the session files; empty values left out, and
  // an empty map when any of the files cannot be read.
  Json load_session_token_data();
  // Writes the non-empty session values of `data` to their files.
  void write_session_tokens(const Json& data);
  // The refreshed token, or nullopt when the refresh gave nothing (nothing written then).
  // Throws when a failure follows a 200 reply.
  std::optional<std::string> refresh_token();

 private:
  Json merged_data();
  http::Client& client();

  fs::path config_dir_;
  fs::path auth_path_;
  fs::path session_token_path_;
  fs::path session_refresh_path_;
  fs::path session_email_path_;
  std::vector<fs::path> legacy_paths_;
  std::shared_ptr<http::Client> client_;
  std::string default_server_url_;
};

}  // namespace ovix::sdk
