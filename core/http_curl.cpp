// libcurl implementation of the HTTP client seam.
#include <curl/curl.h>

#include <mutex>

#include "core/http.h"
#include "core/text.h"

namespace ovix::http {
namespace {

// curl_global_init must run before any handle is used. call_once makes threads that create clients
// at the same time wait until it has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of a single send call. The libcurl callbacks are plain functions and reach it through
// their user pointer.
struct Transfer {
  Response response;
  std::chrono::steady_clock::time_point last_activity;
  // Real byte counts start at 0, so -1 makes the first progress call count as activity.
  curl_off_t last_down = -1, last_up = -1;
  std::chrono::milliseconds idle_limit{0};
  bool timed_out = false;
};

// The body arrives in pieces, so each is appended. Returning any count other than the bytes
// received would make libcurl abort the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after 100 Continue or similar): forget earlier headers.
    t->response.headers.clear();
    return size * count;
  }
  auto colon = line.find(':');
  // Splits at the first colon, so a value such as a URL may contain more of them. The blank line
  // that ends the headers has no colon and is skipped.
  if (colon != std::string_view::npos) {
    t->response.headers[ascii_lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  }
  return size * count;
}

// Enforces the idle limit: the clock restarts whenever either byte count changes. With a limit of
// 20000 ms, a download that moves every 15 seconds carries on however long it takes, while one
// that stands still for longer than 20 seconds is stopped.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (dlnow != t->last_down || ulnow != t->last_up) {
    t->last_down = dlnow;
    t->last_up = ulnow;
    t->last_activity = now;
    return 0;
  }
  if (now - t->last_activity > t->idle_limit) {
    // Returning 1 makes curl_easy_perform fail as aborted by a callback; the flag lets send report
    // that as a time-out.
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// One easy handle per client: libcurl keeps its connection cache on the handle.
class CurlClient final : public Client {
 public:
  CurlClient() {
    global_init();
    handle_ = curl_easy_init();
    if (!handle_) throw TransportError("cannot initialise the HTTP client");
  }
  ~CurlClient() override { curl_easy_cleanup(handle_); }

  // Runs one request and blocks until it ends. The handle holds the options of the current
  // request, and libcurl forbids using a handle from two threads at once, so calls on one client
  // must not overlap.
  Response send(const Request& request) override {
    for (const auto& [name, value] : request.headers) {
      // A value taken from a server's reply must not smuggle further header lines in.
      if (name.find_first_of(":\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos ||
          name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
        throw TransportError("refusing to send header " + std::string(name.substr(0, name.find_first_of("\r\n"))) +
                             " with a line break in it");
    }
    // Clears the previous request's options, such as its method and body, but keeps open
    // connections for reuse.
    curl_easy_reset(handle_);
    Transfer t;
    t.idle_limit = request.timeout;
    t.last_activity = std::chrono::steady_clock::now();
    // Starts empty so that the failure path can tell whether libcurl wrote a message. It must
    // outlive the transfer, as must t.
    char error[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(handle_, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for time-outs, which does not suit a program with threads.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    // Loopback addresses bypass any proxy configured in the environment.
    curl_easy_setopt(handle_, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    // Covers only the connection phase; on_progress watches the waits after it.
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name.
    curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only HTTP(S), also after a redirect; redirects are followed to their final status.
    curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &t);
    // libcurl calls the progress function only when this is 0; otherwise the idle limit would
    // never be checked.
    curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &t);
    // No Accept-Encoding: the replies are small JSON documents, and a server that compresses them
    // (brotli at its default quality) spends more time than the transfer saves.

    if (request.method == "GET") {
      curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
      curl_easy_setopt(handle_, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
      // libcurl does not copy this buffer; it stays valid because request outlives the transfer.
      // The explicit size lets the body contain null bytes.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, request.body->data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
      // Announces an empty body, so libcurl does not look for one in its read callback.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, 0L);
    }

    // An empty value removes the Expect header that libcurl may add itself, and with it the wait
    // for a 100 Continue reply.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    for (const auto& [name, value] : request.headers) {
      std::string line = name + ": " + value;
      // The append copies the text, so line may go out of scope. The list itself is not copied and
      // must last until the transfer ends.
      headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);

    CURLcode rc = curl_easy_perform(handle_);
    // Freed before the result is examined, so the throws below do not leak it.
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) {
        throw TransportError("timed out after " + std::to_string(request.timeout.count()) +
                             " ms waiting for " + request.url);
      }
      std::string detail = error[0] ? error : curl_easy_strerror(rc);
      throw TransportError("request to " + request.url + " failed: " + detail);
    }
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &t.response.status);
    if (t.response.status == 0) throw TransportError("no HTTP status from " + request.url);
    // A member of a local is not moved implicitly; std::move avoids copying the body.
    return std::move(t.response);
  }

 private:
  CURL* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<Client> make_client() { return std::make_unique<CurlClient>(); }

}  // namespace ovix::http
