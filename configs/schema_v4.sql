-- v4: dictionary entries can be switched off. Rows that existed before stay enabled.
-- Runs inside the migration's transaction; no transaction statements here.

ALTER TABLE dictionary_entries ADD COLUMN enabled INTEGER DEFAULT 1;
