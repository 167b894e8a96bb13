// The studio's actions without widgets: what New, Select, Save and Run do to the shared store and
// the sync journal, and the texts they produce. The window (WeavroApp) and `ovix workflow run`
// both call these, so a run from the command line is exactly a run from the studio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text.h"
#include "ovix_client_sdk/store/shared_store.h"
#include "ovix_client_sdk/sync/sync_client.h"

namespace ovix::weavro {

// "<id> | <name> | v<version>" for a row of list_workflow_definitions().
std::string definition_row_text(const Json& row);
// The id back from a row text: the text before the first "|", trimmed.
std::string definition_id_from_row(std::string_view row_text);

// The editor's text after New.
inline constexpr const char* kEmptyGraphText = R"({"nodes":[],"edges":[]})";

// Stores a new definition "unnamed_flow" holding the start node; returns its id.
std::string create_definition(const store::SharedStore& store);

// Parses the editor's text (trimmed); throws Json::exception whose what() is shown to the user.
Json parse_editor_text(std::string_view text);

// Saves `graph` under `definition_id` with the name "workflow" and default fields.
void save_definition(const store::SharedStore& store, const std::string& definition_id, const Json& graph);

// The stored graph of a definition re-indented for the editor (two spaces, non-ASCII as is),
// read over a plain connection; nullopt when there is no such row. Throws when the stored text is
// not JSON.
std::optional<std::string> load_definition_text(const fs::path& db_path, const std::string& definition_id);

struct RunResult {
  std::string execution_id;
  std::int64_t row_id = 0;         // the queue row of the journalled event
  std::vector<std::string> log;    // lines for the log pane, without line breaks
};

// Records an execution of `definition_id` with `graph`, journals its "create" event and builds
// the log lines: the queued line, then up to 10 of the definition's latest executions.
RunResult run_workflow(const store::SharedStore& store, const sync::SyncClient& sync,
                       const std::string& definition_id, const Json& graph);

}  // namespace ovix::weavro
