/*
 * Registers `ovix sdk info`, which opens the SDK through open_sdk and reports the settings that
 * the resulting object holds, so a facade that cannot be built ends in an error instead of partial
 * output.
 */
#include "cli/sdk_session.h"

namespace ovix::cli {

void register_sdk_commands(Registry& registry) {
  registry.push_back({"sdk", "info", "ovix [--config DIR] sdk info",
                      "build the SDK facade and show its configuration", [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        auto sdk = open_sdk(context);
                        return Json{{"config_dir", path_text(sdk.config_dir)},
                                    {"server_url", sdk.get_server_url()},
                                    {"local_bridge_url", sdk.get_local_bridge_url()},
                                    {"authenticated", sdk.is_authenticated()}};
                      }});
}

}  // namespace ovix::cli
