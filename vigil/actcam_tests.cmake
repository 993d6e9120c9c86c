# Tests of the action camera: stand-ins for the detect-and-track front
# (a full one, and one per entry that lacks that entry) and for the
# single-image liveness library, each built as the library file the camera
# loads, in folders of their own under the build tree.
set(ACTCAM_STUB_DIR ${CMAKE_CURRENT_BINARY_DIR}/actcam_stubs)
set(ACTCAM_TRACER_ENTRIES vqCreateDetector vqReleaseDetector vqGetParam vqSetParam
    vqFaceDetectTrack resetLivenessTarget vqGetLivingImageSample vqGetVersionInfo)

function(actcam_stub_tracer name dir)
  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/stub_tracer.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tracker/include)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME Tracer PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${dir} CXX_VISIBILITY_PRESET hidden)
  target_compile_definitions(${name} PRIVATE ${ARGN})
endfunction()

actcam_stub_tracer(actcam_stub_tracer ${ACTCAM_STUB_DIR}/full)
actcam_stub_tracer(actcam_stub_tracer_alone ${ACTCAM_STUB_DIR}/alone)
add_library(actcam_stub_stillward MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/stub_stillward.cpp)
set_target_properties(actcam_stub_stillward PROPERTIES OUTPUT_NAME Stillward PREFIX lib
  LIBRARY_OUTPUT_DIRECTORY ${ACTCAM_STUB_DIR}/full CXX_VISIBILITY_PRESET hidden)
set(ACTCAM_STUBS actcam_stub_tracer actcam_stub_tracer_alone actcam_stub_stillward)
foreach(entry IN LISTS ACTCAM_TRACER_ENTRIES)
  actcam_stub_tracer(actcam_stub_tracer_no_${entry} ${ACTCAM_STUB_DIR}/no_${entry} STUB_OMIT_${entry})
  list(APPEND ACTCAM_STUBS actcam_stub_tracer_no_${entry})
endforeach()

# The camera's frame, detecting and timer threads and the players' workers
# run in every suite: label "threaded", for the ThreadSanitizer job.
file(GLOB ACTCAM_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/*_test.cpp)
foreach(test_src IN LISTS ACTCAM_TESTS)
  get_filename_component(test_name ${test_src} NAME_WE)
  vq_add_test(vigil_${test_name} SOURCES ${test_src} ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/actcam_probe.cpp
    LINKS vigil_test_support vigil_test_camera Vigil_obj ${VIGIL_PRIVATE_LINKS} LABELS threaded)
  target_include_directories(vigil_${test_name} PRIVATE ${VIGIL_ACTION_INCLUDES}
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/action)
  target_compile_definitions(vigil_${test_name} PRIVATE ACTCAM_STUB_DIR="${ACTCAM_STUB_DIR}"
    ACTCAM_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/action")
  add_dependencies(vigil_${test_name} ${ACTCAM_STUBS})
endforeach()

# Over the real front and the generated models (their CTest fixtures); the
# drawn person of the front's own tests is compiled in, the one of
# actcam_data is drawn at test time; the real single-image liveness library
# judges the best face with its generated packages.
set(ACTCAM_REAL_SRC ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/actcam_real_front.cpp
    ${PROJECT_SOURCE_DIR}/tracker/tests/scene/tracer_scene.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/action/actcam_probe.cpp)
if(EXISTS ${PROJECT_SOURCE_DIR}/tracker/tests/scene/tracer_scene.cpp
   AND "tools" IN_LIST vq_components)
  add_executable(vigil_actcam_real_front ${ACTCAM_REAL_SRC})
  target_link_libraries(vigil_actcam_real_front PRIVATE vigil_test_support vigil_test_camera Vigil_obj
    ${VIGIL_PRIVATE_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(vigil_actcam_real_front PRIVATE ${VIGIL_ACTION_INCLUDES}
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/action ${PROJECT_SOURCE_DIR}/tracker/tests/scene)
  target_compile_definitions(vigil_actcam_real_front PRIVATE ACTCAM_STUB_DIR="${ACTCAM_STUB_DIR}"
    ACTCAM_DETECTOR_MODEL="${CMAKE_BINARY_DIR}/facedetect/tests/models/bright"
    ACTCAM_QUALITY_MODEL="${CMAKE_BINARY_DIR}/tracker/tests/models/quality255.bin"
    ACTCAM_LIVENESS_MODEL="${CMAKE_BINARY_DIR}/action/tests/models/attack119.bin"
    ACTCAM_STILLWARD_MODELS="${CMAKE_CURRENT_BINARY_DIR}/stillward/models"
    ACTCAM_WIDE_DETECTOR="${CMAKE_CURRENT_BINARY_DIR}/actcam_real_models/wide"
    ACTCAM_DATA_TOOL="$<TARGET_FILE:actcam_data>")
  # The real single-image liveness library is loaded from the library folder.
  add_dependencies(vigil_actcam_real_front ${ACTCAM_STUBS} Stillward actcam_data synpack)
  # The action camera's own detector (boxes large enough at full frame
  # size) for the drawn person of actcam_data. The discovered tests'
  # properties are written out flat, so a list of fixtures would keep only
  # its first name: this step requires the others.
  add_test(NAME actcam_real_models
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/scripts/gen_actcam_models.py
            --out ${CMAKE_CURRENT_BINARY_DIR}/actcam_real_models --pack $<TARGET_FILE:synpack>)
  set_tests_properties(actcam_real_models PROPERTIES FIXTURES_SETUP actcam_real_models TIMEOUT 300
    FIXTURES_REQUIRED "tracer_models;spotter_models;gesture_models;stillward_models")
  gtest_discover_tests(vigil_actcam_real_front WORKING_DIRECTORY ${VQ_OUTPUT_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED actcam_real_models)
endif()
