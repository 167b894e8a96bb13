/*
 * Supplies the server URL fixed at build time, refusing to compile without it.
 */
#include "ovix_client_sdk/server_defaults.h"

#ifndef OVIX_DEFAULT_SERVER_URL
#error "OVIX_DEFAULT_SERVER_URL is set by the build"
#endif

namespace ovix::sdk {

std::string default_server_url() { return OVIX_DEFAULT_SERVER_URL; }

}  // namespace ovix::sdk
