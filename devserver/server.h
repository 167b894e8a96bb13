// The development cloud server: the sync and auth routes of the cloud server over an EventStore,
// served by cpp-httplib on 127.0.0.1.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include "core/paths.h"
#include "devserver/event_store.h"

namespace ovix::devserver {

struct DevServerOptions {
  int port = 8765;                       // 0 picks a free port
  fs::path db_path = "ovix_devserver.db";
  std::optional<std::string> token;      // when set, sync calls need a Bearer token
};

// Owns the store and the HTTP server with its routes. main() (and tests) bind it, then call
// listen() on one thread and stop() from another.
class DevServer {
 public:
  explicit DevServer(DevServerOptions options);  // opens the store; throws when it cannot
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds 127.0.0.1 on the configured port and returns the real port; throws std::runtime_error.
  int bind();
  // Serves until stop(); false when serving failed. Call after bind().
  bool listen();
  void stop();
  bool is_running() const { return http_.is_running(); }

  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  EventStore& store() { return *store_; }

 private:
  void install_routes();
  bool authorized(const httplib::Request& req);

  DevServerOptions options_;
  std::unique_ptr<EventStore> store_;
  httplib::Server http_;
  int port_ = 0;
};

}  // namespace ovix::devserver
