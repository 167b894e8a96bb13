// The migration runner: brings the shared database to the newest schema, serialising runs of
// several processes through a lock row in the database itself.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/json_text.h"
#include "core/paths.h"

namespace ovix::store {

struct MigrateOptions {
  // Folder of the *.sql files; default_migrations_dir() when unset.
  std::optional<fs::path> migrations_dir;
  // A lock row older than this was left by a runner that died; the next runner takes it over.
  std::chrono::seconds stale_lock_after{600};
};

// Applies pending migrations. Returns the migration report:
// {"db_path", "migrations": [...], "backup": "created"|null, ["skipped": "lock_held"]}.
// Database, file and script errors reach the caller (after the lock is released).
Json ensure_migrated(const fs::path& config_dir, const MigrateOptions& options = {});

// True for names matching "*.sql" (on Windows without regard to letter case, as the file
// system matches them there).
bool is_migration_file_name(std::string_view name, PathStyle style);

}  // namespace ovix::store
