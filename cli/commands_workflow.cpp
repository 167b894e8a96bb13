/*
 * Registers the workflow commands, which list, save and run definitions and list executions.
 * Handlers parse their arguments before opening the SDK, then work through its store; a run also
 * hands the sync object to run_workflow. The graph for a run comes from the command line or from
 * the stored row, and reaches run_workflow as parsed JSON either way.
 */
#include "cli/sdk_session.h"
#include "core/sqlite.h"
#include "weavro/workflow_actions.h"

namespace ovix::cli {
namespace {

std::int64_t version_option(const Args& args) {
  auto text = args.option("version");
  // Saving over an existing id without --version therefore passes 1, not the stored number.
  if (!text) return 1;
  try {
    return to_whole_number(Json(*text));
  } catch (const std::invalid_argument&) {
    throw UsageError("--version needs a whole number, got '" + *text + "'");
  }
}

Json stored_graph(const store::SharedStore& store, const std::string& definition_id) {
  Json row = store.connect().query_one("SELECT workflow_json FROM workflow_definitions WHERE id = ?", {definition_id});
  // A null row means that the query matched nothing.
  if (row.is_null()) throw std::runtime_error("no workflow definition with id " + definition_id);
  // A NULL column becomes an empty string in text_form, and parse_json throws on that, so a row
  // without a graph fails here instead of running as an empty one.
  return parse_json(text_form(row["workflow_json"]));
}

Json save(Context& context) {
  Args args = parse_args(context.argv, {"id", "name", "project-id", "description", "version"}, 1, 1);
  // The graph and the version are both checked before the SDK is opened, so a bad value fails
  // without touching the store.
  Json graph = parse_json_argument(args.positional(0), "GRAPH_JSON");
  std::int64_t version = version_option(args);
  auto sdk = open_sdk(context);
  std::string id = sdk.store->upsert_workflow_definition({.definition_id = args.option("id"),
                                                          .name = args.option("name").value_or("workflow"),
                                                          .workflow_json = graph,
                                                          .project_id = args.option("project-id"),
                                                          .description = args.option("description"),
                                                          .version = version});
  // The id comes from the store's return value, because the --id option may be absent.
  return Json{{"id", id}};
}

Json run_verb(Context& context) {
  Args args = parse_args(context.argv, {}, 1, 2);
  const std::string& definition_id = args.positional(0);
  auto sdk = open_sdk(context);
  // A graph given on the command line replaces the stored one for this run. stored_graph is then
  // not called, so its check that the definition exists is skipped too.
  Json graph = args.positionals.size() > 1 ? weavro::parse_editor_text(args.positional(1))
                                           : stored_graph(*sdk.store, definition_id);
  weavro::RunResult result = weavro::run_workflow(*sdk.store, *sdk.sync, definition_id, graph);
  // Starting from an explicit array makes an empty log come out as [] and not null.
  Json log = Json::array();
  for (const auto& line : result.log) log.push_back(line);
  return Json{{"execution_id", result.execution_id}, {"row_id", result.row_id}, {"log", log}};
}

}  // namespace

void register_workflow_commands(Registry& registry) {
  registry.push_back({"workflow", "list", "ovix [--config DIR] workflow list",
                      "list the workflow definitions, most recently updated first", [](Context& context) {
                        parse_args(context.argv, {}, 0, 0);
                        return to_list(open_sdk(context).store->list_workflow_definitions());
                      }});
  registry.push_back({"workflow", "save",
                      "ovix [--config DIR] workflow save [--id ID] [--name NAME] [--project-id P] "
                      "[--description D] [--version N] GRAPH_JSON",
                      "store a workflow definition (a new id unless --id is given)", save});
  registry.push_back({"workflow", "executions", "ovix [--config DIR] workflow executions [DEFINITION_ID]",
                      "list workflow executions, of one definition or all", [](Context& context) {
                        Args args = parse_args(context.argv, {}, 0, 1);
                        // Stays empty when no id is given, which asks the store for the executions
                        // of all definitions.
                        std::optional<std::string> id;
                        if (!args.positionals.empty()) id = args.positionals[0];
                        return to_list(open_sdk(context).store->list_workflow_executions(id));
                      }});
  registry.push_back({"workflow", "run", "ovix [--config DIR] workflow run DEFINITION_ID [GRAPH_JSON]",
                      "record a run of a definition and journal its event, as the studio's Run does", run_verb});
}

}  // namespace ovix::cli
