# Configures a fresh build folder with CMake's default generator on Linux (Unix Makefiles) and builds
# the carried page in it: the step whose outputs live in folders nothing else creates.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -P check_makefiles_build.cmake
file(REMOVE_RECURSE ${BINARY_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BINARY_DIR} -G "Unix Makefiles" -DLUMAVRIK_WINDOW=OFF
  RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring with Unix Makefiles failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target lumavrik_page RESULT_VARIABLE built)
file(REMOVE_RECURSE ${BINARY_DIR})
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the page with Unix Makefiles failed")
endif()
