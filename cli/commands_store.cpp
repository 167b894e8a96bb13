#include "cli/cli.h"

namespace ovix::cli {

void register_store_commands(Registry&) {}

}  // namespace ovix::cli
