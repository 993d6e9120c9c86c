# The face position guides the preview blends in when ShowFaceBox is on
# (the key's default), drawn at build time into FacePositionMark/ beside the
# libraries, in the build folder as in an install.
add_executable(draw_face_marks ${CMAKE_CURRENT_LIST_DIR}/facemarks/draw_face_marks.cpp)
target_link_libraries(draw_face_marks PRIVATE opencv_core opencv_imgproc opencv_imgcodecs)
target_include_directories(draw_face_marks PRIVATE ${OpenCV_INCLUDE_DIRS})
set(VIGIL_FACE_MARKS ${VQ_OUTPUT_DIR}/FacePositionMark/facemark1.jpg
                     ${VQ_OUTPUT_DIR}/FacePositionMark/facemark2.jpg)
add_custom_command(OUTPUT ${VIGIL_FACE_MARKS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VQ_OUTPUT_DIR}/FacePositionMark
  # A sanitizer build of the drawing program must not fail the build on a
  # leak report of the image library.
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
          $<TARGET_FILE:draw_face_marks> ${VQ_OUTPUT_DIR}/FacePositionMark
  DEPENDS draw_face_marks
  COMMENT "Drawing the face position guides")
add_custom_target(vigil_face_marks ALL DEPENDS ${VIGIL_FACE_MARKS})
install(FILES ${VIGIL_FACE_MARKS} DESTINATION ${VQ_INSTALL_DIR}/FacePositionMark)
