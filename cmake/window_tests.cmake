# The window tests: a program of their own that starts Xvfb and talks to the window, its tray (through
# a real StatusNotifierWatcher and tray host) and the single-instance socket, and starts the built
# program (tests/shell/main_*: what a run loads, restarts). CTest runs it under a private session
# bus (dbus-run-session).
file(GLOB window_test_sources CONFIGURE_DEPENDS tests/shell/window_*.cpp tests/shell/main_*.cpp)
add_executable(lumavrik_window_tests ${window_test_sources}
  tests/support/local_http_server.cpp
  tests/support/test_main.cpp)
target_include_directories(lumavrik_window_tests PRIVATE tests)
target_link_libraries(lumavrik_window_tests PRIVATE lumavrik_window_objects GTest::gtest GTest::gmock)
# The module the program carries, to compare with the one it writes.
target_compile_definitions(lumavrik_window_tests PRIVATE LUMAVRIK_WINDOW_MODULE="$<TARGET_FILE:lumavrik_window>")
# The program under test is started by the tests themselves.
add_dependencies(lumavrik_window_tests lumavrik)
find_program(LUMAVRIK_DBUS_RUN_SESSION dbus-run-session REQUIRED)
# Two entries, each with its display and bus, so that the slow starts of the whole program run beside
# the page's tests instead of after them.
set(window_filters "window=-WindowProgram.*" "window/program=WindowProgram.*")
foreach(entry IN LISTS window_filters)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 filter)
  add_test(NAME ${name}
    COMMAND ${LUMAVRIK_DBUS_RUN_SESSION} -- $<TARGET_FILE:lumavrik_window_tests> --gtest_filter=${filter})
  string(REPLACE "/" "-" home_name "${name}")
  lumavrik_test_home_env(window_home ${home_name})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT 900
    ENVIRONMENT "${window_home};LUMAVRIK_BINARY=$<TARGET_FILE:lumavrik>;LUMAVRIK_SECRET_STORE=none;LUMAVRIK_WINDOW_ARTEFACTS=${CMAKE_CURRENT_BINARY_DIR}/window-artefacts;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window_leaks.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/shell/window_ubsan.supp")
endforeach()
