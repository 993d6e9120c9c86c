# The face position guides the preview blends in when ShowFaceBox is on
# (the key's default), drawn at build time into FacePositionMark/ beside the
# libraries, in the build folder as in an install.
add_executable(draw_face_marks ${CMAKE_CURRENT_LIST_DIR}/facemarks/draw_face_marks.cpp)
target_link_libraries(draw_face_marks PRIVATE opencv_core opencv_imgproc opencv_imgcodecs vqtool)
target_include_directories(draw_face_marks PRIVATE ${OpenCV_INCLUDE_DIRS})
# A program of the build, not of the system: sanitizer builds would only
# report on the image library's own start-up (its GDAL plug-in) here.
target_compile_options(draw_face_marks PRIVATE -fno-sanitize=all)
target_link_options(draw_face_marks PRIVATE -fno-sanitize=all)
set(VIGIL_FACE_MARKS ${VQ_OUTPUT_DIR}/FacePositionMark/facemark1.jpg
                     ${VQ_OUTPUT_DIR}/FacePositionMark/facemark2.jpg)
add_custom_command(OUTPUT ${VIGIL_FACE_MARKS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VQ_OUTPUT_DIR}/FacePositionMark
  COMMAND draw_face_marks ${VQ_OUTPUT_DIR}/FacePositionMark
  DEPENDS draw_face_marks
  COMMENT "Drawing the face position guides")
add_custom_target(vigil_face_marks ALL DEPENDS ${VIGIL_FACE_MARKS})
install(FILES ${VIGIL_FACE_MARKS} DESTINATION ${VQ_INSTALL_DIR}/FacePositionMark)
