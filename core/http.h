// HTTP client seam. The system's calls to the cloud server and the Local Bridge go through
// `http::Client`; the default implementation sits on libcurl. A client object keeps its
// connection open between calls, so a series of calls to one server reuses it.
//
// Time-outs bound the connection attempt and each wait for data, not the whole exchange.
// HTTPS certificates are always verified.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_text.h"

namespace ovix::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{20000};
};

struct Response {
  long status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; the last value of a name wins
  std::string body;

  // Value of a header (name compared without regard to case), empty when absent.
  std::string header(std::string_view name) const;
};

// The request never produced a complete response: refused connection, time-out, reset,
// truncated body, bad certificate, malformed URL.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An HTTP error status (400 to 599) turned into a failure by callers that treat it as one.
class StatusError : public std::runtime_error {
 public:
  StatusError(long status, const std::string& url);
  long status() const noexcept { return status_; }

 private:
  long status_;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and returns the response whatever its status; throws TransportError.
  virtual Response send(const Request& request) = 0;
};

std::unique_ptr<Client> make_client();

// A POST with a JSON body (column text) and "Content-Type: application/json".
Request json_post(std::string url, const Json& body, Headers headers, std::chrono::milliseconds timeout);

// Throws StatusError when the status lies between 400 and 599.
void raise_for_status(const Response& response, const std::string& url);

}  // namespace ovix::http
