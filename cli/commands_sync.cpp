#include "cli/cli.h"

namespace ovix::cli {

void register_sync_commands(Registry&) {}

}  // namespace ovix::cli
