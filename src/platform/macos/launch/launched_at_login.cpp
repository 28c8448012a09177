/*
 * Holds one process-wide atomic flag behind a getter and a setter; a later record overwrites an
 * earlier one.
 */
#include "platform/macos/launch/launched_at_login.hpp"

#include <atomic>

namespace talvoro::platform::macos::launch {
namespace {

std::atomic<bool> launched_at_login_flag{false};  // LAUNCHED_AT_LOGIN

}  // namespace

bool launched_at_login() { return launched_at_login_flag.load(); }
void record_launched_at_login(bool launched) { launched_at_login_flag.store(launched); }

}  // namespace talvoro::platform::macos::launch
