# The multi-face tracker with its building blocks, and the face beauty
# retouching, inside libPrism.so.
file(GLOB PRISM_TRACKING_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/src/tracking/*.cpp
     ${CMAKE_CURRENT_SOURCE_DIR}/src/beauty/*.cpp)
list(APPEND PRISM_SOURCES ${PRISM_TRACKING_SOURCES})

if(VQ_BUILD_TESTS)
  # The tests reach the internals through the library's objects.
  vq_add_test(prism_tracking_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tracking_blocks_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/tracking_tracker_test.cpp
    LINKS Prism_obj ${OpenCV_LIBS})
  target_include_directories(prism_tracking_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)

  vq_add_test(prism_beauty_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/beauty_ops_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/beauty_test.cpp
    LINKS Prism_obj ${OpenCV_LIBS})
  target_include_directories(prism_beauty_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
endif()
