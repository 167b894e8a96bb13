// The one-time import of the previous version's files, and the readiness entry that chains the
// migration runner and the import.
#pragma once

#include "core/json_text.h"
#include "core/paths.h"
#include "ovix_client_sdk/store/migrate.h"

namespace ovix::store {

// Imports projects.json, conversations.db, sync_cache.db and modules_registry.json once.
// Returns {"status": "skipped", "reason": "already_imported"|"no_db"} or the counters with
// {"status": "ok"}. Failures other than the quiet ones of legacy databases reach the caller.
Json import_legacy_if_needed(const fs::path& config_dir);

// Runs ensure_migrated, then import_legacy_if_needed; returns {"migrate": ..., "legacy_import": ...}.
Json ensure_shared_store_ready(const fs::path& config_dir, const MigrateOptions& options = {});

}  // namespace ovix::store
