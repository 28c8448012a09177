# Precompiled headers. Most of a build's time goes into parsing the same few library headers again for
# every source: nlohmann's JSON and fmt almost everywhere, Asio's coroutine and context headers wherever
# the asynchronous runtime is named, GoogleTest and GoogleMock in every test. Each target precompiles the
# set its sources share (one set per kind of target, below) and every one of its C++ sources starts from
# it. Sources still include what they use: a build with -DTALVORO_PRECOMPILED_HEADERS=OFF checks that.

option(TALVORO_PRECOMPILED_HEADERS "Precompile the library headers most sources include" ON)

# ccache caches sources built over a precompiled header only when told that it may; otherwise it passes
# them to the compiler uncached.
if(TALVORO_PRECOMPILED_HEADERS AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()

set(TALVORO_PCH_STANDARD
  <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex> <optional> <string>
  <string_view> <utility> <vector>)
set(TALVORO_PCH_TEXT ${TALVORO_PCH_STANDARD} <fmt/format.h> <nlohmann/json.hpp>)
set(TALVORO_PCH_ASYNC ${TALVORO_PCH_TEXT}
  <boost/asio/any_io_executor.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/use_awaitable.hpp>)
set(TALVORO_PCH_TESTS ${TALVORO_PCH_ASYNC} <gmock/gmock.h> <gtest/gtest.h>)

# talvoro_precompile_headers(<target> <TEXT|ASYNC|TESTS>)
function(talvoro_precompile_headers target set)
  if(NOT TALVORO_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers)
  foreach(header IN LISTS TALVORO_PCH_${set})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# talvoro_reuse_precompiled_headers(<target> <from>)
# <target> builds over the header <from> precompiled, where both are compiled alike (the test
# executables over their support library's), instead of precompiling the same set once more.
function(talvoro_reuse_precompiled_headers target from)
  if(TALVORO_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
