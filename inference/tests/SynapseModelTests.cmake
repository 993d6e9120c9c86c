# synapse_add_model_test(<name> SOURCES ... LINKS ...): a GoogleTest program
# whose cases read the networks that the model generator writes into
# SYNAPSE_TEST_MODELS; ctest runs the generator first (fixture synapse_models).
set(SYNAPSE_TEST_MODELS ${CMAKE_BINARY_DIR}/inference/tests/models)

function(synapse_add_model_test name)
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gtest_main Threads::Threads vqtool)
  target_compile_definitions(${name} PRIVATE SYNAPSE_TEST_MODELS="${SYNAPSE_TEST_MODELS}")
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/inference/tests)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED synapse_models)
endfunction()
