// Entry point of the Talvoro back end.

#include "common/log.hpp"

int main() {
  talvoro::common::log::init_library_logging();
  talvoro::common::log::line("[main] talvoro starting");
  return 0;
}
