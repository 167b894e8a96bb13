/*
 * Implements the store over the shared SQLite database. The constructor readies the schema and
 * refuses to finish while a core table is missing; after that, each database operation opens its
 * own connection, and writes run in a short transaction on it. Ids are made here before the insert
 * and returned to the caller: random ones for conversations, messages and workflows, path-derived
 * ones for projects. The store reached through get_shared_store is shared by the whole process.
 */
#include "ovix_client_sdk/store/shared_store.h"

#include <algorithm>

#include "core/files.h"
#include "core/ids.h"
#include "core/text.h"
#include "core/time_text.h"
#include "ovix_client_sdk/store/legacy_import.h"
#include "ovix_client_sdk/store/store_paths.h"

namespace ovix::store {
namespace {

constexpr const char* kIncomplete = "Shared store schema is incomplete; missing tables: ";

std::string join(const std::vector<std::string>& names, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out.append(sep);
    out.append(names[i]);
  }
  return out;
}

// An unset value becomes a JSON null, which stays distinct from an empty text.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

StoreInitError::StoreInitError(const std::string& message, std::exception_ptr cause)
    : std::runtime_error(message), cause_(std::move(cause)) {}

SharedStore::SharedStore(const fs::path& config_dir, StoreOptions options)
    : config_dir_(config_dir), options_(std::move(options)) {
  // Both paths must be set before ensure_db_exists, which creates the folder and opens the
  // database through them.
  data_dir_ = get_data_dir(config_dir_);
  db_path_ = get_db_path(config_dir_);
  ensure_db_exists();
}

std::vector<std::string> SharedStore::missing_tables() const {
  db::Connection conn = connect();
  std::vector<std::string> present;
  for (const Json& row : conn.query("SELECT name FROM sqlite_master WHERE type = 'table'"))
    present.push_back(text_form(row["name"]));
  std::vector<std::string> missing;
  for (auto name : REQUIRED_CORE_TABLES)
    if (std::find(present.begin(), present.end(), name) == present.end()) missing.emplace_back(name);
  // Sorted so that the error text does not depend on the order of the table list.
  std::sort(missing.begin(), missing.end());
  return missing;
}

// A migration run that finds the lock held by another process returns normally without applying
// anything, so success of the readiness call does not prove that the tables exist. That is why
// they are checked here, with an optional second attempt.
void SharedStore::ready_and_check(bool retry_once) {
  ensure_shared_store_ready(config_dir_, options_.migrate);
  auto missing = missing_tables();
  if (!missing.empty() && retry_once) {
    ensure_shared_store_ready(config_dir_, options_.migrate);
    missing = missing_tables();
  }
  if (!missing.empty()) throw std::runtime_error(kIncomplete + join(missing, ", "));
}

// Makes up to three readiness runs: two in the first call, if tables are missing after the first
// run, and one in the second. The first error is dropped; only the last one reaches the caller,
// wrapped with the database path and the original exception.
void SharedStore::ensure_db_exists() {
  fs::create_directories(data_dir_);
  try {
    ready_and_check(/*retry_once=*/true);
    return;
  } catch (const std::exception&) {
    // Recover below with one more run; a concurrent bootstrap may have been in the way.
  }
  try {
    ready_and_check(/*retry_once=*/false);
  } catch (const std::exception& e) {
    throw StoreInitError("Failed to initialize OVIX shared store at " + path_text(db_path_) + ": " + e.what(),
                         std::current_exception());
  }
}

std::int64_t SharedStore::write_one(std::string_view sql, const std::vector<Json>& params) const {
  db::Connection conn = connect();
  db::Transaction tx(conn);
  int changed = conn.execute(sql, params);
  // Read on the same connection that did the insert, since SQLite keeps this value per connection.
  // The result is 0 when no row changed.
  std::int64_t row_id = changed > 0 ? conn.last_insert_rowid() : 0;
  tx.commit();
  return row_id;
}

db::Connection SharedStore::connect() const {
  std::error_code ec;
  // SQLite creates a missing database file but not its folder, so a folder removed since
  // construction is put back first.
  if (!fs::is_directory(data_dir_, ec)) fs::create_directories(data_dir_);
  return db::Connection(db_path_, {.busy_timeout = std::chrono::seconds(30), .foreign_keys = true});
}

// Only reads the bridge's token file and creates nothing. A missing file, a missing key or a blank
// id all give "unknown-device".
std::string SharedStore::get_or_create_device_id() const {
  auto data = read_json_file(config_dir_ / "local_bridge_token.json");
  if (data && data->is_object()) {
    if (const Json* value = member(*data, "device_id")) {
      std::string id = trim(text_form(*value));
      if (!id.empty()) return id;
    }
  }
  return "unknown-device";
}

// An unset or empty variable gives the fallback, and so does one holding only spaces: "  " is
// trimmed to nothing and the last line then returns the fallback.
std::string SharedStore::current_module_id(std::string_view fallback) const {
  auto env = env_var("OVIX_MODULE_ID");
  std::string value = trim(env && !env->empty() ? *env : std::string(fallback));
  return value.empty() ? std::string(fallback) : value;
}

// The same text always gives the same id, so callers must pass the normalized path; two spellings
// of one folder would otherwise become two projects.
std::string project_id_for_path(std::string_view path_text) {
  return uuid5_url("ovix:project:" + std::string(path_text));
}

std::vector<Json> SharedStore::list_projects() const {
  return connect().query(
      "SELECT id, name, root_path, created_at, updated_at FROM projects ORDER BY updated_at DESC");
}

Json SharedStore::register_project(std::string_view path) const {
  return register_project(path, native_path_style());
}

Json SharedStore::register_project(std::string_view path, PathStyle style) const {
  // The id, name and stored path all come from the normalized text, so registering a folder again
  // finds its existing row.
  std::string root = normalize_path(path, style);
  std::string id = project_id_for_path(root);
  std::string name = last_path_component(root, style);
  std::string now = utc_timestamp_text();
  db::Connection conn = connect();
  db::Transaction tx(conn);
  if (!conn.query_one("SELECT 1 FROM projects WHERE id = ?", {id}).is_null()) {
    // An existing project keeps its id and created_at; the new updated_at moves it to the top of
    // list_projects.
    conn.execute("UPDATE projects SET name = ?, root_path = ?, updated_at = ? WHERE id = ?", {name, root, now, id});
  } else {
    conn.execute(
        "INSERT INTO projects (id, user_id, name, root_path, created_at, updated_at) VALUES (?, 'local', ?, ?, ?, ?)",
        {id, name, root, now, now});
  }
  tx.commit();
  return Json{{"id", id}, {"path", root}, {"name", name}};
}

std::string SharedStore::new_conversation(std::optional<std::string> title) const {
  std::string id = uuid4();
  // An empty title counts as none.
  std::string text = title && !title->empty() ? *title : "New Conversation";
  std::string now = utc_timestamp_text();
  write_one(
      "INSERT INTO conversations (id, user_id, project_id, title, created_at, updated_at) "
      "VALUES (?, 'local', NULL, ?, ?, ?)",
      {id, text, now, now});
  return id;
}

// Adds only the message row; the conversation's own row, including its updated_at, is left as it
// was.
Json SharedStore::add_message(std::string_view conversation_id, std::string_view role, std::string_view content) const {
  std::string id = uuid4();
  write_one(
      "INSERT INTO messages (id, conversation_id, role, content, created_at, version, deleted) "
      "VALUES (?, ?, ?, ?, ?, 1, 0)",
      {id, conversation_id, role, content, utc_timestamp_text()});
  return Json{{"status", "ok"}, {"id", id}};
}

std::vector<Json> SharedStore::list_conversations() const {
  return connect().query("SELECT id, title, created_at, project_id FROM conversations ORDER BY created_at DESC");
}

std::vector<Json> SharedStore::get_messages(std::string_view conversation_id) const {
  // Rows marked deleted stay in the table and are filtered out here. The rest come oldest first,
  // in reading order.
  return connect().query(
      "SELECT role, content, created_at FROM messages WHERE conversation_id = ? AND deleted = 0 "
      "ORDER BY created_at ASC",
      {conversation_id});
}

// Adds a new draft row on every call, even for a name already used. It goes into
// workflow_executions, the table that create_workflow_execution also fills, so both list methods
// can return it.
std::string SharedStore::ensure_workflow(std::string_view name, const Json& graph) const {
  std::string id = uuid4();
  std::string graph_text = to_column_text(graph);
  std::string now = utc_timestamp_text();
  write_one(
      "INSERT INTO workflow_executions (id, user_id, name, graph_json, state, created_at, updated_at) "
      "VALUES (?, 'local', ?, ?, 'draft', ?, ?)",
      {id, name, graph_text, now, now});
  return id;
}

std::vector<Json> SharedStore::list_workflows() const {
  // Rows with equal update times are ordered by rowid, so the order stays fixed between calls.
  return connect().query(
      "SELECT id, name, state, created_at, updated_at FROM workflow_executions ORDER BY updated_at DESC, rowid DESC");
}

std::string SharedStore::upsert_workflow_definition(const WorkflowDefinitionInput& in) const {
  std::string id = in.definition_id && !in.definition_id->empty() ? *in.definition_id : uuid4();
  std::string graph_text = to_column_text(in.workflow_json);
  std::string device = get_or_create_device_id();
  std::string module = current_module_id();
  std::string now = utc_timestamp_text();
  // REPLACE removes the old row, so the subqueries first fetch what must survive from it:
  // created_at, sync_state and deleted. A definition created at T1 and saved again at T2 keeps
  // created_at T1 and gets updated_at T2. A deleted definition stays deleted after a save. The
  // device and module columns take the values of the latest save. Numbered parameters let the id
  // and the time be bound once and used several times.
  write_one(
      "INSERT OR REPLACE INTO workflow_definitions (id, user_id, project_id, name, description, workflow_json, "
      "version, created_device_id, created_module_id, created_at, updated_at, sync_state, deleted) "
      "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "COALESCE((SELECT created_at FROM workflow_definitions WHERE id = ?1), ?9), ?9, "
      "COALESCE((SELECT sync_state FROM workflow_definitions WHERE id = ?1), 'local'), "
      "COALESCE((SELECT deleted FROM workflow_definitions WHERE id = ?1), 0))",
      {id, optional_text(in.project_id), in.name, optional_text(in.description), graph_text, in.version, device,
       module, now});
  return id;
}

std::vector<Json> SharedStore::list_workflow_definitions() const {
  // COALESCE makes a null flag count as not deleted.
  return connect().query(
      "SELECT id, name, version, project_id, created_at, updated_at, deleted FROM workflow_definitions "
      "WHERE COALESCE(deleted, 0) = 0 ORDER BY updated_at DESC, rowid DESC");
}

std::string SharedStore::create_workflow_execution(const WorkflowExecutionInput& in) const {
  std::string id = uuid4();
  std::string graph_text = to_column_text(in.graph);
  // Only a JSON object is stored as the result; an array, a number or a plain text is dropped and
  // the column stays null.
  Json result = in.result_json && in.result_json->is_object() ? Json(to_column_text(*in.result_json)) : Json();
  std::string device = get_or_create_device_id();
  std::string module = current_module_id("ovix_weavro");
  std::string now = utc_timestamp_text();
  db::Connection conn = connect();
  db::Transaction tx(conn);
  // The execution records the version its definition has now, so later edits do not change it. A
  // definition at version 3 gives 3; an unknown definition or a null version gives 1.
  Json row = conn.query_one("SELECT version FROM workflow_definitions WHERE id = ?", {in.workflow_definition_id});
  std::int64_t version = 1;
  if (row.is_object() && !row["version"].is_null()) version = to_whole_number(row["version"]);
  // The state column starts as 'draft' whatever the caller passes; the caller's own value goes
  // into status.
  conn.execute(
      "INSERT INTO workflow_executions (id, user_id, name, graph_json, state, created_at, updated_at, "
      "workflow_definition_id, workflow_definition_version, device_id, module_id, status, result_json, error) "
      "VALUES (?, 'local', ?, ?, 'draft', ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, in.name, graph_text, now, now, in.workflow_definition_id, version, device, module, in.status, result,
       optional_text(in.error)});
  tx.commit();
  return id;
}

std::vector<Json> SharedStore::list_workflow_executions(std::optional<std::string> definition_id) const {
  constexpr const char* columns =
      "SELECT id, workflow_definition_id, status, created_at, updated_at, result_json, error FROM workflow_executions ";
  // An empty id is treated like no id and lists the executions of all definitions.
  if (definition_id && !definition_id->empty()) {
    return connect().query(std::string(columns) +
                               "WHERE workflow_definition_id = ? ORDER BY updated_at DESC, rowid DESC",
                           {*definition_id});
  }
  return connect().query(std::string(columns) + "ORDER BY updated_at DESC, rowid DESC");
}

// Keeps one store at a time. After a call for folder A, a call without a folder returns A's store;
// a call for folder B builds a new store and puts it in the slot, so later calls without a folder
// get B. Holders of the earlier store keep it alive through their own pointer.
std::shared_ptr<SharedStore> get_shared_store(const std::optional<fs::path>& config_dir) {
  static std::shared_ptr<SharedStore> slot;
  bool given = config_dir && !config_dir->empty();
  if (slot && (!given || same_path(path_text(*config_dir), path_text(slot->config_dir()))))
    return slot;
  fs::path dir = given ? *config_dir : default_config_dir();
  auto store = std::make_shared<SharedStore>(dir);
  // Assigned only after construction succeeds, so a failed attempt leaves the previous store in
  // place.
  slot = store;
  return store;
}

}  // namespace ovix::store
