# One GoogleTest binary per folder under tests/ (tests/app -> test_app), run through CTest.
find_package(GTest REQUIRED)
include(GoogleTest)

# The stand-in Hub is a library the tests link, plus a program a person can start.
file(GLOB PELLORA_HUB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/hub/*.cpp)
list(FILTER PELLORA_HUB_SOURCES EXCLUDE REGEX "/main\\.cpp$")
if(PELLORA_HUB_SOURCES)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(pellora_test_hub STATIC ${PELLORA_HUB_SOURCES})
  target_include_directories(pellora_test_hub PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(pellora_test_hub PUBLIC pellora_local_config PkgConfig::HTTPLIB)
  if(EXISTS ${CMAKE_SOURCE_DIR}/tests/hub/main.cpp)
    add_executable(pellora-test-hub ${CMAKE_SOURCE_DIR}/tests/hub/main.cpp)
    target_link_libraries(pellora-test-hub PRIVATE pellora_test_hub)
  endif()
endif()

# Shared test helpers (temporary folders, running the harness).
file(GLOB PELLORA_TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(pellora_test_support STATIC ${PELLORA_TEST_SUPPORT})
target_include_directories(pellora_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(pellora_test_support PUBLIC pellora_toolkit GTest::gtest)
# GCC 12's libstdc++ makes -Wrestrict misfire at -O3 on "text" + std::string
# (GCC bug 105329), a form the tests use throughout; the
# program's own sources keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(pellora_test_support PUBLIC -Wno-restrict)
endif()
target_compile_definitions(pellora_test_support PUBLIC
  PELLORA_CALL_BIN="$<TARGET_FILE:pellora-call>"
  PELLORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# The command-line harness: one command through the real dispatcher, no window.
add_executable(pellora-call ${CMAKE_SOURCE_DIR}/tests/harness/pellora_call.cpp)
target_link_libraries(pellora-call PRIVATE pellora_core)

# Test folders whose tests use the session's keyring: they share its items
# (service "pellora"), so they take turns instead of running at once.
set(PELLORA_KEYRING_TEST_DIRS hubclient tessel skills client_calls app)
# Test folders that are not named after a layer: the Hub client's tests drive
# its commands through the program's own command table.
set(PELLORA_TEST_LAYER_hubclient app)

file(GLOB PELLORA_TEST_DIRS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(dir ${PELLORA_TEST_DIRS})
  get_filename_component(name ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR name MATCHES "^(hub|support|harness|e2e|fixtures)$")
    continue()
  endif()
  # The shell's tests reach JavaScriptCore as the window does: only with the window.
  if(name STREQUAL "shell" AND NOT TARGET PkgConfig::WEBKIT)
    continue()
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT srcs)
    continue()
  endif()
  add_executable(test_${name} ${srcs})
  # A folder's tests link only its layer and what that builds on, so they
  # cannot reach past it either; the shell's reach JavaScriptCore only.
  if(name STREQUAL "shell")
    pellora_layer_include(shell shell_include)
    target_include_directories(test_${name} PRIVATE ${shell_include})
    target_link_libraries(test_${name} PRIVATE PkgConfig::WEBKIT pellora_platform)
  elseif(DEFINED PELLORA_TEST_LAYER_${name})
    target_link_libraries(test_${name} PRIVATE pellora_${PELLORA_TEST_LAYER_${name}})
  else()
    target_link_libraries(test_${name} PRIVATE pellora_${name})
  endif()
  target_link_libraries(test_${name} PRIVATE pellora_test_support GTest::gtest_main)
  # Only the folders whose tests talk to the stand-in Hub link it.
  file(GLOB_RECURSE uses_hub LIST_DIRECTORIES false ${dir}/*.cpp ${dir}/*.hpp)
  set(hub_user FALSE)
  foreach(file ${uses_hub})
    file(STRINGS ${file} hub_includes REGEX "#include \"hub/(stand_in|https_server)\\.hpp\"")
    if(hub_includes)
      set(hub_user TRUE)
    endif()
  endforeach()
  if(hub_user AND TARGET pellora_test_hub)
    target_link_libraries(test_${name} PRIVATE pellora_test_hub)
  endif()
  add_dependencies(test_${name} pellora-call)
  # A GoogleTest skip shows as a skip in CTest, so scripts/test.sh can count it.
  set(props TIMEOUT 300 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(name IN_LIST PELLORA_KEYRING_TEST_DIRS)
    list(APPEND props RESOURCE_LOCK keyring)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endforeach()

# Benchmarks: built with the tests, run by hand, never by CI.
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/runner.cpp)
  add_executable(bench-runner ${CMAKE_SOURCE_DIR}/bench/runner.cpp)
  target_link_libraries(bench-runner PRIVATE pellora_core)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/archives/main.cpp)
  add_executable(bench-archives ${CMAKE_SOURCE_DIR}/bench/archives/main.cpp)
  target_link_libraries(bench-archives PRIVATE pellora_core)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/journal/main.cpp)
  add_executable(bench-journal ${CMAKE_SOURCE_DIR}/bench/journal/main.cpp)
  target_link_libraries(bench-journal PRIVATE pellora_core)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/transfer/main.cpp AND TARGET pellora_test_hub)
  add_executable(bench-transfer ${CMAKE_SOURCE_DIR}/bench/transfer/main.cpp)
  target_link_libraries(bench-transfer PRIVATE pellora_core pellora_test_hub)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/search.cpp)
  add_executable(bench-search ${CMAKE_SOURCE_DIR}/bench/search.cpp)
  target_link_libraries(bench-search PRIVATE pellora_core)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/bench/turn_soak.cpp)
  add_executable(bench-turn-soak ${CMAKE_SOURCE_DIR}/bench/turn_soak.cpp)
  target_link_libraries(bench-turn-soak PRIVATE pellora_core)
endif()

# The layer check itself, on small trees with each kind of broken rule.
add_test(NAME Layers.CheckCatchesEachBrokenRule COMMAND bash ${CMAKE_SOURCE_DIR}/tests/layers/check_layers_test.sh)

# The browser driver's own logic, against the stand-in Playwright beside its tests.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME BrowserDriver.Script
  COMMAND ${Python3_EXECUTABLE} -B -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/procs/driver -p "test_*.py")

# The UI's packages are installed only when missing or out of date.
add_test(NAME Scripts.UiPackagesInstallOnlyWhenNeeded COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/ui_packages_test.sh)

# A skipped UI test fails the UI run, as a skipped C++ test fails scripts/test.sh.
add_test(NAME Scripts.UiSkipsFailTheRun COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/ui_skips_test.sh)

# An end-to-end filter that names no test fails the run.
add_test(NAME Scripts.E2eFilterNamingNoTestFails
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/e2e_only_test.sh ${CMAKE_BINARY_DIR})

# The install step's desktop entry and its icon.
add_test(NAME Scripts.InstallPutsTheDesktopEntryAndItsIcon COMMAND bash ${CMAKE_SOURCE_DIR}/tests/scripts/install_test.sh ${CMAKE_BINARY_DIR})
