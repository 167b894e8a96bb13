// Paths of the shared store's files under a config directory, and the migration state file.
#pragma once

#include "core/json_text.h"
#include "core/paths.h"

namespace ovix::store {

// <config>/data, created with its parents.
fs::path get_data_dir(const fs::path& config_dir);
// <config>/data/ovix_shared.db (creates the data folder).
fs::path get_db_path(const fs::path& config_dir);
// <config>/data/migration_state.json (creates the data folder).
fs::path get_state_path(const fs::path& config_dir);

// The state file's object; an absent, unreadable or unparsable file (or a non-object) gives {}.
Json read_migration_state(const fs::path& config_dir);
// Replaces the state file with `state` (two-space JSON); creates the data folder.
void write_migration_state(const fs::path& config_dir, const Json& state);

// The migration files installed with the program: "migrations" beside the executable.
fs::path default_migrations_dir();

}  // namespace ovix::store
