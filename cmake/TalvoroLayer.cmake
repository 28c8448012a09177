# One static library per source layer. Sources are collected from the layer's folder, so a new module
# only needs its files; dependencies between layers are declared here once.

set(TALVORO_WARNING_FLAGS -Wall -Wextra)
if(TALVORO_WERROR)
  list(APPEND TALVORO_WARNING_FLAGS -Werror)
endif()
# g++ 12 at -O2/-O3 reports -Wrestrict on plain std::string concatenation inside the standard library
# (a known false positive of that release); it would stop every Release build under -Werror. Its
# -Wmaybe-uninitialized likewise fires inside std::string for aggregates of optional and string members
# built in an initializer list: still shown, but no longer an error there.
# Its -Wmismatched-new-delete fires on the operator new and delete of Asio's coroutine frames at -O2
# with debug information (RelWithDebInfo), where the pair does match.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND TALVORO_WARNING_FLAGS -Wno-restrict -Wno-error=maybe-uninitialized -Wno-mismatched-new-delete)
endif()

function(talvoro_apply_warnings target)
  target_compile_options(${target} PRIVATE ${TALVORO_WARNING_FLAGS})
endfunction()

# talvoro_layer(<name> DIR <folder> [DEPS <targets>...] [EXCLUDE <files>...])
# Creates talvoro_<name> from every .cpp below <folder> except the EXCLUDE files (paths relative to
# the folder). A layer without sources yet is an interface library, so that other targets can already
# depend on it.
function(talvoro_layer name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp")
  foreach(excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources "${ARG_DIR}/${excluded}")
  endforeach()
  set(target talvoro_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    talvoro_apply_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()
