// The `ovix` command line: verbs grouped by SDK member (`ovix store ready`, `ovix sync push`...).
//
// Output rules, shared by every verb: the result is printed as two-space JSON on stdout (exit 0);
// a failure prints "error: <text>" on stderr (exit 1); a usage error prints the verb's usage on
// stderr (exit 2).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/paths.h"

namespace ovix::cli {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Options (--name VALUE) and positional arguments of one verb.
struct Args {
  std::map<std::string, std::string> options;
  std::vector<std::string> positionals;

  std::optional<std::string> option(const std::string& name) const;
  const std::string& positional(std::size_t index) const;  // throws UsageError when missing
};

// Splits `argv` into the options named in `value_options` and positionals; "--" ends options.
// Unknown options and positionals beyond `max_positionals` throw UsageError.
Args parse_args(const std::vector<std::string>& argv, const std::set<std::string>& value_options,
                std::size_t min_positionals, std::size_t max_positionals);

struct Context {
  fs::path config_dir;  // --config, else the default config directory
  std::vector<std::string> argv;  // the verb's own arguments
};

struct Command {
  std::string group;    // "store"
  std::string name;     // "ready"
  std::string usage;    // "ovix store ready"
  std::string summary;  // one line for `ovix --help`
  std::function<Json(Context&)> run;
};

using Registry = std::vector<Command>;

// Each unit of verbs adds its commands.
void register_store_commands(Registry& registry);
void register_sdk_commands(Registry& registry);
void register_workflow_commands(Registry& registry);
void register_conversation_commands(Registry& registry);
void register_sync_commands(Registry& registry);
void register_auth_commands(Registry& registry);

// Parses a JSON argument; a parse failure throws UsageError naming the argument.
Json parse_json_argument(const std::string& text, const std::string& what);

// Runs the command line; returns the exit code.
int run(const std::vector<std::string>& argv);

}  // namespace ovix::cli
