# Tests of the SDM landmark detector; included from sdm.cmake.

set(SDM_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests)

file(GLOB SDM_TESTS CONFIGURE_DEPENDS ${SDM_TEST_DIR}/sdm_*_test.cpp)
vq_add_test(physiognomy_sdm_tests
  SOURCES ${SDM_TESTS}
  LINKS Physiognomy_obj ${OpenCV_LIBS})
if(TARGET physiognomy_sdm_tests)
  target_include_directories(physiognomy_sdm_tests PRIVATE ${SDM_TEST_DIR})
endif()
