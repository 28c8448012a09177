#include "app/commands/dialog_wait.hpp"

#include <future>
#include <stdexcept>

namespace talvoro::app::commands {

framework::DialogAnswer ask_and_wait(const std::weak_ptr<framework::Dialogs>& plugin,
                                     framework::DialogRequest request) {
  auto answered = std::make_shared<std::promise<framework::DialogAnswer>>();
  auto answer = answered->get_future();
  {
    const auto dialogs = plugin.lock();
    if (!dialogs) {
      throw std::runtime_error("the dialog plugin is gone");
    }
    dialogs->ask(std::move(request), [answered](const framework::DialogAnswer& given) { answered->set_value(given); });
  }
  return answer.get();
}

}  // namespace talvoro::app::commands
