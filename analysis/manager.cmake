# The face analysis manager and vqPhysiognomy::Physiognomy, the class the
# library exports: loading the model container, the analysis steps, the
# quality score and the conformity test, the library's log.

set(PHYSIOGNOMY_MANAGER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/manager)
list(APPEND PHYSIOGNOMY_SOURCES
  ${PHYSIOGNOMY_MANAGER_DIR}/log.cpp
  ${PHYSIOGNOMY_MANAGER_DIR}/PhysiognomyMgr.cpp
  ${PHYSIOGNOMY_MANAGER_DIR}/container_loader.cpp
  ${PHYSIOGNOMY_MANAGER_DIR}/quality.cpp
  ${PHYSIOGNOMY_MANAGER_DIR}/physiognomy.cpp)
# The public header speaks cv::Mat and cv::Rect.
list(APPEND PHYSIOGNOMY_LINKS opencv_core)
# vqPhysiognomy::Physiognomy's members, const ones included.
list(APPEND PHYSIOGNOMY_EXPORTS "_ZN13vqPhysiognomy11Physiognomy*" "_ZNK13vqPhysiognomy11Physiognomy*")
