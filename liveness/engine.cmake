# The liveness engine of libPrism.so: records and codes, image conversion,
# configuration and model loading, detection and quality, liveness scores and
# the verdict, features and beautification. The components it drives are
# reached through the interfaces of src/engine/engine_components.h.
set(PRISM_ENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
list(APPEND PRISM_SOURCES
  ${PRISM_ENGINE_DIR}/src/engine/frame_records.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_files.cpp
  ${PRISM_ENGINE_DIR}/src/engine/image_convert.cpp
  ${PRISM_ENGINE_DIR}/src/engine/image_pool.cpp
  ${PRISM_ENGINE_DIR}/src/engine/config_storage.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_config.cpp
  ${PRISM_ENGINE_DIR}/src/engine/liveness_engine.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_detect.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_quality.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_decide.cpp
  ${PRISM_ENGINE_DIR}/src/engine/engine_features.cpp
  ${PRISM_ENGINE_DIR}/src/engine/production_components.cpp
  ${PRISM_ENGINE_DIR}/src/engine/production_landmarks.cpp
  ${PRISM_ENGINE_DIR}/src/engine/production_detector.cpp
  ${PRISM_ENGINE_DIR}/src/engine/production_recognizer.cpp
  ${PRISM_ENGINE_DIR}/src/engine/production_analyser.cpp)
# The module's own builds of the face modules: static, hidden, never exported;
# the face features library is linked as it is.
list(APPEND PRISM_PRIVATE_LINKS Plumb3D SpotterPrism PhysiognomyPrism FaceMatch)

if(NOT VQ_BUILD_TESTS)
  return()
endif()
vq_add_test(prism_engine_tests
  SOURCES ${PRISM_ENGINE_DIR}/tests/engine_convert_test.cpp
          ${PRISM_ENGINE_DIR}/tests/engine_config_test.cpp
          ${PRISM_ENGINE_DIR}/tests/engine_detect_test.cpp
          ${PRISM_ENGINE_DIR}/tests/engine_decide_test.cpp
          ${PRISM_ENGINE_DIR}/tests/engine_features_test.cpp
          ${PRISM_ENGINE_DIR}/tests/engine_production_test.cpp
          ${PRISM_ENGINE_DIR}/tests/image_length_o3.c
  LINKS Prism_obj Plumb3D SpotterPrism PhysiognomyPrism FaceMatch SynapseV2 ${OpenCV_LIBS})
target_include_directories(prism_engine_tests PRIVATE ${PRISM_ENGINE_DIR}/src ${PRISM_ENGINE_DIR}/tests)
# The public size check as the shipped library compiles it: optimised, and
# with nothing that would catch an overflow before the optimiser uses it.
set_source_files_properties(${PRISM_ENGINE_DIR}/tests/image_length_o3.c PROPERTIES
  COMPILE_OPTIONS "-O3;-fno-sanitize=undefined;-std=c99;-pedantic")

# The generated model tree (scripts/gen_prism_models.py), written before the
# tests that load the real components from it.
set(PRISM_ENGINE_MODELS ${CMAKE_BINARY_DIR}/liveness/engine_models CACHE INTERNAL
    "Folder of the engine's generated model tree")
add_test(NAME prism_generate_engine_models
  COMMAND ${SYNAPSE_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/gen_prism_models.py
          --out ${PRISM_ENGINE_MODELS} --pack $<TARGET_FILE:synpack>)
set_tests_properties(prism_generate_engine_models PROPERTIES FIXTURES_SETUP prism_engine_models TIMEOUT 300)

add_executable(prism_engine_model_tests ${PRISM_ENGINE_DIR}/tests/engine_models_test.cpp)
target_link_libraries(prism_engine_model_tests PRIVATE Prism_obj Plumb3D SpotterPrism PhysiognomyPrism FaceMatch
                      SynapseV2 ${OpenCV_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
target_include_directories(prism_engine_model_tests PRIVATE ${PRISM_ENGINE_DIR}/src)
target_compile_definitions(prism_engine_model_tests PRIVATE PRISM_ENGINE_MODELS="${PRISM_ENGINE_MODELS}")
gtest_discover_tests(prism_engine_model_tests
  WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
  DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED prism_engine_models)

add_test(NAME prism_exports_no_face_module_symbols
  COMMAND bash ${PRISM_ENGINE_DIR}/tests/check_prism_exports.sh $<TARGET_FILE:Prism>)
set_tests_properties(prism_exports_no_face_module_symbols PROPERTIES TIMEOUT 60)
