#include "cli/cli.h"

namespace ovix::cli {

void register_sdk_commands(Registry&) {}

}  // namespace ovix::cli
