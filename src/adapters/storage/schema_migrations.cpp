#include "adapters/storage/schema_migrations.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/log.hpp"

namespace talvoro::adapters::storage {
namespace {

using Result = std::expected<void, std::string>;

enum class ForeignKeys {
  Unchanged,
  OffBeforeReadingScript,  // switched off first, back on whatever happens afterwards
  OffAfterReadingScript,   // switched off once the script was read; back on unless switching off failed
};

struct MigrationStep {
  std::string_view version;
  std::string_view script_file;
  bool (*has_older_layout)(sqlite::Connection&);
  // Whether a failed step undoes what its script did; when not, that much is kept.
  bool undone_on_failure;
  ForeignKeys foreign_keys;
  // Begin, record and commit errors of step v2 carry no version; those of the later steps do.
  std::string_view transaction_error_prefix;
  std::string_view migrated_line;
  std::string_view fresh_line;
};

bool lacks_in_either_press_type_table(sqlite::Connection& conn, std::string_view value) {
  return check_constraint_lacks_value(conn, "history_records", value) ||
         check_constraint_lacks_value(conn, "perf_traces", value);
}

constexpr std::array<MigrationStep, 5> kSteps{{
    {"v2", "schema_v2.sql", [](sqlite::Connection& conn) { return column_exists(conn, "perf_traces", "llm_start_at"); },
     true, ForeignKeys::Unchanged, "", "[database] schema v2 迁移完成（旧库升级）",
     "[database] schema v2 标记完成（全新数据库）"},
    {"v3", "schema_v3.sql",
     [](sqlite::Connection& conn) { return lacks_in_either_press_type_table(conn, "help_me_do"); }, true,
     ForeignKeys::OffBeforeReadingScript, "v3 ", "[database] schema v3 迁移完成（旧库升级：press_type CHECK 扩展）",
     "[database] schema v3 标记完成（全新数据库）"},
    {"v4", "schema_v4.sql",
     [](sqlite::Connection& conn) { return !column_exists(conn, "dictionary_entries", "enabled"); }, true,
     ForeignKeys::Unchanged, "v4 ", "[database] schema v4 迁移完成（旧库升级：dictionary_entries.enabled）",
     "[database] schema v4 标记完成（全新数据库）"},
    {"v5", "schema_v5.sql",
     [](sqlite::Connection& conn) { return lacks_in_either_press_type_table(conn, "translation"); }, true,
     ForeignKeys::OffAfterReadingScript, "v5 ",
     "[database] schema v5 迁移完成（旧库升级：press_type CHECK 扩展 translation）",
     "[database] schema v5 标记完成（全新数据库）"},
    // v6 keeps what a script that fails part-way did before the failure, as a script run on its own would.
    {"v6", "schema_v6.sql",
     [](sqlite::Connection& conn) { return !column_exists(conn, "dictionary_entries", "source"); }, false,
     ForeignKeys::Unchanged, "v6 ", "[database] schema v6 迁移完成（旧库升级：dictionary_entries 加 source 列）",
     "[database] schema v6 标记完成（全新数据库）"},
}};

std::unexpected<std::string> failed(std::string_view prefix, std::string_view what, const std::string& error) {
  return std::unexpected(fmt::format("{}{}: {}", prefix, what, error));
}

Result record_version(sqlite::Connection& conn, const MigrationStep& step) {
  auto recorded = [&]() -> Result {
    auto stmt = conn.prepare("INSERT INTO schema_versions (version) VALUES (?1)");
    if (!stmt) {
      return std::unexpected(stmt.error());
    }
    if (auto bound = stmt->bind_text(1, step.version); !bound) {
      return bound;
    }
    return stmt->run();
  }();
  if (!recorded) {
    return failed(step.transaction_error_prefix, "写入版本号失败", recorded.error());
  }
  return {};
}

// What a step has to do to the database as it is: nothing once its version is recorded; else migrate
// when the probe finds the older layout, or only record the version. Ordered by how much is done.
enum class Action { Skip, Record, Migrate };

std::expected<Action, std::string> action_for(sqlite::Connection& conn, const MigrationStep& step) {
  auto applied = get_applied_versions(conn);
  if (!applied) {
    return std::unexpected(applied.error());
  }
  if (std::ranges::find(*applied, step.version) != applied->end()) {
    return Action::Skip;
  }
  return step.has_older_layout(conn) ? Action::Migrate : Action::Record;
}

// The step as one write transaction, taken before the versions are read again. Another process that
// opens the same database at the same time waits for the lock, then finds the version recorded and
// skips the step, where both would otherwise record it and one fail. `script` is the migration's text
// when the step was found to migrate before, none when it was found only to record its version.
std::expected<Action, std::string> run_step_exclusively(sqlite::Connection& conn, const MigrationStep& step,
                                                        const std::string* script) {
  auto transaction = sqlite::Transaction::begin_immediate(conn);
  if (!transaction) {
    return failed(step.transaction_error_prefix, "开启事务失败", transaction.error());
  }
  auto found = action_for(conn, step);
  if (!found) {
    return std::unexpected(found.error());
  }
  // Never more than found before: a script is only read for a step that migrates.
  const Action action = std::min(*found, script != nullptr ? Action::Migrate : Action::Record);
  if (action == Action::Skip) {
    return action;  // nothing written; the transaction ends with the object
  }
  // Ends a failed step: undone, or what its script did kept where the step keeps that.
  auto step_failed = [&](std::string error) -> std::expected<Action, std::string> {
    if (!step.undone_on_failure) {
      (void)transaction->commit();  // the step's own error is the one to report
    }
    return std::unexpected(std::move(error));
  };
  if (action == Action::Migrate) {
    if (auto ran = conn.execute_batch(*script); !ran) {
      return step_failed(failed(step.version, " 迁移执行失败", ran.error()).error());
    }
  }
  if (auto recorded = record_version(conn, step); !recorded) {
    return step_failed(recorded.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return failed(step.transaction_error_prefix, "提交事务失败", committed.error());
  }
  return action;
}

std::expected<std::string, std::string> read_script(const MigrationStep& step, const ConfigFileReader& read_config) {
  auto script = read_config(step.script_file);
  if (!script) {
    return std::unexpected(fmt::format("{} 迁移文件缺失: {}", step.version, script.error()));
  }
  return script;
}

Result switch_foreign_keys_off(sqlite::Connection& conn, const MigrationStep& step) {
  if (auto off = conn.execute_batch("PRAGMA foreign_keys = OFF;"); !off) {
    return failed(step.version, " 关闭外键约束失败", off.error());
  }
  return {};
}

void switch_foreign_keys_on(sqlite::Connection& conn) {
  // Its own failure changes nothing about the step's outcome.
  (void)conn.execute_batch("PRAGMA foreign_keys = ON;");
}

// A step found to migrate: its script read and run, with foreign keys switched off around it where the
// step wants that. The pragma does nothing inside a transaction, so it is switched before the step's
// transaction begins and back after it ended.
std::expected<Action, std::string> migrate(sqlite::Connection& conn, const MigrationStep& step,
                                           const ConfigFileReader& read_config) {
  switch (step.foreign_keys) {
    case ForeignKeys::OffBeforeReadingScript: {
      if (auto off = switch_foreign_keys_off(conn, step); !off) {
        return std::unexpected(off.error());
      }
      auto script = read_script(step, read_config);
      auto result = script ? run_step_exclusively(conn, step, &*script)
                           : std::expected<Action, std::string>(std::unexpected(script.error()));
      switch_foreign_keys_on(conn);
      return result;
    }
    case ForeignKeys::OffAfterReadingScript: {
      auto script = read_script(step, read_config);
      if (!script) {
        return std::unexpected(script.error());
      }
      if (auto off = switch_foreign_keys_off(conn, step); !off) {
        return std::unexpected(off.error());
      }
      auto result = run_step_exclusively(conn, step, &*script);
      switch_foreign_keys_on(conn);
      return result;
    }
    case ForeignKeys::Unchanged:
      break;
  }
  auto script = read_script(step, read_config);
  if (!script) {
    return std::unexpected(script.error());
  }
  return run_step_exclusively(conn, step, &*script);
}

}  // namespace

bool column_exists(sqlite::Connection& conn, std::string_view table, std::string_view column) {
  // The table-valued form of table_info takes the table name as a bound parameter.
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1)");
  if (!stmt || !stmt->bind_text(1, table)) {
    return false;
  }
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) {
      return false;
    }
    if (stmt->column_text(0) == column) {
      return true;
    }
  }
}

bool check_constraint_lacks_value(sqlite::Connection& conn, std::string_view table, std::string_view value) {
  auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind_text(1, table)) {
    return false;
  }
  auto row = stmt->step();
  if (!row || !*row) {
    return false;
  }
  const auto declaration = stmt->column_text(0);
  return declaration.has_value() && declaration->find(value) == std::string::npos;
}

std::expected<std::vector<std::string>, std::string> get_applied_versions(sqlite::Connection& conn) {
  {
    auto exists = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'schema_versions'");
    if (!exists) {
      return std::vector<std::string>{};
    }
    auto row = exists->step();
    if (!row || !*row) {
      return std::vector<std::string>{};
    }
  }
  auto stmt = conn.prepare("SELECT version FROM schema_versions");
  if (!stmt) {
    return std::unexpected(fmt::format("查询 schema_versions 失败: {}", stmt.error()));
  }
  std::vector<std::string> versions;
  while (true) {
    auto row = stmt->step();
    if (!row) {
      return std::unexpected(fmt::format("读取版本号失败: {}", row.error()));
    }
    if (!*row) {
      return versions;
    }
    if (auto version = stmt->column_text(0)) {
      versions.push_back(std::move(*version));
    }
  }
}

std::expected<void, std::string> apply_migrations_locked(sqlite::Connection& conn, const ConfigFileReader& read_config) {
  for (const MigrationStep& step : kSteps) {
    // Found outside any transaction first: a migrating step reads its script and switches foreign keys
    // before its transaction begins.
    auto found = action_for(conn, step);
    if (!found) {
      return std::unexpected(found.error());
    }
    if (*found == Action::Skip) {
      continue;
    }
    auto done = *found == Action::Migrate ? migrate(conn, step, read_config) : run_step_exclusively(conn, step, nullptr);
    if (!done) {
      return std::unexpected(done.error());
    }
    if (*done == Action::Migrate) {
      common::log::line(step.migrated_line);
    } else if (*done == Action::Record) {
      common::log::line(step.fresh_line);
    }
  }
  return {};
}

}  // namespace talvoro::adapters::storage
