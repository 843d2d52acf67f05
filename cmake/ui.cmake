# The web UI, built with npm from ui/ and embedded into pellora_app as the
# asset table. PELLORA_EMBED_UI=OFF embeds an empty table (no npm needed).
set(PELLORA_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(PELLORA_ASSET_TABLE_CPP ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)

# The build-time embed tool (runs on the build machine).
add_executable(embed_assets ${PELLORA_UI_DIR}/embed/embed_assets.cpp)
target_include_directories(embed_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)

# The two bridge scripts give the global script hashes; the folder is watched so
# that their arrival or removal reconfigures the dependencies.
set(PELLORA_BRIDGE_PAGE ${CMAKE_SOURCE_DIR}/resources/bridge/page.js)
set(PELLORA_BRIDGE_ISOLATED ${CMAKE_SOURCE_DIR}/resources/bridge/isolated.js)
# A missing script is passed as "-", so that its arrival or removal also changes
# the embed command and re-runs it.
file(GLOB PELLORA_BRIDGE_PRESENT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/bridge/*.js)
list(FILTER PELLORA_BRIDGE_PRESENT INCLUDE REGEX "/(page|isolated)\\.js$")
foreach(script PAGE ISOLATED)
  if(NOT PELLORA_BRIDGE_${script} IN_LIST PELLORA_BRIDGE_PRESENT)
    set(PELLORA_BRIDGE_${script} -)
  endif()
endforeach()

if(PELLORA_EMBED_UI)
  find_program(PELLORA_NPM npm REQUIRED)
  set(PELLORA_UI_INSTALLED ${PELLORA_UI_DIR}/node_modules/.package-lock.json)
  set(PELLORA_UI_ENTRY ${PELLORA_UI_DIR}/dist/index.html)
  file(GLOB_RECURSE PELLORA_UI_SOURCES CONFIGURE_DEPENDS
    ${PELLORA_UI_DIR}/src/* ${PELLORA_UI_DIR}/scripts/* ${PELLORA_UI_DIR}/public/*)
  list(APPEND PELLORA_UI_SOURCES
    ${PELLORA_UI_DIR}/index.html ${PELLORA_UI_DIR}/vite.config.ts ${PELLORA_UI_DIR}/tsconfig.json
    ${PELLORA_UI_DIR}/package.json)

  # The packages are the source tree's, shared by every build folder: the
  # script installs them only when missing or older than the lock file, one
  # install at a time. The stamp is this build folder's record that it looked.
  set(PELLORA_UI_PACKAGES_STAMP ${CMAKE_BINARY_DIR}/ui-packages.stamp)
  add_custom_command(OUTPUT ${PELLORA_UI_PACKAGES_STAMP}
    BYPRODUCTS ${PELLORA_UI_INSTALLED}
    COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/ui_packages.sh ${PELLORA_UI_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${PELLORA_UI_PACKAGES_STAMP}
    DEPENDS ${PELLORA_UI_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/scripts/ui_packages.sh
    COMMENT "Checking the web UI's packages (npm ci when needed)"
    VERBATIM)
  add_custom_command(OUTPUT ${PELLORA_UI_ENTRY}
    COMMAND ${PELLORA_NPM} run --silent build -- --logLevel warn
    DEPENDS ${PELLORA_UI_SOURCES} ${PELLORA_UI_PACKAGES_STAMP} ${PELLORA_UI_INSTALLED}
    WORKING_DIRECTORY ${PELLORA_UI_DIR}
    COMMENT "Building the web UI"
    VERBATIM)
  set(PELLORA_UI_DIST ${PELLORA_UI_DIR}/dist)
  set(PELLORA_UI_DEPENDS ${PELLORA_UI_ENTRY})
else()
  set(PELLORA_UI_DIST -)
  set(PELLORA_UI_DEPENDS)
endif()

add_custom_command(OUTPUT ${PELLORA_ASSET_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND embed_assets ${PELLORA_ASSET_TABLE_CPP} ${PELLORA_UI_DIST}
          ${PELLORA_BRIDGE_PAGE} ${PELLORA_BRIDGE_ISOLATED}
  DEPENDS embed_assets ${PELLORA_UI_DEPENDS} ${PELLORA_BRIDGE_PRESENT}
  COMMENT "Embedding the web UI"
  VERBATIM)
target_sources(pellora_app PRIVATE ${PELLORA_ASSET_TABLE_CPP})

# The asset tests also run the embed tool on a fixture folder.
if(PELLORA_TESTS)
  function(pellora_ui_test_hooks)
    if(TARGET test_app)
      target_compile_definitions(test_app PRIVATE PELLORA_EMBED_TOOL="$<TARGET_FILE:embed_assets>")
      add_dependencies(test_app embed_assets)
    endif()
  endfunction()
  cmake_language(DEFER CALL pellora_ui_test_hooks)
endif()
