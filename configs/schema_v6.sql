-- v6: dictionary entries record where they came from: "manual" for entries the user typed (every row
-- that existed before), "auto" for terms learned from the user's corrections.
-- A statement that fails keeps what the ones before it did (the step's transaction is committed
-- without its version): keep it to one statement.

ALTER TABLE dictionary_entries ADD COLUMN source TEXT DEFAULT 'manual';
