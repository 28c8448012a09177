-- v6: dictionary entries record where they came from: "manual" for entries the user typed (every row
-- that existed before), "auto" for terms learned from the user's corrections.
-- Runs without a transaction: keep it to one statement.

ALTER TABLE dictionary_entries ADD COLUMN source TEXT DEFAULT 'manual';
