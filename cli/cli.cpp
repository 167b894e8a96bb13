/*
 * Turns a command line into one call of a registered verb. run() builds the registry, reads the
 * global options in front of the group, looks up the group and verb, and hands the remaining
 * arguments to the verb's handler in a Context. Handlers split those arguments with parse_args and
 * return a Json value, which run() prints. Failures travel as exceptions: UsageError for a wrong
 * call, any other std::exception for a failed operation, and run() alone turns them into messages
 * and exit codes.
 */
#include "cli/cli.h"

#include <iostream>

namespace ovix::cli {
namespace {

const char* kGlobalUsage =
    "usage: ovix [--config DIR] <group> <verb> [arguments]\n"
    "\n"
    "Options:\n"
    "  --config DIR   config directory (default: %APPDATA%\\OVIX, or ./OVIX when APPDATA is unset)\n"
    "  -h, --help     show this help (or a verb's usage after the verb)\n";

void print_help(const Registry& registry, std::ostream& out) {
  out << kGlobalUsage << "\nVerbs:\n";
  for (const auto& c : registry) {
    std::string head = "  " + c.group + " " + c.name;
    // Pads short names so the summaries line up; a name of 28 characters or more is left whole and
    // followed by a single space.
    if (head.size() < 28) head.resize(28, ' ');
    out << head << " " << c.summary << "\n";
  }
}

// The order of these calls is the order of the verbs in the help text.
Registry build_registry() {
  Registry registry;
  register_store_commands(registry);
  register_sdk_commands(registry);
  register_workflow_commands(registry);
  register_conversation_commands(registry);
  register_sync_commands(registry);
  register_auth_commands(registry);
  return registry;
}

}  // namespace

std::optional<std::string> Args::option(const std::string& name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

const std::string& Args::positional(std::size_t index) const {
  if (index >= positionals.size()) throw UsageError("missing argument");
  return positionals[index];
}

// Only arguments longer than two characters that start with "--" count as options, so "-", "-x"
// and negative numbers are positionals. The limits on positionals are checked at the end, once all
// options are taken out.
Args parse_args(const std::vector<std::string>& argv, const std::set<std::string>& value_options,
                std::size_t min_positionals, std::size_t max_positionals) {
  Args args;
  bool options_done = false;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a.size() > 2 && a.starts_with("--")) {
      std::string name = a.substr(2), value;
      // Splits at the first '=' only: "--name=a=b" gives the name "name" and the value "a=b".
      auto eq = name.find('=');
      bool inline_value = eq != std::string::npos;
      if (inline_value) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      if (!value_options.count(name)) throw UsageError("unknown option --" + name);
      if (!inline_value) {
        if (i + 1 >= argv.size()) throw UsageError("option --" + name + " needs a value");
        // The next argument is taken as it stands, even if it begins with "--", and the index
        // moves past it.
        value = argv[++i];
      }
      // A repeated option keeps its last value.
      args.options[name] = value;
    } else {
      args.positionals.push_back(a);
    }
  }
  if (args.positionals.size() < min_positionals) throw UsageError("missing argument");
  if (args.positionals.size() > max_positionals) throw UsageError("too many arguments");
  return args;
}

Json parse_json_argument(const std::string& text, const std::string& what) {
  try {
    return parse_json(text);
  } catch (const Json::exception& e) {
    throw UsageError(what + " is not valid JSON: " + e.what());
  }
}

int run(const std::vector<std::string>& argv) {
  Registry registry = build_registry();
  std::optional<std::string> config;
  std::size_t i = 0;
  // Global options are read only up to the first argument without a dash, so a --config after the
  // verb goes to the verb instead.
  for (; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == "-h" || a == "--help") {
      print_help(registry, std::cout);
      return 0;
    }
    if (a == "--config") {
      if (i + 1 >= argv.size()) {
        std::cerr << "--config needs a value\n" << kGlobalUsage;
        return 2;
      }
      config = argv[++i];
    } else if (a.starts_with("--config=")) {
      config = a.substr(9);
    } else if (a.starts_with("-")) {
      std::cerr << "unknown option " << a << "\n" << kGlobalUsage;
      return 2;
    } else {
      break;
    }
  }
  // Both a group and a verb are needed: `ovix store` alone ends here. This also guarantees that
  // the i + 2 below stays within the list.
  if (i + 1 >= argv.size()) {
    print_help(registry, std::cerr);
    return 2;
  }
  const std::string& group = argv[i];
  const std::string& name = argv[i + 1];
  const Command* command = nullptr;
  for (const auto& c : registry)
    if (c.group == group && c.name == name) command = &c;
  if (!command) {
    std::cerr << "unknown verb: " << group << " " << name << "\n";
    print_help(registry, std::cerr);
    return 2;
  }
  Context context;
  // An empty value, as in `--config=`, counts as not given and selects the default directory.
  context.config_dir = config && !config->empty() ? to_fs_path(*config) : default_config_dir();
  context.argv.assign(argv.begin() + static_cast<std::ptrdiff_t>(i + 2), argv.end());
  // Help only right after the verb: later arguments are data ("-h" may be a message's text).
  if (!context.argv.empty() && (context.argv[0] == "-h" || context.argv[0] == "--help")) {
    std::cout << "usage: " << command->usage << "\n" << command->summary << "\n";
    return 0;
  }
  // UsageError derives from std::runtime_error, so its handler must come first or wrong calls
  // would exit with 1 and show no usage.
  try {
    Json result = command->run(context);
    std::cout << to_file_text(result) << "\n";
    return 0;
  } catch (const UsageError& e) {
    std::cerr << e.what() << "\nusage: " << command->usage << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ovix::cli
