# The 3D camera's parts outside the library's own sources, included from
# vigil/CMakeLists.txt after the library is defined.

# "config.ini", the camera's detection parameters, lies beside the libraries
# (the working directory), in the build tree as in an install.
configure_file(${CMAKE_CURRENT_LIST_DIR}/config.ini ${VQ_OUTPUT_DIR}/config.ini COPYONLY)
vq_install_config(${VQ_OUTPUT_DIR}/config.ini)

# libFuzzer over the frame data the camera sends (tests/fuzz/README.md); it
# needs clang and compiles the two readers itself so they carry its
# coverage instrumentation. The test suite replays mutated frames instead.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fsl3d_appdata_fuzz EXCLUDE_FROM_ALL
    ${CMAKE_CURRENT_LIST_DIR}/tests/fuzz/appn_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/appn_extract.cpp
    ${CMAKE_CURRENT_LIST_DIR}/src/fsl3d_record.cpp)
  target_include_directories(fsl3d_appdata_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
  target_compile_options(fsl3d_appdata_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(fsl3d_appdata_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
endif()
