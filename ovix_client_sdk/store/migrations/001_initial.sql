-- Shared database, first version: the runner's record, projects, conversations, workflows, the
-- sync journal and the tables of tools and modules. Every statement is safe to run again, so two
-- processes bootstrapping one new file cannot fail on each other's tables.
--
-- schema_migrations comes last: the runner treats a file without it as new, so a runner that finds
-- it can rely on every other table of this file being there already.

CREATE TABLE IF NOT EXISTS projects (
  id         TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL DEFAULT 'local',
  name       TEXT,
  root_path  TEXT,
  created_at TEXT,
  updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_projects_updated_at ON projects (updated_at);

CREATE TABLE IF NOT EXISTS conversations (
  id         TEXT PRIMARY KEY,
  user_id    TEXT NOT NULL DEFAULT 'local',
  project_id TEXT,
  title      TEXT,
  created_at TEXT,
  updated_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_conversations_created_at ON conversations (created_at);

CREATE TABLE IF NOT EXISTS messages (
  id              TEXT PRIMARY KEY,
  conversation_id TEXT,
  role            TEXT,
  content         TEXT,
  created_at      TEXT,
  version         INTEGER DEFAULT 1,
  deleted         INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages (conversation_id, created_at);

CREATE TABLE IF NOT EXISTS workflow_definitions (
  id                TEXT PRIMARY KEY,
  user_id           TEXT NOT NULL DEFAULT 'local',
  project_id        TEXT,
  name              TEXT,
  description       TEXT,
  workflow_json     TEXT,
  version           INTEGER DEFAULT 1,
  created_device_id TEXT,
  created_module_id TEXT,
  created_at        TEXT,
  updated_at        TEXT,
  sync_state        TEXT DEFAULT 'local',
  deleted           INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_workflow_definitions_updated_at ON workflow_definitions (updated_at);

CREATE TABLE IF NOT EXISTS workflow_executions (
  id                          TEXT PRIMARY KEY,
  user_id                     TEXT NOT NULL DEFAULT 'local',
  name                        TEXT,
  graph_json                  TEXT,
  state                       TEXT DEFAULT 'draft',
  created_at                  TEXT,
  updated_at                  TEXT,
  workflow_definition_id      TEXT,
  workflow_definition_version INTEGER,
  device_id                   TEXT,
  module_id                   TEXT,
  status                      TEXT,
  result_json                 TEXT,
  error                       TEXT
);
CREATE INDEX IF NOT EXISTS idx_workflow_executions_updated_at ON workflow_executions (updated_at);
CREATE INDEX IF NOT EXISTS idx_workflow_executions_definition
  ON workflow_executions (workflow_definition_id, updated_at);

CREATE TABLE IF NOT EXISTS sync_events (
  id               INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id          TEXT NOT NULL DEFAULT 'local',
  event_type       TEXT,
  entity_type      TEXT,
  entity_id        TEXT,
  payload_json     TEXT NOT NULL DEFAULT '{}',
  created_at       TEXT,
  pushed           INTEGER NOT NULL DEFAULT 0,
  event_id         TEXT UNIQUE,
  source_device_id TEXT,
  parent_event_id  TEXT,
  retry_count      INTEGER DEFAULT 0,
  last_error       TEXT,
  applied          INTEGER DEFAULT 0,
  applied_at       TEXT,
  entity_version   INTEGER DEFAULT 1
);
CREATE INDEX IF NOT EXISTS idx_sync_events_pending ON sync_events (pushed, user_id, id);

CREATE TABLE IF NOT EXISTS sync_conflicts (
  id                  TEXT PRIMARY KEY,
  user_id             TEXT,
  entity_type         TEXT,
  entity_id           TEXT,
  local_version       INTEGER,
  remote_version      INTEGER,
  local_payload_json  TEXT,
  remote_payload_json TEXT,
  conflict_type       TEXT,
  status              TEXT,
  created_at          TEXT
);

CREATE TABLE IF NOT EXISTS artifacts (
  id         TEXT PRIMARY KEY,
  user_id    TEXT DEFAULT 'local',
  project_id TEXT,
  name       TEXT,
  kind       TEXT,
  body       TEXT,
  version    INTEGER,
  created_at TEXT,
  updated_at TEXT,
  deleted    INTEGER DEFAULT 0
);

CREATE TABLE IF NOT EXISTS tool_results (
  id                  TEXT PRIMARY KEY,
  user_id             TEXT,
  conversation_id     TEXT,
  project_id          TEXT,
  tool_name           TEXT,
  parameters_json     TEXT,
  result_json         TEXT,
  success             INTEGER,
  requested_device_id TEXT,
  executed_device_id  TEXT,
  requested_module_id TEXT,
  executed_module_id  TEXT,
  approval_id         TEXT,
  started_at          TEXT,
  completed_at        TEXT,
  sync_state          TEXT DEFAULT 'local'
);

CREATE TABLE IF NOT EXISTS module_registry_entries (
  module_id  TEXT PRIMARY KEY,
  json       TEXT,
  updated_at TEXT
);

CREATE TABLE IF NOT EXISTS tombstones (
  id          TEXT PRIMARY KEY,
  entity_type TEXT,
  entity_id   TEXT,
  device_id   TEXT,
  deleted_at  TEXT
);

CREATE TABLE IF NOT EXISTS audit_log (
  id         INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id    TEXT,
  action     TEXT,
  detail     TEXT,
  created_at TEXT
);

CREATE TABLE IF NOT EXISTS schema_migrations (
  version    TEXT PRIMARY KEY,
  applied_at TEXT
);
