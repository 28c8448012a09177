#include "common/ids.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace talvoro::common {

std::string new_uuid_v4() {
  // The generator is not safe to share between threads; one per thread keeps draws independent.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace talvoro::common
