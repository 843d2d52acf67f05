# The GTK/WebKit shell and the pellora executable.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

# The two bridge scripts, injected byte for byte.
set(PELLORA_BRIDGE_JS ${CMAKE_SOURCE_DIR}/resources/bridge/page.js ${CMAKE_SOURCE_DIR}/resources/bridge/isolated.js)
set(PELLORA_BRIDGE_HEADER ${CMAKE_BINARY_DIR}/generated/generated/bridge_scripts.hpp)
add_custom_command(
  OUTPUT ${PELLORA_BRIDGE_HEADER}
  COMMAND ${CMAKE_COMMAND} -DOUT=${PELLORA_BRIDGE_HEADER} -DNAMESPACE=bridge_scripts
          "-DINPUTS=PAGE_JS=${CMAKE_SOURCE_DIR}/resources/bridge/page.js,ISOLATED_JS=${CMAKE_SOURCE_DIR}/resources/bridge/isolated.js"
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${PELLORA_BRIDGE_JS} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the bridge scripts" VERBATIM)

file(GLOB PELLORA_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
add_executable(pellora ${PELLORA_SHELL_SOURCES} ${PELLORA_BRIDGE_HEADER})
pellora_link_deps(pellora shell PRIVATE)
if(PELLORA_AUTOMATION)
  # Lets a WebDriver service drive the window: test builds only.
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "PELLORA_AUTOMATION is for test builds; a Release build never enables it")
  endif()
  target_compile_definitions(pellora PRIVATE PELLORA_AUTOMATION)
endif()

include(GNUInstallDirs)
install(TARGETS pellora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Registers pellora:// links with the desktop (x-scheme-handler/pellora).
install(FILES ${CMAKE_SOURCE_DIR}/resources/pellora.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ai.vantorel.pellora.desktop)
# The icon the desktop file names: the program's mark.
install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/ai.vantorel.pellora.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(CODE "
  find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND \${UPDATE_DESKTOP_DATABASE} -q \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_DATADIR}/applications\")
  endif()
")

# The bare window the start-up benchmark compares against.
add_executable(pellora-bench-bare ${CMAKE_SOURCE_DIR}/bench/bare/main.c)
target_link_libraries(pellora-bench-bare PRIVATE PkgConfig::WEBKIT PkgConfig::GTK3)
