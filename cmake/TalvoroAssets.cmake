# Embedding a folder of front-end files: the packer (tools/asset_packer) compresses every file with
# brotli and writes an assembly file that pulls the compressed files in with `.incbin`, plus the
# sorted table of entries. Nothing becomes a huge array literal.

add_executable(talvoro_asset_packer "${CMAKE_SOURCE_DIR}/tools/asset_packer/asset_packer.cpp")
target_link_libraries(talvoro_asset_packer PRIVATE PkgConfig::BROTLI)
talvoro_apply_warnings(talvoro_asset_packer)

# talvoro_embed_assets(<target> DIR <folder> FUNCTION <name>)
# A static library <target> defining talvoro::assets::<name>(), the folder's files as an AssetTable.
function(talvoro_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${ARG_DIR}/*")
  set(out "${CMAKE_BINARY_DIR}/generated/assets/${target}")
  add_custom_command(
    OUTPUT "${out}/${target}.S" "${out}/${target}.cpp"
    COMMAND talvoro_asset_packer "${ARG_DIR}" "${out}" "${target}" "${ARG_FUNCTION}"
    DEPENDS talvoro_asset_packer ${files}
    COMMENT "Embedding ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${out}/${target}.S" "${out}/${target}.cpp")
  target_link_libraries(${target} PUBLIC talvoro_framework)
endfunction()
