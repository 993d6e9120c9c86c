# Tests of the face analysis manager and its modules; included from
# modules.cmake.

set(PHYSIOGNOMY_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)
include(${PHYSIOGNOMY_TEST_DIR}/PhysiognomyModels.cmake)

set(PHYSIOGNOMY_PYTHON /usr/bin/python3 CACHE FILEPATH "Interpreter that sees python3-onnx and numpy")
add_test(NAME physiognomy_generate_models
  COMMAND ${PHYSIOGNOMY_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/gen_physiognomy_models.py
          --out ${PHYSIOGNOMY_TEST_MODELS} --pack $<TARGET_FILE:synpack>)
set_tests_properties(physiognomy_generate_models PROPERTIES FIXTURES_SETUP ${PHYSIOGNOMY_TEST_FIXTURE} TIMEOUT 300)

# The library's inside: crops, runners, decoders, loading, the manager and
# the quality decisions.
physiognomy_add_model_test(physiognomy_tests
  SOURCES
    ${PHYSIOGNOMY_TEST_DIR}/crops_test.cpp
    ${PHYSIOGNOMY_TEST_DIR}/decoders_test.cpp
    ${PHYSIOGNOMY_TEST_DIR}/runners_test.cpp
    ${PHYSIOGNOMY_TEST_DIR}/loading_test.cpp
    ${PHYSIOGNOMY_TEST_DIR}/manager_test.cpp
    ${PHYSIOGNOMY_TEST_DIR}/quality_test.cpp
  LINKS Physiognomy_obj SynapseV2 ${OpenCV_LIBS})
if(TARGET physiognomy_tests)
  target_include_directories(physiognomy_tests PRIVATE ${PHYSIOGNOMY_TEST_DIR})
endif()

# Prism's build, tested through its own program (compiled with the switch).
physiognomy_add_model_test(physiognomy_prism_build_tests
  SOURCES ${PHYSIOGNOMY_TEST_DIR}/prism_build_test.cpp
  LINKS PhysiognomyPrism)
if(TARGET physiognomy_prism_build_tests)
  target_include_directories(physiognomy_prism_build_tests PRIVATE ${PHYSIOGNOMY_TEST_DIR})
endif()
add_test(NAME physiognomy_prism_build_is_apart
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:PhysiognomyPrism>
          -P ${PHYSIOGNOMY_TEST_DIR}/check_physiognomy_prism_build.cmake)

# libPhysiognomy.so and Prism's build side by side in one process: a
# stand-in for libPrism.so carries the copy.
add_library(physiognomy_prism_probe SHARED ${PHYSIOGNOMY_TEST_DIR}/prism_probe/physiognomy_probe.cpp)
target_link_libraries(physiognomy_prism_probe PRIVATE PhysiognomyPrism)
target_include_directories(physiognomy_prism_probe PRIVATE ${PHYSIOGNOMY_TEST_DIR})
set_target_properties(physiognomy_prism_probe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
physiognomy_add_model_test(physiognomy_two_copies_tests
  SOURCES ${PHYSIOGNOMY_TEST_DIR}/prism_probe/physiognomy_two_copies_test.cpp
  LINKS Physiognomy physiognomy_prism_probe)
if(TARGET physiognomy_two_copies_tests)
  target_include_directories(physiognomy_two_copies_tests PRIVATE ${PHYSIOGNOMY_TEST_DIR})
endif()
