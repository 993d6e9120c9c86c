# The face analysis test models written by scripts/gen_physiognomy_models.py
# lie in PHYSIOGNOMY_TEST_MODELS once the CTest fixture physiognomy_models
# (PHYSIOGNOMY_TEST_FIXTURE) has run:
#   PHYSIOGNOMY_TEST_CONTAINER  physiognomy_all.bin, a model container with
#                               every module's record but race, each network
#                               answering constants (listed in the script)
#   face.ppm                    a 640 x 480 picture of grey level 128
#   nets/NAME.syn               the single networks, for containers of one's own
# Other folders' tests include this file and use physiognomy_add_model_test,
# or name the fixture themselves.
set(PHYSIOGNOMY_TEST_MODELS ${CMAKE_BINARY_DIR}/analysis/tests/models)
set(PHYSIOGNOMY_TEST_CONTAINER ${PHYSIOGNOMY_TEST_MODELS}/physiognomy_all.bin)
set(PHYSIOGNOMY_TEST_FIXTURE physiognomy_models)

# physiognomy_add_model_test(<name> SOURCES ... LINKS ...): a GoogleTest
# program that reads them; it sees PHYSIOGNOMY_TEST_MODELS and
# PHYSIOGNOMY_TEST_CONTAINER as definitions.
function(physiognomy_add_model_test name)
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE PHYSIOGNOMY_TEST_MODELS="${PHYSIOGNOMY_TEST_MODELS}"
                                             PHYSIOGNOMY_TEST_CONTAINER="${PHYSIOGNOMY_TEST_CONTAINER}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED ${PHYSIOGNOMY_TEST_FIXTURE})
endfunction()
