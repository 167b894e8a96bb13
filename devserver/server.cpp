#include "devserver/server.h"

#include <functional>
#include <stdexcept>

namespace ovix::devserver {
namespace {

constexpr std::size_t kMaxBodyBytes = 32u * 1024u * 1024u;
constexpr const char* kJson = "application/json";

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(to_column_text(body), kJson);
}

void reply_error(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, Json{{"error", message}});
}

// The request body as a JSON object; throws BadRequest otherwise.
Json body_object(const httplib::Request& req) {
  auto parsed = try_parse_json(req.body);
  if (!parsed) throw BadRequest("request body is not valid JSON");
  if (!parsed->is_object()) throw BadRequest("request body must be a JSON object");
  return std::move(*parsed);
}

std::string text_member(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) throw BadRequest(std::string("'") + key + "' must be text");
  return v->get<std::string>();
}

std::optional<std::int64_t> whole_member(const Json& body, const char* key) {
  const Json* v = member(body, key);
  if (!v || v->is_null()) return std::nullopt;
  try {
    return to_whole_number(*v);
  } catch (const std::invalid_argument&) {
    throw BadRequest(std::string("'") + key + "' must be a whole number");
  }
}

Json token_reply(const IssuedTokens& t) {
  return Json{{"access_token", t.access_token}, {"refresh_token", t.refresh_token},
              {"token_expires_at", t.token_expires_at}};
}

// Turns the failures of a handler into JSON error replies.
httplib::Server::Handler guarded(std::function<void(const httplib::Request&, httplib::Response&)> fn) {
  return [fn = std::move(fn)](const httplib::Request& req, httplib::Response& res) {
    try {
      fn(req, res);
    } catch (const BadRequest& e) {
      reply_error(res, 400, e.what());
    } catch (const std::exception& e) {
      reply_error(res, 500, e.what());
    }
  };
}

}  // namespace

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)), store_(std::make_unique<EventStore>(options_.db_path)) {
  http_.set_payload_max_length(kMaxBodyBytes);
  // Clients push one event per request, back to back, so a short idle time-out still keeps their
  // connection for a whole push; it also bounds how long stop() waits for idle connections.
  http_.set_keep_alive_timeout(1);
  // Clients push one request per event over one connection: do not close it every few requests.
  http_.set_keep_alive_max_count(100000);
  // Replies go out as header and body writes; without this, Nagle's algorithm meets the client's
  // delayed ACK and every request waits tens of milliseconds.
  http_.set_tcp_nodelay(true);
  install_routes();
}

bool DevServer::authorized(const httplib::Request& req) {
  if (!options_.token) return true;
  const std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.size() <= kBearer.size() || header.compare(0, kBearer.size(), kBearer) != 0) return false;
  const std::string token = header.substr(kBearer.size());
  return token == *options_.token || store_->is_valid_access_token(token);
}

void DevServer::install_routes() {
  http_.Post("/api/sync/push", guarded([this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req)) return reply_error(res, 401, "unauthorized");
    const Json body = body_object(req);
    const Json* events = member(body, "events");
    const PushCounts counts =
        store_->push(events && !events->is_null() ? *events : Json::array(), text_member(body, "device_id"));
    reply(res, 200, Json{{"status", "ok"}, {"accepted", counts.accepted}, {"duplicates", counts.duplicates}});
  }));

  http_.Post("/api/sync/pull", guarded([this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req)) return reply_error(res, 401, "unauthorized");
    const Json body = body_object(req);
    const auto since = whole_member(body, "since_event_id");
    const auto limit = whole_member(body, "limit");
    reply(res, 200, Json{{"events", store_->pull(since, limit.value_or(EventStore::kMaxPullLimit))}});
  }));

  http_.Post("/auth/refresh", guarded([this](const httplib::Request& req, httplib::Response& res) {
    const Json body = body_object(req);
    const auto tokens = store_->refresh(text_member(body, "refresh_token"));
    if (!tokens) return reply_error(res, 401, "unknown refresh token");
    reply(res, 200, token_reply(*tokens));
  }));

  // With --token, signing in needs that token too: otherwise anyone could mint a session.
  http_.Post("/auth/dev-login", guarded([this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req)) return reply_error(res, 401, "unauthorized");
    const IssuedTokens t = store_->issue_tokens("dev-user");
    reply(res, 200,
          Json{{"access_token", t.access_token}, {"refresh_token", t.refresh_token}, {"user_id", "dev-user"},
               {"user_email", "dev@localhost"}, {"token_expires_at", t.token_expires_at}});
  }));

  http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    reply_error(res, res.status,
                res.status == 404 ? "not found" : res.status == 400 ? "bad request" : "request failed");
  });
}

int DevServer::bind() {
  const int port = options_.port == 0 ? http_.bind_to_any_port("127.0.0.1")
                                      : (http_.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port <= 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(options_.port));
  port_ = port;
  return port_;
}

bool DevServer::listen() { return http_.listen_after_bind(); }

void DevServer::stop() { http_.stop(); }

}  // namespace ovix::devserver
