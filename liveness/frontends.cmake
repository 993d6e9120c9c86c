# The model front-ends of libPrism.so: NIR liveness, silent liveness, image
# (depth and IR) liveness scores, the five-point landmark aligner and the
# face crop-and-align. Included from liveness/CMakeLists.txt, which builds
# the library from every part's sources.
set(PRISM_FRONTENDS_DIR ${CMAKE_CURRENT_LIST_DIR})

list(APPEND PRISM_SOURCES
  ${PRISM_FRONTENDS_DIR}/src/frontends/crop_align.cpp
  ${PRISM_FRONTENDS_DIR}/src/frontends/keypoint_aligner.cpp
  ${PRISM_FRONTENDS_DIR}/src/frontends/frontend_util.cpp
  ${PRISM_FRONTENDS_DIR}/src/frontends/nir_liveness.cpp
  ${PRISM_FRONTENDS_DIR}/src/frontends/silent_liveness.cpp
  ${PRISM_FRONTENDS_DIR}/src/frontends/image_liveness.cpp)
# The networks run through the Synapse class; its DeviceType is part of the
# aligner's interface, so callers see its header.
list(APPEND PRISM_PRIVATE_LINKS SynapseV2)
if(NOT TARGET prism_synapse_types)
  add_library(prism_synapse_types INTERFACE)
  target_include_directories(prism_synapse_types INTERFACE ${PROJECT_SOURCE_DIR}/platform/synapse/include)
endif()
list(APPEND PRISM_LINKS prism_synapse_types)

# The generated networks of the front-end tests and of the tool's demo
# (scripts/gen_liveness_models.py), written before any test that reads them.
set(PRISM_FRONTEND_MODELS ${CMAKE_BINARY_DIR}/liveness/frontend_models CACHE INTERNAL
    "Folder of the front-ends' generated networks")
if(NOT VQ_BUILD_TESTS)
  return()
endif()
if(NOT SYNAPSE_PYTHON)
  set(SYNAPSE_PYTHON /usr/bin/python3)
endif()
add_test(NAME prism_generate_frontend_models
  COMMAND ${SYNAPSE_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/gen_liveness_models.py
          --out ${PRISM_FRONTEND_MODELS} --pack $<TARGET_FILE:synpack>)
set_tests_properties(prism_generate_frontend_models PROPERTIES FIXTURES_SETUP prism_frontend_models TIMEOUT 300)

# A GoogleTest program over the front-ends' internals and the generated models.
function(prism_frontends_test name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE Prism_obj SynapseV2 ${OpenCV_LIBS}
                        GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PRISM_FRONTENDS_DIR}/src/frontends ${PRISM_FRONTENDS_DIR}/tests)
  target_compile_definitions(${name} PRIVATE FRONTENDS_TEST_MODELS="${PRISM_FRONTEND_MODELS}")
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED prism_frontend_models)
endfunction()

prism_frontends_test(prism_frontends_tests
  SOURCES ${PRISM_FRONTENDS_DIR}/tests/frontends_crop_align_test.cpp
          ${PRISM_FRONTENDS_DIR}/tests/frontends_aligner_test.cpp
          ${PRISM_FRONTENDS_DIR}/tests/frontends_nir_test.cpp
          ${PRISM_FRONTENDS_DIR}/tests/frontends_silent_test.cpp
          ${PRISM_FRONTENDS_DIR}/tests/frontends_image_liveness_test.cpp)
