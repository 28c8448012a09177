# Sanitizer builds, each in a build folder of its own (scripts/sanitize.sh makes them):
#   TALVORO_SANITIZE=address  AddressSanitizer (with its leak check) and UndefinedBehaviorSanitizer
#   TALVORO_SANITIZE=thread   ThreadSanitizer
# ON is the older spelling of `address`. Every target of the tree is instrumented; the tests then stop at
# the first report (tests/CMakeLists.txt), and so do the programs they start, which inherit the options.

set(TALVORO_SANITIZE "OFF" CACHE STRING "Sanitizer build: OFF, address (with undefined) or thread")
set_property(CACHE TALVORO_SANITIZE PROPERTY STRINGS OFF address thread)

string(TOLOWER "${TALVORO_SANITIZE}" talvoro_sanitize_choice)
if(talvoro_sanitize_choice MATCHES "^(on|true|yes|1|address)$")
  set(TALVORO_SANITIZER address)
elseif(talvoro_sanitize_choice STREQUAL "thread")
  set(TALVORO_SANITIZER thread)
elseif(talvoro_sanitize_choice MATCHES "^(off|false|no|0|)$")
  set(TALVORO_SANITIZER "")
else()
  message(FATAL_ERROR "TALVORO_SANITIZE is '${TALVORO_SANITIZE}': choose OFF, address or thread")
endif()

if(TALVORO_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TALVORO_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Asio's reference counts (its type-erased executors) drop with a release decrement and an acquire
  # fence, and g++'s ThreadSanitizer does not see fences: the last owner's delete would be reported as
  # racing the other owners' last uses. Without std::atomic, Asio counts with Boost's acquire-release
  # decrement, which the sanitizer follows; every translation unit of the tree gets the same choice.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
endif()
