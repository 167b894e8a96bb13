/*
 * Works out which access token to send from two sources in the config directory: the JSON auth
 * file and the plain-text session files, whose values win when both are laid over each other. An
 * expired token from the auth file is exchanged at the server's /auth/refresh, and the result is
 * written back to both sources so that later calls agree on it. The methods share state through
 * these files, not through members, so each public query starts by reading them again.
 */
#include "ovix_client_sdk/auth.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/files.h"
#include "core/text.h"
#include "core/time_text.h"

namespace ovix::sdk {
namespace {

constexpr std::chrono::milliseconds kRefreshTimeout{15000};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// A session file's whole text; throws when it cannot be read or is not UTF-8.
std::string read_session_file(const fs::path& path) {
  std::string text = read_text_file(path);
  (void)to_column_text(Json(text));  // rejects text that is not valid UTF-8
  return text;
}

// Session secrets may carry byte-order marks (anywhere) and line ends from the writer.
std::string clean_session_secret(std::string text) {
  // The search resumes at the index just erased, so two marks in a row are both removed. Marks go
  // before the trim, which lets it reach blanks that stood behind a leading mark.
  for (auto at = text.find(kBom); at != std::string::npos; at = text.find(kBom, at)) text.erase(at, kBom.size());
  return trim(text);
}

// Key by key, `top` wins.
void overlay(Json& base, const Json& top) {
  for (const auto& [key, value] : top.items()) base[key] = value;
}

std::string text_or_empty(const Json* value) { return is_false_like(value) ? std::string() : text_form(*value); }

// Key names under which an access token is looked up, in stored data, in data about to be written
// and in a refresh reply alike.
const std::initializer_list<std::string_view> kTokenKeys = {"access_token", "session_token", "token"};

}  // namespace

// Members are initialised in the order the class declares them, so config_dir_ has to stay
// declared before the paths built from it; the parameter has been moved from by then. The server
// function needs its full qualification because the parameter of the same name hides it.
OVIXAuth::OVIXAuth(fs::path config_dir, std::shared_ptr<http::Client> client, std::string default_server_url)
    : config_dir_(std::move(config_dir)),
      auth_path_(config_dir_ / "auth_tokens.json"),
      session_token_path_(config_dir_ / "session.token"),
      session_refresh_path_(config_dir_ / "session.refresh"),
      session_email_path_(config_dir_ / "session.email"),
      legacy_paths_{config_dir_ / "korvel_auth.json", config_dir_ / "auth.json", config_dir_ / "token.json"},
      client_(std::move(client)),
      default_server_url_(default_server_url.empty() ? ovix::sdk::default_server_url()
                                                     : std::move(default_server_url)) {}

http::Client& OVIXAuth::client() {
  if (!client_) client_ = http::make_client();
  return *client_;
}

Json OVIXAuth::load_data() {
  // The file's existence decides, not its content: a damaged or non-object auth file gives an
  // empty object and the legacy files are not consulted.
  if (file_exists(auth_path_)) {
    auto data = read_json_file(auth_path_);
    return data && data->is_object() ? std::move(*data) : Json::object();
  }
  for (const auto& legacy : legacy_paths_) {
    auto data = read_json_file(legacy);
    if (!data || !data->is_object()) continue;
    try {
      // A legacy file is used only once its data has been saved as the auth file; if saving fails,
      // the next candidate is tried.
      save_data(*data);
    } catch (const std::exception&) {
      continue;
    }
    return std::move(*data);
  }
  return Json::object();
}

void OVIXAuth::save_data(const Json& data) {
  fs::create_directories(config_dir_);
  write_json_file(auth_path_, data, FileAccess::OwnerOnly);
}

Json OVIXAuth::load_session_token_data() {
  std::string access, refresh, email;
  try {
    if (file_exists(session_token_path_)) access = clean_session_secret(read_session_file(session_token_path_));
    if (file_exists(session_refresh_path_)) refresh = clean_session_secret(read_session_file(session_refresh_path_));
    if (file_exists(session_email_path_)) email = trim(read_session_file(session_email_path_));
  } catch (const std::exception&) {
    return Json::object();
  }
  Json data = Json::object();
  if (!access.empty()) data["access_token"] = access;
  if (!refresh.empty()) data["refresh_token"] = refresh;
  if (!email.empty()) data["user_email"] = email;
  return data;
}

// The access token may sit under any of the kTokenKeys names and still lands in session.token. An
// empty value leaves its existing file untouched instead of blanking it.
void OVIXAuth::write_session_tokens(const Json& data) {
  fs::create_directories(config_dir_);
  std::string access = trim(text_or_empty(first_truthy(data, kTokenKeys)));
  std::string refresh = trim(text_or_empty(member(data, "refresh_token")));
  std::string email = trim(text_or_empty(first_truthy(data, {"user_email", "email"})));
  if (!access.empty()) write_text_file(session_token_path_, clean_session_secret(access), FileAccess::OwnerOnly);
  if (!refresh.empty()) write_text_file(session_refresh_path_, clean_session_secret(refresh), FileAccess::OwnerOnly);
  if (!email.empty()) write_text_file(session_email_path_, email, FileAccess::OwnerOnly);
}

// With server_url and access_token "A" in the auth file and "B" in session.token, the result keeps
// server_url and has access_token "B".
Json OVIXAuth::merged_data() {
  Json data = load_data();
  overlay(data, load_session_token_data());
  return data;
}

std::optional<std::string> OVIXAuth::refresh_token() {
  Json data = merged_data();
  const Json* refresh = member(data, "refresh_token");
  if (is_false_like(refresh)) return std::nullopt;

  std::string base = text_or_empty(member(data, "server_url"));
  if (base.empty()) base = default_server_url_;
  while (!base.empty() && base.back() == '/') base.pop_back();

  http::Response response;
  try {
    response = client().send(http::json_post(base + "/auth/refresh", Json{{"refresh_token", *refresh}}, {},
                                             kRefreshTimeout));
  } catch (const std::exception&) {
    return std::nullopt;  // unreachable, timed out, or no client could be made
  }
  if (response.status != 200) return std::nullopt;

  Json reply = Json::object();
  // A 200 reply of another content type leaves reply empty, finds no token below and gives
  // nullopt. JSON that parses to something other than an object throws instead.
  if (ascii_lower(response.header("content-type")).starts_with("application/json")) {
    auto parsed = try_parse_json(response.body);
    if (!parsed) return std::nullopt;
    reply = std::move(*parsed);
  }
  if (!reply.is_object()) throw std::runtime_error("token refresh reply is not a JSON object");

  const Json* fresh = first_truthy(reply, kTokenKeys);
  if (!fresh) return std::nullopt;
  Json token = *fresh;

  // Fields the reply leaves out, such as server_url or an unchanged refresh_token, survive from
  // the stored data.
  overlay(data, reply);
  // Needed when the reply uses another key: {"token": "B"} laid over {"access_token": "A"} would
  // otherwise keep "A" as the access token.
  data["access_token"] = token;
  save_data(data);
  // The session files override the auth file on reading, so an old session.token left in place
  // would hide the new token.
  write_session_tokens(data);
  return text_form(token);
}

std::string OVIXAuth::get_access_token() {
  Json auth = load_data();
  Json session = load_session_token_data();
  overlay(auth, session);

  const Json* found = first_truthy(auth, kTokenKeys);
  if (!found) return "";
  std::string token = text_form(*found);
  if (token.starts_with("local-")) return "";
  // An access token from the session files is returned without looking at token_expires_at; the
  // expiry check below concerns the auth file's token.
  if (session.contains("access_token")) return token;

  const Json* expires = member(auth, "token_expires_at");
  if (is_false_like(expires)) return token;
  if (!expires->is_string()) return token;
  auto expiry = parse_naive_datetime(expires->get<std::string>());
  // An expiry that cannot be parsed counts as not expired. One exactly equal to the current UTC
  // time counts as expired and leads to a refresh.
  if (!expiry || *expiry > now_utc()) return token;

  try {
    // A refresh that yields nothing gives "", so the expired token is not sent; only an exception
    // falls back to it.
    return refresh_token().value_or("");
  } catch (const std::exception&) {
    return token;  // the server answered but the outcome could not be used or stored
  }
}

bool OVIXAuth::is_authenticated() { return !get_access_token().empty(); }

// The temporary object from load_data lives until the end of the full expression, so the pointer
// member returns into it is still valid while the text is copied out.
std::string OVIXAuth::get_user_id() { return text_or_empty(member(load_data(), "user_id")); }

std::string OVIXAuth::get_user_email() { return text_or_empty(member(load_data(), "user_email")); }

Json OVIXAuth::interactive_login(const std::string& email, const std::string& user_id) {
  return Json{{"status", "disabled"},
              {"user_id", user_id},
              {"user_email", email},
              {"detail", "Local fake login is disabled; use /auth/login for production tokens."}};
}

Json OVIXAuth::logout() {
  // An empty object is written instead of deleting the file: while the file exists, load_data does
  // not turn to the legacy files, which could bring the old sign-in back.
  save_data(Json::object());
  return Json{{"status", "ok"}};
}

std::string OVIXAuth::get_local_bridge_token() {
  auto data = read_json_file(config_dir_ / "local_bridge_token.json");
  if (!data || !data->is_object()) return "";
  return text_or_empty(member(*data, "local_bridge_token"));
}

}  // namespace ovix::sdk
