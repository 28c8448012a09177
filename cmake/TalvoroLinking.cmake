# How the programs are linked, chosen by what a start costs before `main`: the dynamic loader maps
# every shared library, relocates it and looks its symbols up, and that grows with the number of
# libraries far more than with the size of the program (see README, "Start-up time").
#
# - Small libraries whose Debian packages ship a static archive are linked from it, so that `talvoro`
#   maps none of them at start. OpenSSL, ICU, spdlog, fmt, the sound stack and the C and C++ runtimes
#   stay shared: the system keeps them up to date, and most of them are large (spdlog and fmt ship no
#   archive). Off, or without the archives, everything is
#   linked shared as before.
# - The sound libraries (PortAudio with ALSA and JACK, libsndfile) are opened by the audio input when it
#   first needs them (src/platform/audio_input/shared_object.hpp): the code is compiled against their
#   headers, and a start loads none of the ten shared objects they bring.
# - The program's own relative relocations are packed (DT_RELR, binutils 2.38 and glibc 2.36), so the
#   loader reads a few kilobytes instead of a table of thousands of entries.
# - Libraries named but unused are not recorded as needed (`--as-needed`, the default of Debian's
#   compiler, stated for the others).

option(TALVORO_STATIC_LIBRARIES "Link the small libraries from their static archives where the system has them" ON)

include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" TALVORO_LINKER_PACKS_RELATIVE_RELOCS)
if(TALVORO_LINKER_PACKS_RELATIVE_RELOCS)
  add_link_options("LINKER:-z,pack-relative-relocs")
endif()
add_link_options("LINKER:--as-needed")

# talvoro_link_from_archives(<imported target> <archive file>...)
# Points <imported target> at the archives, in link order, when TALVORO_STATIC_LIBRARIES is on and the
# system has every one of them; otherwise leaves it at its shared library.
function(talvoro_link_from_archives target)
  if(NOT TALVORO_STATIC_LIBRARIES)
    return()
  endif()
  set(archives)
  foreach(file IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "TALVORO_ARCHIVE_${file}" variable)
    find_library(${variable} NAMES "${file}")
    mark_as_advanced(${variable})
    if(NOT ${variable})
      message(STATUS "${target}: no ${file}, linked shared")
      return()
    endif()
    list(APPEND archives "${${variable}}")
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    # pkg-config's targets: the libraries are their whole link interface.
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${archives})
    return()
  endif()
  # A library target found by a find module or a package's export file: its file becomes the first
  # archive, in every configuration it was imported for, and it no longer names a shared object.
  list(POP_FRONT archives first)
  get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
  set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION "${first}")
  set_property(TARGET ${target} PROPERTY IMPORTED_SONAME)
  foreach(configuration IN LISTS configurations)
    if(configuration)
      set_property(TARGET ${target} PROPERTY IMPORTED_LOCATION_${configuration} "${first}")
      set_property(TARGET ${target} PROPERTY IMPORTED_SONAME_${configuration})
    endif()
  endforeach()
  if(archives)
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${archives})
  endif()
endfunction()

# talvoro_open_at_run_time(<imported target>...)
# The code opens these libraries itself: their users get the headers and the dynamic loader's
# interface instead of the libraries.
function(talvoro_open_at_run_time)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
  endforeach()
endfunction()
