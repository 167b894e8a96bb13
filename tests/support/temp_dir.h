// Test helpers: a temporary folder removed at the end of the test, and an environment variable
// set for the length of a scope.
#pragma once

#include <optional>
#include <string>

#include "core/paths.h"

namespace ovix::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);  // nullopt unsets
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes a whole file (creating parent folders); bytes are written as given.
void write_file(const fs::path& path, const std::string& bytes);

}  // namespace ovix::testing
