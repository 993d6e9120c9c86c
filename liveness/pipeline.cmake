# The detector handle of libPrism.so: the exported C interface, frame
# intake with its copy slots and workers, and the pipeline stages.
set(PRISM_PIPELINE_DIR ${CMAKE_CURRENT_LIST_DIR})
list(APPEND PRISM_SOURCES
  ${PRISM_PIPELINE_DIR}/src/pipeline/frame_queue.cpp
  ${PRISM_PIPELINE_DIR}/src/pipeline/detector.cpp
  ${PRISM_PIPELINE_DIR}/src/pipeline/intake.cpp
  ${PRISM_PIPELINE_DIR}/src/pipeline/stages.cpp
  ${PRISM_PIPELINE_DIR}/src/pipeline/c_api.cpp)

if(NOT VQ_BUILD_TESTS)
  return()
endif()
# The interface and the pipeline over the engine's scripted fakes.
# They run workers: label "threaded", for the ThreadSanitizer job.
function(prism_pipeline_test name)
  vq_add_test(${name} SOURCES ${ARGN}
    LINKS Prism_obj Plumb3D SpotterPrism PhysiognomyPrism FaceMatch SynapseV2 ${OpenCV_LIBS}
    LABELS threaded)
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${PRISM_PIPELINE_DIR}/src ${PRISM_PIPELINE_DIR}/tests)
  endif()
endfunction()
prism_pipeline_test(prism_api_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_api_test.cpp)
prism_pipeline_test(prism_intake_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_push_test.cpp)
prism_pipeline_test(prism_scenario_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_scenario_test.cpp)
prism_pipeline_test(prism_stage_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_stage_test.cpp)
prism_pipeline_test(prism_buffer_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_buffers_test.cpp)

# The library shows its seventeen C functions and nothing else.
add_test(NAME prism_exports_only_its_functions
  COMMAND ${CMAKE_COMMAND} -DLIB=$<TARGET_FILE:Prism> -P ${PRISM_PIPELINE_DIR}/tests/check_prism_interface.cmake)

# Beside the detect-and-track front, which is configured after this folder:
# the test is made once every folder is read.
function(prism_isolation_test dir)
  if(NOT TARGET Tracer OR NOT TRACER_DETECTOR_MODEL)
    message(STATUS "Prism: libTracer.so is not built, the isolation test is skipped")
    return()
  endif()
  add_executable(prism_isolation_tests ${dir}/tests/isolation_test.cpp)
  target_link_libraries(prism_isolation_tests PRIVATE Prism ${CMAKE_DL_LIBS}
                        GTest::gtest GTest::gtest_main Threads::Threads)
  add_dependencies(prism_isolation_tests Tracer)
  target_compile_definitions(prism_isolation_tests PRIVATE
    TRACER_LIBRARY="$<TARGET_FILE:Tracer>"
    TRACER_DETECTOR_MODEL="${TRACER_DETECTOR_MODEL}"
    TRACER_QUALITY_MODEL="${TRACER_QUALITY_MODEL}"
    TRACER_LIVENESS_MODEL="${TRACER_LIVENESS_MODEL}"
    PRISM_ENGINE_MODELS="${PRISM_ENGINE_MODELS}")
  # One program, one test: discovered tests would split the fixture list.
  add_test(NAME prism_isolation_tests COMMAND prism_isolation_tests WORKING_DIRECTORY ${VQ_OUTPUT_DIR})
  set_tests_properties(prism_isolation_tests PROPERTIES TIMEOUT 300
    FIXTURES_REQUIRED "${TRACER_MODEL_FIXTURES};prism_engine_models")
endfunction()
cmake_language(EVAL CODE
  "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL prism_isolation_test \"${PRISM_PIPELINE_DIR}\")")
