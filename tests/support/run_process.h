// Runs a program of the build (found beside the test binary) and captures its output.
#pragma once

#include <string>
#include <vector>

namespace ovix::testing {

struct ProcessResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs `program` (a name beside the test executable, or a path) with `args`; waits for it.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args);

}  // namespace ovix::testing
