-- v3: press_type also allows 'help_me_do' in history_records and perf_traces.
-- SQLite cannot change a CHECK constraint in place, so both tables are rebuilt: create the new
-- declaration, copy every row with its id, drop the old table, rename, recreate the indexes.
-- Runs inside the migration's transaction with foreign keys switched off; no transaction statements here.

DROP TABLE IF EXISTS history_records_v3_rebuild;

CREATE TABLE history_records_v3_rebuild (
  id                  INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id            TEXT,
  task_id             TEXT,
  press_type          TEXT CHECK (press_type IN ('short', 'long', 'help_me_do')),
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

INSERT INTO history_records_v3_rebuild (
  id, trace_id, task_id, press_type, raw_asr, final_text, domain, scene, style, prompt_version,
  app_name, app_executable, window_title, focus_snapshot_json, duration_ms, output_chars, status,
  error_code, created_at)
SELECT
  id, trace_id, task_id, press_type, raw_asr, final_text, domain, scene, style, prompt_version,
  app_name, app_executable, window_title, focus_snapshot_json, duration_ms, output_chars, status,
  error_code, created_at
FROM history_records;

DROP TABLE history_records;
ALTER TABLE history_records_v3_rebuild RENAME TO history_records;

CREATE INDEX IF NOT EXISTS idx_history_records_trace_id ON history_records (trace_id);
CREATE INDEX IF NOT EXISTS idx_history_records_created_at ON history_records (created_at);
-- The expired-text clean-up after every task reads only the rows that still hold text, oldest first,
-- so its cost follows those rows and not the size of the table. The clean-up's condition repeats this
-- WHERE clause word for word, which is how the index is found for it.
CREATE INDEX IF NOT EXISTS idx_history_records_text_created_at ON history_records (datetime(created_at))
  WHERE raw_asr IS NOT NULL OR final_text IS NOT NULL OR window_title IS NOT NULL OR focus_snapshot_json IS NOT NULL;

DROP TABLE IF EXISTS perf_traces_v3_rebuild;

CREATE TABLE perf_traces_v3_rebuild (
  id                INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id          TEXT,
  task_id           TEXT,
  press_type        TEXT CHECK (press_type IN ('short', 'long', 'help_me_do')),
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

INSERT INTO perf_traces_v3_rebuild (
  id, trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, asr_end_at,
  organize_start_at, organize_end_at, inject_start_at, inject_end_at, result, error_code,
  asr_provider, llm_provider, route_domain, route_scene, prompt_version, created_at)
SELECT
  id, trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, asr_end_at,
  organize_start_at, organize_end_at, inject_start_at, inject_end_at, result, error_code,
  asr_provider, llm_provider, route_domain, route_scene, prompt_version, created_at
FROM perf_traces;

DROP TABLE perf_traces;
ALTER TABLE perf_traces_v3_rebuild RENAME TO perf_traces;

CREATE INDEX IF NOT EXISTS idx_perf_traces_trace_id ON perf_traces (trace_id);
