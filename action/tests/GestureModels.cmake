# The action-liveness model packages written by scripts/gen_gesture_models.py
# (attack119.bin, attack127.bin, attack55.bin, attack0.bin,
# const_attack127.bin, truncated_attack119.bin, short_attack119.bin) lie in
# GESTURE_TEST_MODELS once the CTest fixture gesture_models has run.
# Other folders' tests include this file and use gesture_add_model_test, or
# name the fixture themselves.
set(GESTURE_TEST_MODELS ${CMAKE_BINARY_DIR}/action/tests/models)

# gesture_add_model_test(<name> SOURCES ... LINKS ...): a GoogleTest program
# that reads the packages; it sees their folder as GESTURE_TEST_MODELS.
function(gesture_add_model_test name)
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE GESTURE_TEST_MODELS="${GESTURE_TEST_MODELS}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED gesture_models)
endfunction()
