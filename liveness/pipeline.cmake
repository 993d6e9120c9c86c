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
function(prism_pipeline_test name)
  vq_add_test(${name} SOURCES ${ARGN}
    LINKS Prism_obj Plumb3D SpotterPrism PhysiognomyPrism FaceMatch SynapseV2 ${OpenCV_LIBS})
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${PRISM_PIPELINE_DIR}/src ${PRISM_PIPELINE_DIR}/tests)
  endif()
endfunction()
prism_pipeline_test(prism_api_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_api_test.cpp)
prism_pipeline_test(prism_intake_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_push_test.cpp)
prism_pipeline_test(prism_scenario_tests ${PRISM_PIPELINE_DIR}/tests/pipeline_scenario_test.cpp)
