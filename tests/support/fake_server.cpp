#include "tests/support/fake_server.h"

#include <chrono>
#include <stdexcept>

namespace ovix::testing {

std::string RecordedRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FakeServer::FakeServer() {
  // Recorded before any handler runs, so a client that got its reply sees its request counted.
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back({req.method, req.path, req.body, req.headers});
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

FakeServer::~FakeServer() { stop(); }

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
  for (int i = 0; i < 200 && !server_.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return url();
}

void FakeServer::stop() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

}  // namespace ovix::testing
