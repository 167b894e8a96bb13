/*
 * Registers the two `ovix store` verbs, which work on the shared store directly, without the SDK
 * facade.
 */
#include "cli/cli.h"

#include "ovix_client_sdk/store/legacy_import.h"
#include "ovix_client_sdk/store/shared_store.h"

namespace ovix::cli {
namespace {

Json run_ready(Context& context) {
  parse_args(context.argv, {}, 0, 0);
  // Lets `store ready` start from a config directory that does not exist yet.
  fs::create_directories(context.config_dir);
  return store::ensure_shared_store_ready(context.config_dir);
}

Json run_check(Context& context) {
  parse_args(context.argv, {}, 0, 0);
  // The constructor is the whole check: "ok" is reported once it returns, and an exception from it
  // reaches run() as exit code 1.
  store::SharedStore store(context.config_dir);
  return Json{{"status", "ok"}, {"db_path", path_text(store.db_path())}};
}

}  // namespace

void register_store_commands(Registry& registry) {
  registry.push_back({"store", "ready", "ovix [--config DIR] store ready",
                      "bring the shared database up to date and import legacy data once", run_ready});
  registry.push_back({"store", "check", "ovix [--config DIR] store check",
                      "ready the shared store and verify that every required table exists", run_check});
}

}  // namespace ovix::cli
