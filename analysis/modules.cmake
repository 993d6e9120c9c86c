# The attribute modules: their base and runners over the Synapse class, the
# face crops and the modules themselves.

set(PHYSIOGNOMY_MODULES_DIR ${CMAKE_CURRENT_SOURCE_DIR}/modules)
list(APPEND PHYSIOGNOMY_SOURCES
  ${PHYSIOGNOMY_MODULES_DIR}/AnalyzeBase.cpp
  ${PHYSIOGNOMY_MODULES_DIR}/crops.cpp
  ${PHYSIOGNOMY_MODULES_DIR}/input_images.cpp
  ${PHYSIOGNOMY_MODULES_DIR}/single_output_modules.cpp
  ${PHYSIOGNOMY_MODULES_DIR}/multi_output_modules.cpp)
list(APPEND PHYSIOGNOMY_PRIVATE_LINKS SynapseV2)

if(VQ_BUILD_TESTS)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tests/physiognomy_tests.cmake)
endif()
