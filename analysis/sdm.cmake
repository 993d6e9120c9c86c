# The SDM landmark detector (sdm::IKeyPointDetector) and its machinery.

set(SDM_DIR ${CMAKE_CURRENT_SOURCE_DIR}/sdm)

# The nine-point model the library carries, written at build time into a
# source of the build tree.
add_executable(sdm_embedded_model_gen ${SDM_DIR}/embedded_model_gen.cpp)
set_target_properties(sdm_embedded_model_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_link_libraries(sdm_embedded_model_gen PRIVATE vqtool)
set(SDM_EMBEDDED_MODEL_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/sdm_embedded_model.cpp)
add_custom_command(OUTPUT ${SDM_EMBEDDED_MODEL_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND sdm_embedded_model_gen ${SDM_EMBEDDED_MODEL_CPP}
  DEPENDS sdm_embedded_model_gen
  COMMENT "Writing the embedded SDM landmark model"
  VERBATIM)
add_custom_target(sdm_embedded_model DEPENDS ${SDM_EMBEDDED_MODEL_CPP})
list(APPEND PHYSIOGNOMY_GENERATED_DEPS sdm_embedded_model)

list(APPEND PHYSIOGNOMY_SOURCES
  ${SDM_DIR}/function.cpp
  ${SDM_DIR}/function_align.cpp
  ${SDM_DIR}/function_cascade.cpp
  ${SDM_DIR}/function_pose.cpp
  ${SDM_DIR}/function_sift.cpp
  ${SDM_DIR}/keypoint_detector.cpp
  ${SDM_DIR}/posit.cpp
  ${SDM_DIR}/SURF.cpp
  ${SDM_EMBEDDED_MODEL_CPP})
# sdm::IKeyPointDetector's members.
list(APPEND PHYSIOGNOMY_EXPORTS "_ZN3sdm17IKeyPointDetector*")

# The embedded model alone, for programs that load it into the exported
# detector (tools/sdm-landmarks).
add_library(PhysiognomySdmModel STATIC ${SDM_EMBEDDED_MODEL_CPP})
target_include_directories(PhysiognomySdmModel PUBLIC
  ${CMAKE_CURRENT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
set_target_properties(PhysiognomySdmModel PROPERTIES POSITION_INDEPENDENT_CODE ON)
add_dependencies(PhysiognomySdmModel sdm_embedded_model)

if(VQ_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/sdm_tests.cmake)
endif()
