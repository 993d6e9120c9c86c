# Fails unless libFaceMatch.so defines for others exactly its interface: the
# vq_face_recog_ functions, FR_version and VarnoqRecog's members.
execute_process(COMMAND nm -DC --defined-only ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${table}")
set(found "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${row}")
  if(name MATCHES "^vq_face_recog_")
    list(APPEND found ${name})
  elseif(NOT name MATCHES "^(FR_version\\(char\\*\\)|VarnoqRecog::)")
    message(FATAL_ERROR "exported beyond the interface: ${name}")
  endif()
endforeach()
list(SORT found)
set(expected
  vq_face_recog_ComputeMatchScore vq_face_recog_ConvertFiledFeatureToProbeFeature vq_face_recog_GetFiledFeature
  vq_face_recog_GetProbeFeature vq_face_recog_GetVersion vq_face_recog_SymmetryComputeMatchScore
  vq_face_recog_SymmetryFeature vq_face_recog_SymmetryFeatureAndAttribute vq_face_recog_create_handle
  vq_face_recog_generate_Probe_feature vq_face_recog_get_feature_length vq_face_recog_release_handle)
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
