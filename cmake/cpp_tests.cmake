# Each test program starts in a home of its own below the build folder, one per CTest entry (the
# XDG variables emptied, which counts as unset, so they follow HOME). The programs give every test
# a private home again and fail when a test changed the one they started in, which nothing else
# ever writes, so the check cannot be tripped by a Lumavrik the user runs meanwhile.
function(lumavrik_test_home_env out name)
  set(${out} "HOME=${CMAKE_BINARY_DIR}/test-homes/${name};XDG_DATA_HOME=;XDG_CONFIG_HOME=" PARENT_SCOPE)
endfunction()

# The C++ tests as one CTest entry per test file, running the suites that file defines in one
# process: under the sanitizers a process takes seconds to start, far longer than most tests run.
# A suite belongs to one file. Tests of a suite no file names still run, in "cpp/unlisted".
function(lumavrik_add_gtest_files target)
  set(all_suites)
  foreach(file IN LISTS ARGN)
    # Suites added to a file must reach the filters: editing a test file configures again.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([A-Za-z0-9_]+,")
    set(suites)
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[A-Z_]+\\(([A-Za-z0-9_]+),.*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)
    if(NOT suites)
      continue()
    endif()
    # Plain tests, tests of instantiated value-parameterised suites (Prefix/Suite.Test/N) and typed
    # tests (Suite/N.Test).
    set(patterns)
    foreach(suite IN LISTS suites)
      list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
    endforeach()
    list(JOIN patterns ":" filter)
    file(RELATIVE_PATH name ${PROJECT_SOURCE_DIR}/tests ${file})
    string(REGEX REPLACE "\\.cpp$" "" name "${name}")
    add_test(NAME cpp/${name} COMMAND ${target} --gtest_filter=${filter} --gtest_brief=1)
    lumavrik_test_home_env(home cpp/${name})
    set_tests_properties(cpp/${name} PROPERTIES ENVIRONMENT "LUMAVRIK_SECRET_STORE=none;${home}" TIMEOUT 900)
    list(APPEND all_suites ${patterns})
  endforeach()
  list(JOIN all_suites ":" listed)
  add_test(NAME cpp/unlisted COMMAND ${target} --gtest_filter=-${listed} --gtest_brief=1)
  lumavrik_test_home_env(home cpp/unlisted)
  set_tests_properties(cpp/unlisted PROPERTIES ENVIRONMENT "LUMAVRIK_SECRET_STORE=none;${home}" TIMEOUT 900)
endfunction()
