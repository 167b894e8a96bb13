/*
 * Turns the studio's editing steps into store rows, journal events and display text. The functions
 * keep no state between calls: a definition id travels as text, cut out of a list row, and then
 * keys the load, save and run. Writes go through the shared store, while a reload opens its own
 * connection from a path. A run takes its graph from the caller and does not compare it with the
 * saved one.
 */
#include "weavro/workflow_actions.h"

#include "core/sqlite.h"
#include "core/text.h"
#include "core/time_text.h"

namespace ovix::weavro {
namespace {

// A value as the list and the log show it: null reads "None".
std::string shown(const Json& value) { return value.is_null() ? std::string("None") : text_form(value); }

}  // namespace

// The id has to stay in front of the first bar, because definition_id_from_row() cuts there.
std::string definition_row_text(const Json& row) {
  return shown(row.value("id", Json())) + " | " + shown(row.value("name", Json())) + " | v" +
         shown(row.value("version", Json()));
}

std::string definition_id_from_row(std::string_view row_text) {
  // "7f | demo | v1" gives "7f", and bars inside the name do no harm. With no bar, find() returns
  // npos and the whole trimmed text comes back.
  return trim(row_text.substr(0, row_text.find('|')));
}

std::string create_definition(const store::SharedStore& store) {
  Json graph{{"nodes", Json::array({Json{{"id", "start"}, {"type", "trigger"}}})}, {"edges", Json::array()}};
  return store.upsert_workflow_definition({.definition_id = std::nullopt,
                                           .name = "unnamed_flow",
                                           .workflow_json = graph,
                                           .project_id = std::nullopt,
                                           .description = std::nullopt,
                                           .version = 1});
}

Json parse_editor_text(std::string_view text) { return parse_json(trim(text)); }

void save_definition(const store::SharedStore& store, const std::string& definition_id, const Json& graph) {
  // The returned id is dropped, since the caller already holds it.
  store.upsert_workflow_definition({.definition_id = definition_id,
                                    .name = "workflow",
                                    .workflow_json = graph,
                                    .project_id = std::nullopt,
                                    .description = std::nullopt,
                                    .version = 1});
}

std::optional<std::string> load_definition_text(const fs::path& db_path, const std::string& definition_id) {
  db::Connection conn(db_path, db::OpenOptions{});
  Json row = conn.query_one("SELECT workflow_json FROM workflow_definitions WHERE id = ?", {definition_id});
  // A missing row ends here as nullopt, so a throw from the parse below means a row was found.
  if (row.is_null()) return std::nullopt;
  return to_file_text(parse_json(text_form(row["workflow_json"])));
}

RunResult run_workflow(const store::SharedStore& store, const sync::SyncClient& sync,
                       const std::string& definition_id, const Json& graph) {
  RunResult result;
  // The execution is stored first because its id names the journal event and the queued line.
  result.execution_id = store.create_workflow_execution({.workflow_definition_id = definition_id,
                                                         .name = "workflow_execution",
                                                         .graph = graph,
                                                         .status = "running",
                                                         .result_json = Json{{"started_at", utc_timestamp_text()}},
                                                         .error = std::nullopt});
  Json payload{{"workflow_definition_id", definition_id}, {"status", "running"}, {"graph", graph}};
  result.row_id = sync.add_event("create", "workflow_execution", result.execution_id, payload);
  result.log.push_back("[" + utc_timestamp_text() + "] execution queued: " + result.execution_id);
  auto executions = store.list_workflow_executions(definition_id);
  // With 3 executions the log ends up with 4 lines, with 14 it stops at 11.
  for (std::size_t i = 0; i < executions.size() && i < 10; ++i) {
    const Json& row = executions[i];
    result.log.push_back("- " + shown(row["id"]) + " | " + shown(row["status"]) + " | err=" + shown(row["error"]));
  }
  return result;
}

}  // namespace ovix::weavro
