// `ovix-devserver` (from beside the test or bench executable) on a free loopback port with its own
// database, for tests and benchmarks that need a real cloud server. SIGTERM when it goes away.
#pragma once

#include <string>
#include <vector>

#include "core/paths.h"

namespace ovix::testing {

class DevServerProcess {
 public:
  // Starts the server and waits (up to 30 s) for its "listening on URL" line; throws otherwise.
  explicit DevServerProcess(const fs::path& db, const std::vector<std::string>& extra_args = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  // "http://127.0.0.1:PORT", as the server printed it.
  const std::string& url() const { return url_; }
  // Sends SIGTERM and waits; the exit code, or -1 when it did not exit normally.
  int stop();

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string url_;
};

}  // namespace ovix::testing
