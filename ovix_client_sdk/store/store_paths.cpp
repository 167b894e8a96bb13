/*
 * Maps a config directory to the files in its data folder, and loads or replaces the migration
 * state kept there. The path getters go through get_data_dir, so merely asking for a path, or
 * reading the state, creates the folder.
 */
#include "ovix_client_sdk/store/store_paths.h"

#include "core/files.h"

namespace ovix::store {

fs::path get_data_dir(const fs::path& config_dir) {
  fs::path data = config_dir / "data";
  fs::create_directories(data);
  return data;
}

fs::path get_db_path(const fs::path& config_dir) { return get_data_dir(config_dir) / "ovix_shared.db"; }

fs::path get_state_path(const fs::path& config_dir) {
  return get_data_dir(config_dir) / "migration_state.json";
}

Json read_migration_state(const fs::path& config_dir) {
  std::optional<Json> state = read_json_file(get_state_path(config_dir));
  if (!state || !state->is_object()) return Json::object();
  return *state;
}

void write_migration_state(const fs::path& config_dir, const Json& state) {
  write_json_file(get_state_path(config_dir), state);
}

fs::path default_migrations_dir() { return executable_dir() / "migrations"; }

}  // namespace ovix::store
