// Not built yet: each command answers "command not built yet: {name}" until its body lands here.

#include "app/commands/attachment_commands.hpp"

namespace talvoro::app::commands {

boost::asio::awaitable<framework::PageReplyValue> pick_files(CommandCall call) {
  co_return not_built_yet(call.name());
}

boost::asio::awaitable<framework::PageReplyValue> read_context_files(CommandCall call) {
  co_return not_built_yet(call.name());
}

// Never registered until the family lands, so "approved" is not managed yet.
struct ApprovedAttachmentPathsNotBuilt {};
const std::type_info& approved_attachment_paths_type() { return typeid(ApprovedAttachmentPathsNotBuilt); }

}  // namespace talvoro::app::commands
