# The page is carried inside the program: ui/ is built with npm into ui/dist, every file of it is
# brotli-compressed by tools/embed_assets.cpp into a generated source, and that source joins the core.
# Without ui/ (or with LUMAVRIK_BUILD_UI off and nothing built), a one-file stand-in page is embedded.

add_executable(lumavrik_embed_assets tools/embed_assets.cpp)
target_link_libraries(lumavrik_embed_assets PRIVATE PkgConfig::BROTLI)

set(_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/ui)
set(_embedded_source ${CMAKE_CURRENT_BINARY_DIR}/generated/shell/embedded_page.cpp)
# The stamp and the generated source are written into these folders; Unix Makefiles, unlike Ninja,
# does not create them.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated/shell)
set(_embed_depends lumavrik_embed_assets)

if(EXISTS ${_ui_dir}/package.json AND LUMAVRIK_BUILD_UI)
  find_program(LUMAVRIK_NPM npm REQUIRED)
  # Every page source outside node_modules and the build output; a new top-level folder in ui/
  # needs a configure run to be seen.
  file(GLOB _ui_inputs LIST_DIRECTORIES false CONFIGURE_DEPENDS ${_ui_dir}/*)
  file(GLOB _ui_children LIST_DIRECTORIES true ${_ui_dir}/*)
  foreach(_child IN LISTS _ui_children)
    get_filename_component(_name ${_child} NAME)
    if(IS_DIRECTORY ${_child} AND NOT _name MATCHES "^(node_modules|dist|\\..*)$")
      file(GLOB_RECURSE _more CONFIGURE_DEPENDS ${_child}/*)
      list(APPEND _ui_inputs ${_more})
    endif()
  endforeach()
  set(_ui_stamp ${CMAKE_CURRENT_BINARY_DIR}/generated/ui-dist.stamp)
  add_custom_command(
    OUTPUT ${_ui_stamp}
    COMMAND ${LUMAVRIK_NPM} run build
    COMMAND ${CMAKE_COMMAND} -E touch ${_ui_stamp}
    WORKING_DIRECTORY ${_ui_dir}
    DEPENDS ${_ui_inputs}
    COMMENT "Building the page (npm run build)"
    VERBATIM)
  set(_embed_root ${_ui_dir}/dist)
  list(APPEND _embed_depends ${_ui_stamp})
elseif(EXISTS ${_ui_dir}/dist/index.html)
  # A page built beforehand, embedded as it is.
  set(_embed_root ${_ui_dir}/dist)
  file(GLOB_RECURSE _dist_files CONFIGURE_DEPENDS ${_ui_dir}/dist/*)
  list(APPEND _embed_depends ${_dist_files})
else()
  set(_embed_root ${CMAKE_CURRENT_SOURCE_DIR}/tools/fallback_page)
  list(APPEND _embed_depends ${_embed_root}/index.html)
endif()

add_custom_command(
  OUTPUT ${_embedded_source}
  COMMAND lumavrik_embed_assets ${_embedded_source} ${_embed_root}
  DEPENDS ${_embed_depends}
  COMMENT "Embedding the page from ${_embed_root}"
  VERBATIM)

# The carried page alone, so it can be built (and its build checked) without the rest.
add_custom_target(lumavrik_page DEPENDS ${_embedded_source})

set(LUMAVRIK_EMBEDDED_SOURCES ${_embedded_source})
