#include "cli/cli.h"

#include "ovix_client_sdk/store/legacy_import.h"

namespace ovix::cli {
namespace {

Json run_ready(Context& context) {
  parse_args(context.argv, {}, 0, 0);
  fs::create_directories(context.config_dir);
  return store::ensure_shared_store_ready(context.config_dir);
}

}  // namespace

void register_store_commands(Registry& registry) {
  registry.push_back({"store", "ready", "ovix [--config DIR] store ready",
                      "bring the shared database up to date and import legacy data once", run_ready});
}

}  // namespace ovix::cli
