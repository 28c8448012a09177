/*
 * Builds ids by putting a freshly drawn version-4 UUID behind a fixed prefix, so a new trace id is
 * "trace-" followed by the UUID.
 */
#include "core/runtime_vocabulary/task_ids.hpp"

#include "common/ids.hpp"

namespace talvoro::core {
namespace {

std::string prefixed_uuid(std::string_view prefix) {
  std::string id(prefix);
  id += common::new_uuid_v4();
  return id;
}

}  // namespace

std::string new_task_id() { return prefixed_uuid(kTaskIdPrefix); }
std::string new_resume_task_id() { return prefixed_uuid(kResumeTaskIdPrefix); }
std::string new_trace_id() { return prefixed_uuid(kTraceIdPrefix); }

}  // namespace talvoro::core
