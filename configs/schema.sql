-- Base schema of app.db. It runs at every start, on new and on existing databases alike, before the
-- migrations: every statement only creates what is missing, and none may refer to a column that a
-- migration adds (perf_traces.organize_*, route_*, prompt_version; dictionary_entries.enabled, source).
-- On a new database it creates the current layout, so the migrations only record their versions.
-- No foreign keys: rows of different tables are linked by trace and task identifiers only.

CREATE TABLE IF NOT EXISTS schema_versions (
  version    TEXT PRIMARY KEY NOT NULL,
  applied_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS settings (
  key        TEXT PRIMARY KEY NOT NULL,
  value_json TEXT,
  updated_at TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS history_records (
  id                  INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id            TEXT,
  task_id             TEXT,
  press_type          TEXT CHECK (press_type IN ('short', 'long', 'help_me_do', 'translation')),
  raw_asr             TEXT,
  final_text          TEXT,
  domain              TEXT,
  scene               TEXT,
  style               TEXT,
  prompt_version      TEXT,
  app_name            TEXT,
  app_executable      TEXT,
  window_title        TEXT,
  focus_snapshot_json TEXT,
  duration_ms         INTEGER,
  output_chars        INTEGER,
  status              TEXT,
  error_code          TEXT,
  created_at          TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS perf_traces (
  id                INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id          TEXT,
  task_id           TEXT,
  press_type        TEXT CHECK (press_type IN ('short', 'long', 'help_me_do', 'translation')),
  record_start_at   TEXT,
  record_end_at     TEXT,
  asr_start_at      TEXT,
  asr_end_at        TEXT,
  organize_start_at TEXT,
  organize_end_at   TEXT,
  inject_start_at   TEXT,
  inject_end_at     TEXT,
  result            TEXT,
  error_code        TEXT,
  asr_provider      TEXT,
  llm_provider      TEXT,
  route_domain      TEXT,
  route_scene       TEXT,
  prompt_version    TEXT,
  created_at        TEXT DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS error_logs (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id     TEXT,
  task_id      TEXT,
  error_code   TEXT,
  stage        TEXT,
  severity     TEXT,
  message      TEXT,
  details_json TEXT,
  created_at   TEXT DEFAULT (datetime('now'))
);

-- `enabled` and `source` come last: older databases receive them from migrations v4 and v6, which
-- append them, so new and migrated databases end up with the same column order.
CREATE TABLE IF NOT EXISTS dictionary_entries (
  id              INTEGER PRIMARY KEY AUTOINCREMENT,
  term            TEXT NOT NULL,
  aliases_json    TEXT DEFAULT '[]',
  type            TEXT DEFAULT 'general',
  layer_json      TEXT DEFAULT '[]',
  scope_json      TEXT DEFAULT '[]',
  priority        INTEGER DEFAULT 50,
  language        TEXT,
  case_sensitive  INTEGER DEFAULT 0,
  style_only      INTEGER DEFAULT 0,
  notes           TEXT,
  is_user_defined INTEGER DEFAULT 1,
  created_at      TEXT DEFAULT (datetime('now')),
  updated_at      TEXT DEFAULT (datetime('now')),
  enabled         INTEGER DEFAULT 1,
  source          TEXT DEFAULT 'manual'
);

CREATE INDEX IF NOT EXISTS idx_history_records_trace_id ON history_records (trace_id);
CREATE INDEX IF NOT EXISTS idx_history_records_created_at ON history_records (created_at);
-- The expired-text clean-up after every task reads only the rows that still hold text, oldest first,
-- so its cost follows those rows and not the size of the table. The clean-up's condition repeats this
-- WHERE clause word for word, which is how the index is found for it.
CREATE INDEX IF NOT EXISTS idx_history_records_text_created_at ON history_records (datetime(created_at))
  WHERE raw_asr IS NOT NULL OR final_text IS NOT NULL OR window_title IS NOT NULL OR focus_snapshot_json IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_perf_traces_trace_id ON perf_traces (trace_id);
CREATE INDEX IF NOT EXISTS idx_error_logs_trace_id ON error_logs (trace_id);
CREATE INDEX IF NOT EXISTS idx_dictionary_entries_term ON dictionary_entries (term);
