# Fails unless libPrism.so defines for others exactly its seventeen C
# functions and binds its own references to itself (-Bsymbolic).
set(expected
  vqCaptureFaceFromFrameImage vqComputeRecogSimilarity vqConvertFiledFeatureToProbeFeature vqCreateDetector
  vqDataTransform vqFaceDetect vqGetDetectorParam vqGetFaceRecogFeature vqGetRecogFeatureLength vqGetVersionInfo
  vqPushFrameImage vqPushFrameImageAll vqReleaseDetector vqSetDetectorParam vqSetFaceDetectCallback
  vqSetLivenessDetectCallback vqSetLogCallback)
set(symbolic ON)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/ExpectExports.cmake)
message(STATUS "libPrism.so exports its 17 functions")
