// ovix-devserver: a development cloud server for watching devices sync and for end-to-end tests.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "devserver/server.h"

namespace {

constexpr const char* kUsage = R"(usage: ovix-devserver [--port PORT] [--db FILE] [--token TOKEN] [--help]

A development cloud server on 127.0.0.1 for the sync calls of the OVIX client SDK.

Options:
  --port PORT    port to listen on (default 8765; 0 picks a free port)
  --db FILE      SQLite file holding the events and issued tokens (default ovix_devserver.db)
  --token TOKEN  require "Authorization: Bearer <token>" on the sync calls; TOKEN itself and
                 every access token issued by this server are accepted
  --help         show this text

Routes:
  POST /api/sync/push    {"device_id", "events": [...]}; idempotent by event_id
  POST /api/sync/pull    {"device_id", "since_event_id"?, "limit"?} -> {"events": [...]} with "seq"
  POST /auth/dev-login   issues an access and a refresh token for "dev-user"; write them into the
                         client's auth file (access_token, refresh_token, token_expires_at);
                         with --token it needs "Authorization: Bearer TOKEN" like the sync routes
  POST /auth/refresh     {"refresh_token"} -> a new access token valid for one hour

Once serving it prints "listening on http://127.0.0.1:PORT". SIGINT or SIGTERM stops it.
)";

// help is only recorded here; main prints the usage to standard output and returns 0 for it, while
// a failed parse sends the same text to standard error and returns 2.
struct ParsedArgs {
  ovix::devserver::DevServerOptions options;
  bool help = false;
};

std::optional<int> parse_port(std::string_view text) {
  // Five digits at most keep value no higher than 99999, so the sum below cannot overflow an int
  // before the range check. "70000" passes the loop and is turned down at the end; "00080" gives
  // 80; a sign or a space gives nullopt.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

// nullopt on any invalid option; accepts "--name value" and "--name=value".
std::optional<ParsedArgs> parse_args(int argc, char** argv) {
  ParsedArgs parsed;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after the help flag, so an invalid option further along still makes the
      // whole call return nullopt.
      parsed.help = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    // The split is at the first '=', so "--token=a=b" gives the name "--token" and the value
    // "a=b". "--db=" gives a value that is set but empty; it does not take the next argument and
    // is refused by the empty check below.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (name != "--port" && name != "--db" && name != "--token") {
      std::cerr << "ovix-devserver: unknown option '" << arg << "'\n";
      return std::nullopt;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::cerr << "ovix-devserver: option '" << name << "' needs a value\n";
        return std::nullopt;
      }
      // Moving i past the value keeps the loop from reading it as an option. It is taken as it
      // stands, even when it starts with dashes.
      value = argv[++i];
    }
    if (name == "--port") {
      auto port = parse_port(*value);
      if (!port) {
        std::cerr << "ovix-devserver: invalid port '" << *value << "'\n";
        return std::nullopt;
      }
      parsed.options.port = *port;
    } else if (value->empty()) {
      std::cerr << "ovix-devserver: option '" << name << "' needs a non-empty value\n";
      return std::nullopt;
    } else if (name == "--db") {
      parsed.options.db_path = ovix::to_fs_path(*value);
    } else {
      parsed.options.token = *value;
    }
  }
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_args(argc, argv);
  if (!parsed) {
    std::cerr << kUsage;
    return 2;
  }
  if (parsed->help) {
    std::cout << kUsage;
    return 0;
  }

  // Block the stop signals in every thread; one watcher thread waits for them with sigwait.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit the signal mask, so this must come before the server and the watcher
  // exist. A thread that had these signals unblocked could receive one, and its default action
  // would end the process before sigwait saw it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  try {
    ovix::devserver::DevServer server(parsed->options);
    // Binding comes before the watcher thread starts: if it throws, the catch below is reached
    // with no joinable thread, whose destructor would call std::terminate.
    const int port = server.bind();

    std::atomic<bool> done{false};
    std::thread watcher([&server, &stop_signals, &done] {
      int sig = 0;
      sigwait(&stop_signals, &sig);
      // stop() is a no-op until listen() is running, so a signal that arrives right after the
      // bind is repeated until serving has ended.
      while (!done) {
        server.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });

    // std::endl flushes, so a program reading this output through a pipe gets the line at once,
    // with the real port even when 0 was asked for.
    std::cout << "listening on http://127.0.0.1:" << port << std::endl;
    const bool served = server.listen();
    // Must be set before the signal below: a watcher still in sigwait then wakes, finds done true
    // and skips the stop loop.
    done = true;
    // listen() also returns when serving failed; wake the watcher so it can be joined.
    pthread_kill(watcher.native_handle(), SIGTERM);
    // The watcher holds references to server, stop_signals and done, so it has to end before they
    // go out of scope.
    watcher.join();
    if (!served) {
      std::cerr << "ovix-devserver: serving stopped with an error\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ovix-devserver: " << e.what() << "\n";
    return 1;
  }
}
