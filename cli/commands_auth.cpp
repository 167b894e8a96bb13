#include "cli/cli.h"

namespace ovix::cli {

void register_auth_commands(Registry&) {}

}  // namespace ovix::cli
