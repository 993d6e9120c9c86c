# Tests of the SDM landmark detector; included from sdm.cmake.

set(SDM_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)

# The parsers and the cascade under fuzzing: one input through the sized
# parser and, when it loads, detection, tracking and the score.
add_library(sdm_fuzz_target STATIC EXCLUDE_FROM_ALL ${SDM_TEST_DIR}/fuzz/sdm_fuzz_target.cpp)
target_link_libraries(sdm_fuzz_target PUBLIC Physiognomy_obj)
target_include_directories(sdm_fuzz_target PUBLIC ${SDM_TEST_DIR})

file(GLOB SDM_TESTS CONFIGURE_DEPENDS ${SDM_TEST_DIR}/sdm_*_test.cpp)
list(REMOVE_ITEM SDM_TESTS ${SDM_TEST_DIR}/sdm_face_test.cpp)
vq_add_test(physiognomy_sdm_tests
  SOURCES ${SDM_TESTS}
  LINKS Physiognomy_obj sdm_fuzz_target ${OpenCV_LIBS})
if(TARGET physiognomy_sdm_tests)
  target_include_directories(physiognomy_sdm_tests PRIVATE ${SDM_TEST_DIR})
endif()

# libFuzzer needs clang; see tests/fuzz/README.md. The fuzzer compiles the
# detector's sources itself so that they carry its coverage instrumentation.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(sdm_fuzz EXCLUDE_FROM_ALL
    ${SDM_TEST_DIR}/fuzz/sdm_fuzz_main.cpp ${SDM_TEST_DIR}/fuzz/sdm_fuzz_target.cpp ${PHYSIOGNOMY_SOURCES})
  target_include_directories(sdm_fuzz PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} ${SDM_TEST_DIR} ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(sdm_fuzz PRIVATE ${PHYSIOGNOMY_PRIVATE_LINKS})
  add_dependencies(sdm_fuzz sdm_embedded_model)
  target_compile_options(sdm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(sdm_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  add_executable(sdm_fuzz_seeds EXCLUDE_FROM_ALL ${SDM_TEST_DIR}/fuzz/sdm_fuzz_seeds_main.cpp)
  target_link_libraries(sdm_fuzz_seeds PRIVATE sdm_fuzz_target)
endif()

# libPhysiognomy.so and Prism's static copy side by side in one process: a
# stand-in for libPrism.so carries the copy.
add_library(sdm_prism_probe SHARED ${SDM_TEST_DIR}/prism_probe/prism_probe.cpp)
target_link_libraries(sdm_prism_probe PRIVATE PhysiognomyPrism)
set_target_properties(sdm_prism_probe PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
vq_add_test(physiognomy_sdm_two_copies_tests
  SOURCES ${SDM_TEST_DIR}/prism_probe/two_copies_test.cpp
  LINKS Physiognomy PhysiognomySdmModel sdm_prism_probe ${OpenCV_LIBS})
if(TARGET physiognomy_sdm_two_copies_tests)
  target_include_directories(physiognomy_sdm_two_copies_tests PRIVATE ${SDM_TEST_DIR})
endif()

# Models trained on drawn faces, written once per test run (fixture
# sdm_face_models) for the tests that need a model that really finds and
# follows landmarks, the tool's among them.
set(SDM_FACE_MODELS ${CMAKE_CURRENT_BINARY_DIR}/face_models CACHE INTERNAL "Folder of the trained test models")
add_executable(sdm_train_faces ${SDM_TEST_DIR}/sdm_train_faces.cpp)
target_link_libraries(sdm_train_faces PRIVATE Physiognomy_obj ${OpenCV_LIBS} vqtool)
target_include_directories(sdm_train_faces PRIVATE ${SDM_TEST_DIR})
set_target_properties(sdm_train_faces PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_test(NAME sdm_face_models COMMAND sdm_train_faces ${SDM_FACE_MODELS})
set_tests_properties(sdm_face_models PROPERTIES FIXTURES_SETUP sdm_face_models TIMEOUT 300)

add_executable(physiognomy_sdm_face_tests ${SDM_TEST_DIR}/sdm_face_test.cpp)
target_link_libraries(physiognomy_sdm_face_tests PRIVATE Physiognomy_obj ${OpenCV_LIBS}
  GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(physiognomy_sdm_face_tests PRIVATE ${SDM_TEST_DIR})
target_compile_definitions(physiognomy_sdm_face_tests PRIVATE SDM_FACE_MODELS="${SDM_FACE_MODELS}")
gtest_discover_tests(physiognomy_sdm_face_tests
  WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED sdm_face_models)
