# Fails unless libPrism.so defines for others exactly its seventeen C
# functions and the members of its four model front-end classes, every member
# those classes offer is there, and the library binds its own references to
# itself (-Bsymbolic).
execute_process(COMMAND nm -D --defined-only -C ${LIB} OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(classes "VqTensorRTKeyPointDet::IVqKeyPointDetectionRT" "vqNirLiveness::VqNirLivDetWrapper"
            "StillwardFrontend" "ImageLivenessDll")
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" rows "${table}")
set(functions "")
set(members "")
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${row}")
  if(name MATCHES "^vq[A-Za-z]+$")
    list(APPEND functions ${name})
    continue()
  endif()
  set(owned FALSE)
  foreach(c IN LISTS classes)
    string(FIND "${name}" "${c}::" at)
    if(at EQUAL 0)
      set(owned TRUE)
    endif()
  endforeach()
  if(NOT owned)
    message(FATAL_ERROR "libPrism.so exports beyond its interface: ${name}")
  endif()
  list(APPEND members "${name}")
endforeach()

set(expected
  vqCaptureFaceFromFrameImage vqComputeRecogSimilarity vqConvertFiledFeatureToProbeFeature vqCreateDetector
  vqDataTransform vqFaceDetect vqGetDetectorParam vqGetFaceRecogFeature vqGetRecogFeatureLength vqGetVersionInfo
  vqPushFrameImage vqPushFrameImageAll vqReleaseDetector vqSetDetectorParam vqSetFaceDetectCallback
  vqSetLivenessDetectCallback vqSetLogCallback)
list(SORT functions)
list(SORT expected)
if(NOT functions STREQUAL expected)
  message(FATAL_ERROR "C functions exported: ${functions}\nexpected: ${expected}")
endif()

# Each class with the members a caller of it uses.
set(K "VqTensorRTKeyPointDet::IVqKeyPointDetectionRT")
set(N "vqNirLiveness::VqNirLivDetWrapper")
set(needed
  "${K}::IVqKeyPointDetectionRT()" "${K}::~IVqKeyPointDetectionRT()" "${K}::InitModelFile(" "${K}::GetVersion()"
  "${K}::GetKeyPointsNum(int&)" "${K}::DetProcForData(" "${K}::DetAndAlignProcForData(" "${K}::AlignDataByKpts("
  "${N}::VqNirLivDetWrapper()" "${N}::~VqNirLivDetWrapper()" "${N}::operator=(" "${N}::CreateHandle("
  "${N}::LoadModels(" "${N}::PushFrame(" "${N}::Predict(" "${N}::FreeHandle()" "${N}::GetVersion()"
  "StillwardFrontend::StillwardFrontend()" "StillwardFrontend::~StillwardFrontend()"
  "StillwardFrontend::operator=(" "StillwardFrontend::LoadModels(" "StillwardFrontend::Predict("
  "StillwardFrontend::GetVersion()"
  "ImageLivenessDll::ImageLivenessDll()" "ImageLivenessDll::~ImageLivenessDll()" "ImageLivenessDll::operator=("
  "ImageLivenessDll::GetVersion[abi:cxx11]()" "ImageLivenessDll::LoadModelFromFile(char const*, char const*)"
  "ImageLivenessDll::LoadModelFromMem(char const*, char const*)" "ImageLivenessDll::SetThreshold(float, float, float)"
  "ImageLivenessDll::GetDistance(" "ImageLivenessDll::GetROI(" "ImageLivenessDll::EvaluateDepth("
  "ImageLivenessDll::EvaluateIR(" "ImageLivenessDll::EvaluateDepth3D(" "ImageLivenessDll::Evaluate("
  "ImageLivenessDll::EvaluateDebug(")
foreach(want IN LISTS needed)
  set(seen FALSE)
  foreach(name IN LISTS members)
    string(FIND "${name}" "${want}" at)
    if(at EQUAL 0)
      set(seen TRUE)
      break()
    endif()
  endforeach()
  if(NOT seen)
    message(FATAL_ERROR "libPrism.so does not export ${want}")
  endif()
endforeach()

execute_process(COMMAND readelf -d ${LIB} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "SYMBOLIC")
  message(FATAL_ERROR "${LIB} is not linked with -Bsymbolic")
endif()
list(LENGTH members count)
message(STATUS "libPrism.so exports its 17 functions and ${count} members of its four classes")
