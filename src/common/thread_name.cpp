/*
 * Labels the calling thread through pthreads, cutting the name to what Linux accepts.
 */
#include "common/thread_name.hpp"

#include <pthread.h>

#include <string>

namespace talvoro::common {

void set_current_thread_name(std::string_view name) {
  constexpr std::size_t kLinuxLimit = 15;
  // The copy supplies the terminating null that a string_view does not guarantee.
  const std::string cut(name.substr(0, kLinuxLimit));
  pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace talvoro::common
