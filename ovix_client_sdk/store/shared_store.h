// SharedStore: the repository over the shared database. One instance serves a whole process
// (get_shared_store); it holds no connection between operations: each operation opens one,
// runs its statements in one transaction, commits and closes it, so stores in other processes
// see each other's committed writes at once.
//
// Construction readies the database (migrations, legacy import) and refuses to exist unless every
// required table is present. Results are Json objects keyed by column name, in query order.
// Database failures of the record operations reach the caller unchanged (SqliteError).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "core/paths.h"
#include "core/sqlite.h"
#include "ovix_client_sdk/store/migrate.h"

namespace ovix::store {

inline constexpr std::array<std::string_view, 16> REQUIRED_CORE_TABLES = {
    "projects",     "conversations", "messages",          "workflow_definitions", "workflow_executions",
    "sync_events",  "sync_conflicts", "vaults",           "vault_pages",          "artifacts",
    "tool_results", "module_registry_entries", "tombstones", "project_device_paths", "device_sync_state",
    "audit_log"};

// The store's own readiness failure ("Failed to initialize OVIX shared store at ...").
// cause() holds the failure it wraps.
class StoreInitError : public std::runtime_error {
 public:
  StoreInitError(const std::string& message, std::exception_ptr cause);
  std::exception_ptr cause() const { return cause_; }

 private:
  std::exception_ptr cause_;
};

struct StoreOptions {
  MigrateOptions migrate;  // where the migration files are (tests hand in their own)
};

struct WorkflowDefinitionInput {
  std::optional<std::string> definition_id;  // empty or absent: a new random id
  std::string name;
  Json workflow_json = Json::object();
  std::optional<std::string> project_id;
  std::optional<std::string> description;
  std::int64_t version = 1;
};

struct WorkflowExecutionInput {
  std::string workflow_definition_id;
  std::string name;
  Json graph = Json::object();
  std::string status = "pending";
  std::optional<Json> result_json;  // stored only when it is a map
  std::optional<std::string> error;
};

struct SyncEventInput {
  std::string user_id;
  std::optional<std::string> event_id;
  std::string event_type;
  std::string entity_type;
  std::string entity_id;
  Json payload = Json::object();
  Json entity_version = 1;  // taken as a whole number
  std::optional<std::string> source_device_id;  // empty or absent: this store's device id
  std::optional<std::string> parent_event_id;
};

class SharedStore {
 public:
  // Runs ensure_db_exists; throws StoreInitError (or the data folder's creation failure).
  explicit SharedStore(const fs::path& config_dir, StoreOptions options = {});

  const fs::path& config_dir() const { return config_dir_; }
  const fs::path& data_dir() const { return data_dir_; }
  const fs::path& db_path() const { return db_path_; }

  // Readiness (at most three runs of the readiness entry) and the required-table check.
  void ensure_db_exists();
  // A connection for one operation: busy time-out 30 s, foreign keys on.
  db::Connection connect() const;
  // device_id of local_bridge_token.json, trimmed; "unknown-device" when absent or empty.
  std::string get_or_create_device_id() const;
  // OVIX_MODULE_ID trimmed when set and not blank, else `fallback`.
  std::string current_module_id(std::string_view fallback = "ovix_workspace") const;

  std::vector<Json> list_projects() const;
  Json register_project(std::string_view path) const;
  Json register_project(std::string_view path, PathStyle style) const;

  std::string new_conversation(std::optional<std::string> title = std::nullopt) const;
  Json add_message(std::string_view conversation_id, std::string_view role, std::string_view content) const;
  std::vector<Json> list_conversations() const;
  std::vector<Json> get_messages(std::string_view conversation_id) const;

  std::string ensure_workflow(std::string_view name, const Json& graph) const;
  std::vector<Json> list_workflows() const;
  std::string upsert_workflow_definition(const WorkflowDefinitionInput& input) const;
  std::vector<Json> list_workflow_definitions() const;
  std::string create_workflow_execution(const WorkflowExecutionInput& input) const;
  std::vector<Json> list_workflow_executions(std::optional<std::string> workflow_definition_id = std::nullopt) const;

  // The sync event queue.
  std::optional<Json> get_sync_event_by_event_id(std::string_view event_id) const;
  // Row id of the new row, 0 when a row with the same event id exists.
  std::int64_t enqueue_sync_event(const SyncEventInput& input) const;
  std::vector<Json> list_pending_sync_events(std::string_view user_id, std::int64_t limit = 100) const;
  void mark_sync_event_sent(std::int64_t row_id) const;
  void increment_sync_event_retry(std::int64_t row_id, std::string_view err) const;
  void mark_sync_event_applied(std::string_view event_id) const;
  // Local version of an entity (0 when it has none).
  std::int64_t get_entity_version(std::string_view entity_type, std::string_view entity_id) const;

 private:
  // Runs one write statement in its own transaction on its own connection. Returns the new row
  // id when the statement inserted a row, else 0.
  std::int64_t write_one(std::string_view sql, const std::vector<Json>& params) const;
  std::vector<std::string> missing_tables() const;
  void ready_and_check(bool throw_incomplete);

  fs::path config_dir_;
  fs::path data_dir_;
  fs::path db_path_;
  StoreOptions options_;
};

// The process-wide store. Without a directory, the current store (or one for the default config
// directory); with one that differs from the current store's (as a path; on Windows without
// regard to case and separators), a new store replaces it. A failed construction leaves the slot.
std::shared_ptr<SharedStore> get_shared_store(const std::optional<fs::path>& config_dir = std::nullopt);

// "ovix:project:" + path text as a version-5 UUID.
std::string project_id_for_path(std::string_view path_text);

}  // namespace ovix::store
