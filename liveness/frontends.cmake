# The model front-ends of libPrism.so: NIR liveness, silent liveness, image
# (depth and IR) liveness scores, the five-point landmark aligner and the
# face crop-and-align. Included from liveness/CMakeLists.txt, which builds
# the library from every part's sources.
set(PRISM_FRONTENDS_DIR ${CMAKE_CURRENT_LIST_DIR})

list(APPEND PRISM_SOURCES
  ${PRISM_FRONTENDS_DIR}/src/frontends/crop_align.cpp)

if(VQ_BUILD_TESTS)
  vq_add_test(prism_frontends_geometry_tests
    SOURCES ${PRISM_FRONTENDS_DIR}/tests/frontends_crop_align_test.cpp
    LINKS Prism_obj ${OpenCV_LIBS})
endif()
