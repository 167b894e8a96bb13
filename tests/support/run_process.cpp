/*
 * Forks a child that runs a program with its output sent to two temporary files, waits for it,
 * then reads both files into the result and deletes them. Because the output goes to files and not
 * pipes, the parent can simply wait: no full pipe can block the child.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "core/files.h"
#include "core/ids.h"
#include "core/paths.h"

namespace ovix::testing {

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args) {
  std::string exe = program.find('/') == std::string::npos ? path_text(executable_dir() / program) : program;
  fs::path base = fs::temp_directory_path() / ("ovix-proc-" + uuid4().substr(0, 8));
  fs::path out_path = base.string() + ".out", err_path = base.string() + ".err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int in = ::open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stream buffers that fork
    // copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult result;
  // A child killed by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file_bytes(out_path);
  result.err = read_file_bytes(err_path);
  std::error_code ec;
  fs::remove(out_path, ec);
  fs::remove(err_path, ec);
  return result;
}

}  // namespace ovix::testing
