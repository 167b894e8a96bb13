#include "cli/cli.h"

namespace ovix::cli {

void register_conversation_commands(Registry&) {}

}  // namespace ovix::cli
