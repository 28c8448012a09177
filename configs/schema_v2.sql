-- v2: perf_traces gets its current columns. The first layout named the rewrite stage llm_start_at /
-- llm_end_at and had no route or prompt columns; the stage times move to organize_start_at /
-- organize_end_at. press_type keeps the values of that time; v3 and v5 widen them.
-- Runs inside the migration's transaction, so it holds no transaction statements of its own.

DROP TABLE IF EXISTS perf_traces_v2_rebuild;

CREATE TABLE perf_traces_v2_rebuild (
  id                INTEGER PRIMARY KEY AUTOINCREMENT,
  trace_id          TEXT,
  task_id           TEXT,
  press_type        TEXT CHECK (press_type IN ('short', 'long')),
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

INSERT INTO perf_traces_v2_rebuild (
  id, trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, asr_end_at,
  organize_start_at, organize_end_at, inject_start_at, inject_end_at, result, error_code,
  asr_provider, llm_provider, created_at)
SELECT
  id, trace_id, task_id, press_type, record_start_at, record_end_at, asr_start_at, asr_end_at,
  llm_start_at, llm_end_at, inject_start_at, inject_end_at, result, error_code,
  asr_provider, llm_provider, created_at
FROM perf_traces;

DROP TABLE perf_traces;
ALTER TABLE perf_traces_v2_rebuild RENAME TO perf_traces;

CREATE INDEX IF NOT EXISTS idx_perf_traces_trace_id ON perf_traces (trace_id);
