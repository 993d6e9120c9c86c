# Fails unless libTracer.so defines for others exactly its thirteen C
# functions. Three of the names are also the liveness module's, so the
# library's own references must bind to itself.
set(expected
  InfoToTheBackend ScreenCheck resetLivenessTarget setLogAndSaveImage vqCheckFrame vqCreateDetector
  vqFaceDetectTrack vqGetLivingImageSample vqGetParam vqGetVersionInfo vqReleaseDetector vqSetParam
  vqVerifyBestImg)
set(symbolic ON)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ExpectExports.cmake)
message(STATUS "libTracer.so exports its 13 functions")
