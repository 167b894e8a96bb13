// The cloud server's default base URL: a deployment setting (the CMake cache variable
// OVIX_DEFAULT_SERVER_URL), used for a new sdk_config.json and for token refreshes whose auth data
// names no server.
#pragma once

#include <string>

namespace ovix::sdk {

std::string default_server_url();

}  // namespace ovix::sdk
