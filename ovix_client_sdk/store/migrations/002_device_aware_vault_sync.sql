-- Device-aware vault sync: knowledge vaults and their pages, where each project folder lives on
-- each device, and each device's sync position.

CREATE TABLE IF NOT EXISTS vaults (
  id                TEXT PRIMARY KEY,
  user_id           TEXT NOT NULL DEFAULT 'local',
  vault_type        TEXT,
  project_id        TEXT,
  name              TEXT,
  root_path         TEXT,
  created_device_id TEXT,
  created_module_id TEXT,
  created_at        TEXT,
  updated_at        TEXT,
  sync_state        TEXT DEFAULT 'local',
  archived          INTEGER DEFAULT 0,
  deleted           INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_vaults_root_path ON vaults (root_path);

CREATE TABLE IF NOT EXISTS vault_pages (
  id                      TEXT PRIMARY KEY,
  vault_id                TEXT,
  address                 TEXT,
  page_type               TEXT,
  title                   TEXT,
  rel_path                TEXT,
  content                 TEXT,
  frontmatter_json        TEXT,
  summary                 TEXT,
  word_count              INTEGER DEFAULT 0,
  created_device_id       TEXT,
  created_module_id       TEXT,
  created_conversation_id TEXT,
  created_at              TEXT,
  updated_device_id       TEXT,
  updated_module_id       TEXT,
  updated_at              TEXT,
  version                 INTEGER DEFAULT 1,
  sync_state              TEXT DEFAULT 'local',
  deleted                 INTEGER DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_vault_pages_vault_rel_path ON vault_pages (vault_id, rel_path);

CREATE TABLE IF NOT EXISTS project_device_paths (
  project_id TEXT NOT NULL,
  device_id  TEXT NOT NULL,
  root_path  TEXT,
  updated_at TEXT,
  PRIMARY KEY (project_id, device_id)
);

CREATE TABLE IF NOT EXISTS device_sync_state (
  device_id          TEXT PRIMARY KEY,
  last_pull_event_id INTEGER,
  last_push_at       TEXT,
  last_pull_at       TEXT,
  updated_at         TEXT
);
