/*
 * Sets up files, folders and environment variables for tests, with destructors that undo the
 * folder and variable changes when the scope ends.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/ids.h"

namespace ovix::testing {

TempDir::TempDir() {
  path_ = fs::temp_directory_path() / ("ovix-test-" + uuid4().substr(0, 12));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// The old value is read before the change; nullopt there makes the destructor unset the variable
// again.
ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(env_var(name)) {
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

}  // namespace ovix::testing
