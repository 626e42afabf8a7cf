# The end-to-end run: Playwright drives Debian's Chromium against the built headless program.
# scripts/setup installs tests/e2e/node_modules; a missing install fails the test loudly.
set(_e2e_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/e2e)
if(EXISTS ${_e2e_dir}/package-lock.json)
  add_test(NAME e2e COMMAND ${_e2e_dir}/node_modules/.bin/playwright test WORKING_DIRECTORY ${_e2e_dir})
  # Every area adds its own spec file, and ctest runs the suite beside the C++ tests.
  set_tests_properties(e2e PROPERTIES
    TIMEOUT 900
    ENVIRONMENT "LUMAVRIK_BINARY=$<TARGET_FILE:lumavrik>;PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1;LUMAVRIK_E2E_OUTPUT=${CMAKE_CURRENT_BINARY_DIR}/e2e-results")
endif()
