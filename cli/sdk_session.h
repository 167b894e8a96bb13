// The SDK facade for one `ovix` invocation, built on the --config directory.
#pragma once

#include "cli/cli.h"
#include "ovix_client_sdk/sdk.h"

namespace ovix::cli {

inline sdk::OVIXClientSDK open_sdk(const Context& context) { return sdk::OVIXClientSDK(path_text(context.config_dir)); }

inline Json to_list(const std::vector<Json>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(row);
  return out;
}

}  // namespace ovix::cli
