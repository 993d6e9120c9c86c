# Fails unless libTracer.so defines for others exactly its thirteen C
# functions.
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
  InfoToTheBackend ScreenCheck resetLivenessTarget setLogAndSaveImage vqCheckFrame vqCreateDetector
  vqFaceDetectTrack vqGetLivingImageSample vqGetParam vqGetVersionInfo vqReleaseDetector vqSetParam
  vqVerifyBestImg)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "libTracer.so exports its 13 functions")

# Three of the names are also the liveness module's; the library's own
# references must bind to itself.
execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "SYMBOLIC")
  message(FATAL_ERROR "libTracer.so is not linked with -Bsymbolic")
endif()
