# The page's unit tests (vitest); node_modules comes from scripts/setup (npm ci).
add_test(NAME ui_vitest COMMAND npm run test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
