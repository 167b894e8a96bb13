/*
 * Holds the parts of the HTTP seam that do not depend on the transport: header lookup, building a
 * JSON POST and turning an error status into an exception.
 */
#include "core/http.h"

#include "core/text.h"

namespace ovix::http {

std::string Response::header(std::string_view name) const {
  // Keys are stored in lower case, so "Content-Type" has to be looked up as "content-type".
  auto it = headers.find(ascii_lower(name));
  return it == headers.end() ? std::string() : it->second;
}

StatusError::StatusError(long status, const std::string& url)
    : std::runtime_error(std::to_string(status) + (status < 500 ? " Client Error" : " Server Error") +
                         " for url: " + url),
      status_(status) {}

Request json_post(std::string url, const Json& body, Headers headers, std::chrono::milliseconds timeout) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.headers.emplace_back("Content-Type", "application/json");
  // Caller headers are appended, so a second Content-Type would join the first, not replace it.
  for (auto& h : headers) request.headers.push_back(std::move(h));
  request.body = to_column_text(body);
  request.timeout = timeout;
  return request;
}

void raise_for_status(const Response& response, const std::string& url) {
  if (response.status >= 400 && response.status <= 599) throw StatusError(response.status, url);
}

}  // namespace ovix::http
