/*
 * Runs the server as a child process whose standard output feeds a pipe. The constructor spawns
 * it, then polls the pipe until the line with the address is complete and keeps that address.
 * stop() ends and reaps the child and closes the pipe; the destructor calls it too.
 */
#include "tests/support/devserver_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

extern char** environ;

namespace ovix::testing {

DevServerProcess::DevServerProcess(const fs::path& db, const std::vector<std::string>& extra_args) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  std::string program = path_text(executable_dir() / "ovix-devserver");
  std::vector<std::string> args = {program, "--port", "0", "--db", path_text(db)};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next; while it stayed open, read() would never report that
  // the server had exited.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  pid_ = pid;
  out_ = out[0];

  const std::string marker = "listening on ";
  std::string seen;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[256];
  while (std::chrono::steady_clock::now() < give_up) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    auto at = seen.find(marker);
    // A read may end in the middle of the address, so it is taken only once its newline has
    // arrived.
    auto eol = at == std::string::npos ? std::string::npos : seen.find('\n', at);
    if (eol != std::string::npos) {
      url_ = seen.substr(at + marker.size(), eol - at - marker.size());
      return;
    }
  }
  // A constructor that throws gets no destructor call, so the child is ended here.
  stop();
  throw std::runtime_error("ovix-devserver did not report its address; it said: " + seen);
}

int DevServerProcess::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (pid_ < 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  if (out_ >= 0) ::close(out_);
  out_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

DevServerProcess::~DevServerProcess() { stop(); }

}  // namespace ovix::testing
