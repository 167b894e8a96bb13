#include "cli/cli.h"

namespace ovix::cli {

void register_workflow_commands(Registry&) {}

}  // namespace ovix::cli
