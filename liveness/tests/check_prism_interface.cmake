# Fails unless libPrism.so defines for others exactly its seventeen C
# functions and binds its own references to itself (-Bsymbolic).
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${table}")
set(found "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${row}")
  list(APPEND found ${name})
endforeach()
list(SORT found)
set(expected
  vqCaptureFaceFromFrameImage vqComputeRecogSimilarity vqConvertFiledFeatureToProbeFeature vqCreateDetector
  vqDataTransform vqFaceDetect vqGetDetectorParam vqGetFaceRecogFeature vqGetRecogFeatureLength vqGetVersionInfo
  vqPushFrameImage vqPushFrameImageAll vqReleaseDetector vqSetDetectorParam vqSetFaceDetectCallback
  vqSetLivenessDetectCallback vqSetLogCallback)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "SYMBOLIC")
  message(FATAL_ERROR "libPrism.so is not linked with -Bsymbolic")
endif()
message(STATUS "libPrism.so exports its 17 functions")
