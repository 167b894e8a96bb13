// Application of remote events: version test, upsert or soft delete of the entity tables, the
// journal record of each applied event, and conflict records.
#include "core/ids.h"
#include "core/text.h"
#include "core/time_text.h"
#include "ovix_client_sdk/sync/sync_engine.h"

namespace ovix::sync {
namespace {

enum class Entity { WorkflowDefinition, Vault, VaultPage, Artifact, Other };

// Accepts the same singular and plural names as SharedStore::get_entity_version. A type added here
// must be added there too, or its local version reads as 0 and the version test stops holding back
// old events.
Entity entity_of(std::string_view type) {
  if (type == "workflow_definition" || type == "workflow_definitions") return Entity::WorkflowDefinition;
  if (type == "vault" || type == "vaults") return Entity::Vault;
  if (type == "vault_page" || type == "vault_pages") return Entity::VaultPage;
  if (type == "artifact" || type == "artifacts") return Entity::Artifact;
  return Entity::Other;
}

// Yields fixed table names, which _apply_delete splices into its SQL, since a table name cannot be
// a bound parameter. Null means there is no table to touch.
const char* table_of(Entity entity) {
  switch (entity) {
    case Entity::WorkflowDefinition: return "workflow_definitions";
    case Entity::Vault: return "vaults";
    case Entity::VaultPage: return "vault_pages";
    case Entity::Artifact: return "artifacts";
    default: return nullptr;
  }
}

// The payload's value when it is not false-like, else `fallback`.
Json value_or(const Json& payload, std::string_view key, Json fallback) {
  const Json* v = member(payload, key);
  return is_false_like(v) ? std::move(fallback) : *v;
}

// The payload's value as it stands, null when absent.
Json unchanged(const Json& payload, std::string_view key) {
  const Json* v = member(payload, key);
  return v ? *v : Json();
}

// Unlike value_or, this turns a value that is not a string into text, for columns and for word
// counting that need text.
std::string text_or(const Json& payload, std::string_view key, std::string fallback) {
  const Json* v = member(payload, key);
  return is_false_like(v) ? std::move(fallback) : text_form(*v);
}

// Text that does not parse becomes an empty object instead of an error. Text that parses to
// something else, such as a list, is returned as it is, so callers must still check the type.
Json parse_or_empty(const std::string& text) {
  auto parsed = try_parse_json(text);
  return parsed ? *parsed : Json::object();
}

// Takes the payload either as an object or as JSON text, the form that push sends. The text
// {"name":"A"} becomes an object, broken text becomes {}, and a list stays a list, which
// _apply_remote_event rejects for upserts of known types.
Json event_payload(const Json& ev) {
  const Json* p = first_truthy(ev, {"payload_json", "payload"});
  if (p == nullptr) return Json::object();
  if (p->is_object()) return *p;
  return parse_or_empty(text_form(*p));
}

// A graph that arrives as a string is parsed first, so that to_column_text writes the graph itself
// and not a quoted string holding JSON.
Json workflow_graph(const Json& payload) {
  const Json* g = first_truthy(payload, {"workflow_json", "workflow"});
  if (g == nullptr) return Json::object();
  if (g->is_string()) return parse_or_empty(g->get<std::string>());
  return *g;
}

}  // namespace

// Returns true when the event was applied or is already in the journal, false when it lost the
// version test, and throws on malformed input. The entity write and the journal record are
// separate transactions, with the journal last: if the work stops in between, the event is still
// unknown, and a later delivery can apply it again at the same version.
bool SyncEngine::_apply_remote_event(const Json& ev) const {
  if (!ev.is_object()) throw std::invalid_argument("remote event is not an object");
  auto field = [&](std::initializer_list<std::string_view> keys) {
    const Json* v = first_truthy(ev, keys);
    return v ? text_form(*v) : std::string();
  };
  std::string event_id = trim(field({"event_id"}));
  // Any queue row with this id counts as known, including an event this device created itself and
  // now gets back from the server. Events without an id skip this test and are applied on each
  // delivery.
  if (!event_id.empty() && store_->get_sync_event_by_event_id(event_id)) return true;

  std::string entity_type = trim(field({"entity_type"}));
  std::string entity_id = trim(field({"entity_id"}));
  std::string operation = trim(field({"event_type", "operation"}));
  // Any operation other than "delete" and "tombstone" is applied as an upsert, so this default
  // mainly gives the journal row a name.
  if (first_truthy(ev, {"event_type", "operation"}) == nullptr) operation = "upsert";
  const Json* version_value = first_truthy(ev, {"entity_version", "version"});
  // An event without a version counts as version 1, so it conflicts with a local row at version 2
  // or above.
  std::int64_t remote_version = version_value ? to_whole_number(*version_value) : 1;
  Json payload = event_payload(ev);
  std::string source = field({"source_device_id"});
  std::optional<std::string> parent;
  if (std::string p = field({"parent_event_id"}); !p.empty()) parent = p;

  const bool is_delete = operation == "delete" || operation == "tombstone";
  // Tested before the versions are compared, so a malformed payload throws instead of being stored
  // as a conflict. Deletes are exempt because they ignore the payload, and unknown types because
  // no entity table is written from it.
  if (!is_delete && entity_of(entity_type) != Entity::Other && !payload.is_object())
    throw std::invalid_argument("remote payload is not an object");

  std::int64_t local_version = store_->get_entity_version(entity_type, entity_id);
  // Only a strictly older event is refused. With local version 3, a remote 2 becomes a conflict,
  // while 3 and 5 both overwrite the local row: on a tie the remote side wins.
  if (remote_version < local_version) {
    _create_conflict(entity_type, entity_id, local_version, remote_version, payload);
    return false;
  }
  if (is_delete) _apply_delete(entity_type, entity_id, payload);
  else _apply_upsert(entity_type, entity_id, payload, remote_version);

  // An unknown entity type changes no entity table but is still journaled, so its next delivery
  // ends at the duplicate test. An empty source makes enqueue_sync_event record this device as the
  // source.
  if (!event_id.empty()) {
    store_->enqueue_sync_event({.user_id = user_id_,
                                .event_id = event_id,
                                .event_type = operation,
                                .entity_type = entity_type,
                                .entity_id = entity_id,
                                .payload = payload,
                                .entity_version = remote_version,
                                .source_device_id = source,
                                .parent_event_id = parent});
    // Needed as a second step because enqueue_sync_event inserts every row with applied = 0.
    store_->mark_sync_event_applied(event_id);
  }
  return true;
}

// Writes the whole entity in one transaction. INSERT OR REPLACE removes the old row before adding
// the new one, so unlisted columns fall back to their defaults and created_at has to be carried
// over by the subquery. Writing deleted = 0 brings a soft-deleted row back.
void SyncEngine::_apply_upsert(std::string_view entity_type, std::string_view entity_id, const Json& payload,
                               std::int64_t version) const {
  Entity entity = entity_of(entity_type);
  if (entity == Entity::Other) return;
  if (!payload.is_object()) throw std::invalid_argument("remote payload is not an object");
  const std::string id(entity_id);
  const std::string now = utc_timestamp_text();
  db::Connection conn = store_->connect();
  // Declared after the connection, so it is destroyed before it. If a statement throws, commit is
  // never reached and the old row stays.
  db::Transaction tx(conn);
  switch (entity) {
    case Entity::WorkflowDefinition:
      // Numbered parameters let one value fill several places: ?1 is both the new id and the key
      // of the created_at lookup, and ?9 is updated_at as well as created_at for a new row. Adding
      // a value in the middle shifts all later numbers.
      conn.execute(
          "INSERT OR REPLACE INTO workflow_definitions (id, user_id, project_id, name, description, workflow_json, "
          "version, created_device_id, created_module_id, created_at, updated_at, sync_state, deleted) "
          "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
          "COALESCE((SELECT created_at FROM workflow_definitions WHERE id = ?1), ?9), ?9, 'synced', 0)",
          {id, unchanged(payload, "project_id"), text_or(payload, "name", "workflow"),
           unchanged(payload, "description"), to_column_text(workflow_graph(payload)), version,
           value_or(payload, "created_device_id", device_id_), value_or(payload, "created_module_id", "sync"), now});
      break;
    case Entity::Vault:
      // No version is stored, which matches get_entity_version counting an existing vault as 1.
      // Since archived is written as 0, an upsert also takes a vault out of the archive.
      conn.execute(
          "INSERT OR REPLACE INTO vaults (id, user_id, vault_type, project_id, name, root_path, created_device_id, "
          "created_module_id, created_at, updated_at, sync_state, archived, deleted) "
          "VALUES (?1, 'local', ?2, ?3, ?4, ?5, ?6, ?7, "
          "COALESCE((SELECT created_at FROM vaults WHERE id = ?1), ?8), ?8, 'synced', 0, 0)",
          {id, value_or(payload, "vault_type", "global"), unchanged(payload, "project_id"),
           value_or(payload, "name", "OVIX Vault"), value_or(payload, "root_path", ""),
           value_or(payload, "created_device_id", device_id_), value_or(payload, "created_module_id", "sync"), now});
      break;
    case Entity::VaultPage: {
      std::string content = text_or(payload, "content", "");
      // The fallbacks chain: rel_path falls back to the id, and address to rel_path. Page "p1"
      // with neither gets "p1" for both; with only rel_path "notes/a.md", its address is
      // "notes/a.md" too.
      Json rel_path = value_or(payload, "rel_path", id);
      // word_count is computed from the content being stored, not taken from the payload, so the
      // two agree. The order of the values must follow ?1 to ?15, where ?12 serves both
      // timestamps.
      conn.execute(
          "INSERT OR REPLACE INTO vault_pages (id, vault_id, address, page_type, title, rel_path, content, "
          "frontmatter_json, summary, word_count, created_device_id, created_module_id, created_conversation_id, "
          "created_at, updated_device_id, updated_module_id, updated_at, version, sync_state, deleted) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, ?8, ?9, ?10, ?11, NULL, "
          "COALESCE((SELECT created_at FROM vault_pages WHERE id = ?1), ?12), ?13, ?14, ?12, ?15, 'synced', 0)",
          {id, unchanged(payload, "vault_id"), value_or(payload, "address", rel_path),
           value_or(payload, "page_type", "concept"), value_or(payload, "title", id), rel_path, content,
           unchanged(payload, "summary"), static_cast<std::int64_t>(count_words(content)),
           value_or(payload, "created_device_id", device_id_), value_or(payload, "created_module_id", "sync"), now,
           value_or(payload, "updated_device_id", device_id_), value_or(payload, "updated_module_id", "sync"),
           version});
      break;
    }
    case Entity::Artifact:
      // Artifacts are updated, not inserted: an id this store does not hold matches no row, and
      // the columns not named here keep their values.
      conn.execute("UPDATE artifacts SET body = ?, updated_at = ?, version = ? WHERE id = ?",
                   {text_or(payload, "body", ""), now, version, id});
      break;
    case Entity::Other: break;
  }
  tx.commit();
}

// Soft delete: the row and its version remain. If the deleted row is at version 3, a late upsert
// of version 2 still ends as a conflict instead of bringing the entity back.
void SyncEngine::_apply_delete(std::string_view entity_type, std::string_view entity_id, const Json&) const {
  const char* table = table_of(entity_of(entity_type));
  if (table == nullptr) return;
  db::Connection conn = store_->connect();
  db::Transaction tx(conn);
  conn.execute(std::string("UPDATE ") + table + " SET deleted = 1, updated_at = ? WHERE id = ?",
               {utc_timestamp_text(), entity_id});
  tx.commit();
}

// Leaves the entity row alone and keeps the refused payload with both version numbers, so the
// remote change is not lost. Each call adds a new open record under a fresh id.
void SyncEngine::_create_conflict(std::string_view entity_type, std::string_view entity_id, std::int64_t local_version,
                                  std::int64_t remote_version, const Json& remote_payload) const {
  std::string payload_text = to_column_text(remote_payload);
  db::Connection conn = store_->connect();
  db::Transaction tx(conn);
  conn.execute(
      "INSERT INTO sync_conflicts (id, user_id, entity_type, entity_id, local_version, remote_version, "
      "local_payload_json, remote_payload_json, conflict_type, status, created_at) "
      "VALUES (?, ?, ?, ?, ?, ?, NULL, ?, 'modify_modify', 'open', ?)",
      {uuid4(), user_id_, entity_type, entity_id, local_version, remote_version, payload_text,
       utc_timestamp_text()});
  tx.commit();
}

}  // namespace ovix::sync
