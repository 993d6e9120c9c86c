# The action camera (camera type 0) in libVigil.so: its sources under
# src/action, the drawing, sound and HTTPS libraries it needs, and the
# detect-and-track front's header (the front itself is loaded at run time).
find_package(OpenCV REQUIRED COMPONENTS core imgproc imgcodecs freetype)
pkg_check_modules(ACTCAM_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ACTCAM_ALSA REQUIRED IMPORTED_TARGET alsa)
find_package(CURL REQUIRED)

file(GLOB VIGIL_ACTION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/action/*.cpp)
list(APPEND VIGIL_SOURCES ${VIGIL_ACTION_SOURCES})
list(APPEND VIGIL_PRIVATE_LINKS opencv_freetype PkgConfig::ACTCAM_SNDFILE PkgConfig::ACTCAM_ALSA CURL::libcurl)
set(VIGIL_ACTION_INCLUDES ${CMAKE_CURRENT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tracker/include)

# The single-image liveness library of the front anti-hack check.
add_subdirectory(${CMAKE_CURRENT_SOURCE_DIR}/stillward ${CMAKE_CURRENT_BINARY_DIR}/stillward)
