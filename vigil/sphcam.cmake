# libSPHCam_Com.so, the stand-in for the sunny modules' vendor library that
# face-driven exposure loads at run time from the libraries' folder. Included
# from vigil/CMakeLists.txt.
vq_add_library(SPHCam_Com
  EXPORT_MACRO SPHCAM
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sphcam/src/sphcam_com.cpp
  INCLUDES ${CMAKE_CURRENT_LIST_DIR}/sphcam/include
  LINKS Aperture
  PRIVATE_LINKS Threads::Threads
  EXPORT_SYMBOLS SPHCam_*)
# Loaded, never linked: Vigil's build makes sure it is there.
add_dependencies(Vigil SPHCam_Com)
