/*
 * Provides two kinds of peer for client tests: an HTTP server on a loopback port that records its
 * requests, and a port that refuses connections. Handlers are registered first, then start() binds
 * and serves on a background thread, and stop() joins it. The request list is filled on server
 * threads and read by the test, so one mutex guards it.
 */
#include "tests/support/fake_server.h"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ovix::testing {

// An absent header and an empty one both give an empty string.
std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() {
  // Without it small replies wait for the peer's delayed acknowledgement.
  server_.set_tcp_nodelay(true);
  // stop() waits out idle keep-alive connections: keep that short.
  server_.set_keep_alive_timeout(1);
  // Recorded after the handler and before the reply is written, so a client that got its reply
  // sees its request counted.
  server_.set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({req.method, req.path, req.body, req.headers});
  });
}

FakeServer::~FakeServer() { stop(); }

// The socket is bound but never listens, so connections are refused, and holding it keeps others
// from taking the port.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot reserve a port");
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

void FakeServer::post(const std::string& path, httplib::Server::Handler handler) {
  server_.Post(path, std::move(handler));
}

void FakeServer::get(const std::string& path, httplib::Server::Handler handler) {
  server_.Get(path, std::move(handler));
}

std::string FakeServer::start() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server cannot bind");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waits at most about a second, 200 times 5 ms, for the thread to begin serving.
  for (int i = 0; i < 200 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return url();
}

void FakeServer::stop() {
  // Lets stop() be called twice, or without start().
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

// Returns a copy, which stays valid while further requests arrive.
std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

}  // namespace ovix::testing
