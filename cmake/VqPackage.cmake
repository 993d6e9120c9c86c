# The installed SDK: what another project needs to build against the
# libraries of an install, next to the libraries themselves (vq_add_library
# installs those):
#
#   include/varnoq/<lib>/...            the public headers
#   lib/cmake/Varnoq/                   find_package(Varnoq): Varnoq::<Name> per library
#   lib/pkgconfig/varnoq-<name>.pc      pkg-config, one file per library
#
# vq_finish_sdk runs once the whole tree has been read, so libraries added
# by any folder take part without listing them here.
include(CMakePackageConfigHelpers)

set(VQ_INSTALL_INCLUDE_DIR include/varnoq)
set(VQ_INSTALL_CMAKE_DIR lib/cmake/Varnoq)
set(VQ_INSTALL_PKGCONFIG_DIR lib/pkgconfig)
set(VQ_SDK_TEMPLATE_DIR ${CMAKE_CURRENT_LIST_DIR})

# _vq_sdk_headers(<lib> <files-var> <rels-var> <opencv-var>): the headers a
# caller of <lib> can use. A header is public when it declares something the
# library exports (its <MACRO>_API), or only C types, constants and inline
# functions, or when a public header includes it (from any folder of the
# project). Headers of classes kept inside the library stay out. <opencv-var>
# tells whether a public header needs OpenCV's.
function(_vq_sdk_headers lib files_var rels_var opencv_var)
  get_target_property(dir ${lib} VQ_HEADER_DIR)
  get_target_property(macro ${lib} VQ_EXPORT_MACRO)
  file(GLOB roots LIST_DIRECTORIES true ${PROJECT_SOURCE_DIR}/*/include
       ${PROJECT_SOURCE_DIR}/*/*/include)
  set(roots ${dir} ${roots})
  file(GLOB_RECURSE candidates RELATIVE ${dir} ${dir}/*.h ${dir}/*.hpp)
  set(queue "")
  foreach(rel IN LISTS candidates)
    file(READ ${dir}/${rel} text)
    if((macro AND text MATCHES "${macro}_API") OR
       NOT text MATCHES "(^|\n)[ \t]*(class|struct)[ \t]+[A-Za-z_]")
      list(APPEND queue ${rel})
    endif()
  endforeach()
  set(files "")
  set(rels "")
  set(opencv FALSE)
  while(queue)
    list(POP_FRONT queue rel)
    set(found "")
    foreach(root IN LISTS roots)
      if(EXISTS ${root}/${rel} AND NOT IS_DIRECTORY ${root}/${rel})
        set(found ${root}/${rel})
        break()
      endif()
    endforeach()
    if(NOT found OR found IN_LIST files)
      continue()
    endif()
    list(APPEND files ${found})
    list(APPEND rels ${rel})
    file(STRINGS ${found} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
      if(line MATCHES "<opencv2/")
        set(opencv TRUE)
      elseif(line MATCHES "[<\"]([^>\"]+)[>\"]")
        list(APPEND queue ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endwhile()
  set(${files_var} ${files} PARENT_SCOPE)
  set(${rels_var} ${rels} PARENT_SCOPE)
  set(${opencv_var} ${opencv} PARENT_SCOPE)
endfunction()

function(vq_finish_sdk)
  get_property(libs GLOBAL PROPERTY VQ_SDK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  set(installed_headers "")
  set(need_threads FALSE)
  set(opencv_libs "")
  set(names "")
  if(IS_ABSOLUTE ${VQ_INSTALL_DIR})
    set(pc_libdir ${VQ_INSTALL_DIR})
  else()
    set(pc_libdir "\${prefix}/${VQ_INSTALL_DIR}")
  endif()
  foreach(lib IN LISTS libs)
    list(APPEND names Varnoq::${lib})
    _vq_sdk_headers(${lib} files rels header_opencv)
    foreach(f r IN ZIP_LISTS files rels)
      if(NOT f IN_LIST installed_headers)
        list(APPEND installed_headers ${f})
        get_filename_component(sub ${r} DIRECTORY)
        install(FILES ${f} DESTINATION ${VQ_INSTALL_INCLUDE_DIR}/${sub})
      endif()
    endforeach()

    # What a caller links with the library, as an install sees it: the
    # project's own helper targets exist only in the build tree.
    get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
    set(kept "")
    set(requires "")
    set(uses_opencv ${header_opencv})
    foreach(item IN LISTS links)
      if(item MATCHES "^\\$<")
        list(APPEND kept "${item}")
      elseif(item IN_LIST libs)
        list(APPEND kept ${item})
        string(TOLOWER ${item} lower)
        list(APPEND requires varnoq-${lower})
      elseif(item STREQUAL "Threads::Threads")
        list(APPEND kept ${item})
        set(need_threads TRUE)
      elseif(item MATCHES "^opencv_")
        list(APPEND kept ${item})
        set(uses_opencv TRUE)
      elseif(TARGET ${item})
        list(APPEND kept "$<BUILD_INTERFACE:${item}>")
      elseif(item)
        list(APPEND kept ${item})
      endif()
    endforeach()
    if(header_opencv AND NOT links MATCHES "(^|;)opencv_core(;|$)")
      list(APPEND kept "$<INSTALL_INTERFACE:opencv_core>")
    endif()
    if(uses_opencv)
      list(APPEND opencv_libs ${lib})
      list(APPEND requires opencv4)
    endif()
    set_property(TARGET ${lib} PROPERTY INTERFACE_LINK_LIBRARIES "${kept}")

    get_target_property(incs ${lib} INTERFACE_INCLUDE_DIRECTORIES)
    set(kept "")
    foreach(d IN LISTS incs)
      if(d MATCHES "^\\$<" OR NOT d)
        list(APPEND kept "${d}")
      else()
        file(RELATIVE_PATH in_src ${PROJECT_SOURCE_DIR} ${d})
        file(RELATIVE_PATH in_bin ${PROJECT_BINARY_DIR} ${d})
        if(in_src MATCHES "^\\.\\./" AND in_bin MATCHES "^\\.\\./")
          list(APPEND kept ${d})
        else()
          list(APPEND kept "$<BUILD_INTERFACE:${d}>")
        endif()
      endif()
    endforeach()
    set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${kept}")

    get_target_property(file_name ${lib} OUTPUT_NAME)
    if(NOT file_name)
      set(file_name ${lib})
    endif()
    string(TOLOWER ${lib} lower)
    list(REMOVE_DUPLICATES requires)
    list(JOIN requires " " requires)
    set(pc ${CMAKE_BINARY_DIR}/sdk/varnoq-${lower}.pc)
    file(WRITE ${pc}
      "prefix=\${pcfiledir}/../..\n"
      "libdir=${pc_libdir}\n"
      "includedir=\${prefix}/${VQ_INSTALL_INCLUDE_DIR}\n\n"
      "Name: varnoq-${lower}\n"
      "Description: Varnoq face liveness engine, library ${lib}\n"
      "Version: ${PROJECT_VERSION}\n"
      "Requires: ${requires}\n"
      "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${file_name}\n"
      "Cflags: -I\${includedir}\n")
    install(FILES ${pc} DESTINATION ${VQ_INSTALL_PKGCONFIG_DIR})
  endforeach()

  # The package file finds what the targets name from outside the project.
  set(VARNOQ_DEPENDENCIES "")
  if(need_threads)
    string(APPEND VARNOQ_DEPENDENCIES "find_dependency(Threads)\n")
  endif()
  if(opencv_libs)
    string(APPEND VARNOQ_DEPENDENCIES
      "# OpenCV is looked for when a library that needs it is asked for (or\n"
      "# when no component is named, if it is there).\n"
      "set(_varnoq_opencv_libraries ${opencv_libs})\n"
      "set(_varnoq_need_opencv FALSE)\n"
      "foreach(_varnoq_c IN LISTS Varnoq_FIND_COMPONENTS)\n"
      "  if(_varnoq_c IN_LIST _varnoq_opencv_libraries)\n"
      "    set(_varnoq_need_opencv TRUE)\n"
      "  endif()\n"
      "endforeach()\n"
      "if(_varnoq_need_opencv)\n"
      "  find_dependency(OpenCV)\n"
      "elseif(NOT Varnoq_FIND_COMPONENTS)\n"
      "  find_package(OpenCV QUIET)\n"
      "endif()\n")
  endif()
  set(VARNOQ_OPENCV_LINKS "")
  if(opencv_libs)
    # Written after the targets are read: OpenCV_LIBS is what the caller's
    # OpenCV holds.
    string(APPEND VARNOQ_OPENCV_LINKS
      "# A library whose interface takes OpenCV types brings every OpenCV module,\n"
      "# as its pkg-config file does (Requires: opencv4): a program that hands it\n"
      "# pictures reads, converts and writes them with OpenCV's other modules.\n"
      "if(OpenCV_FOUND)\n"
      "  foreach(_varnoq_l IN LISTS _varnoq_opencv_libraries)\n"
      "    if(TARGET Varnoq::\${_varnoq_l})\n"
      "      get_property(_varnoq_done TARGET Varnoq::\${_varnoq_l} PROPERTY VARNOQ_OPENCV_MODULES)\n"
      "      if(NOT _varnoq_done)\n"
      "        set_property(TARGET Varnoq::\${_varnoq_l} APPEND PROPERTY INTERFACE_LINK_LIBRARIES \${OpenCV_LIBS})\n"
      "        set_property(TARGET Varnoq::\${_varnoq_l} PROPERTY VARNOQ_OPENCV_MODULES TRUE)\n"
      "      endif()\n"
      "    endif()\n"
      "  endforeach()\n"
      "endif()\n")
  endif()
  list(JOIN names " " VARNOQ_TARGET_NAMES)
  configure_file(${VQ_SDK_TEMPLATE_DIR}/VarnoqConfig.cmake.in
                 ${CMAKE_BINARY_DIR}/sdk/VarnoqConfig.cmake @ONLY)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/sdk/VarnoqConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(EXPORT VarnoqTargets NAMESPACE Varnoq:: DESTINATION ${VQ_INSTALL_CMAKE_DIR}
          FILE VarnoqTargets.cmake)
  install(FILES ${CMAKE_BINARY_DIR}/sdk/VarnoqConfig.cmake
                ${CMAKE_BINARY_DIR}/sdk/VarnoqConfigVersion.cmake
          DESTINATION ${VQ_INSTALL_CMAKE_DIR})

  # No library writes to its caller's standard output: every library of the
  # output folder, these among them.
  if(VQ_BUILD_TESTS)
    set(files "")
    foreach(lib IN LISTS libs)
      list(APPEND files $<TARGET_FILE:${lib}>)
    endforeach()
    add_test(NAME libraries_leave_stdout_alone
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-no-stdout.sh ${VQ_OUTPUT_DIR} ${files})
    set_tests_properties(libraries_leave_stdout_alone PROPERTIES TIMEOUT 60)
  endif()

  # Programs built against an install take the flags the build's libraries
  # were made with (sanitizers).
  set(flags "")
  if(VQ_SANITIZE)
    set(flags "-fsanitize=address,undefined -fno-omit-frame-pointer")
  elseif(VQ_TSAN)
    set(flags "-fsanitize=thread")
  endif()
  # An install into a temporary prefix, and the example program built
  # against it twice: with pkg-config and as a CMake project.
  if(VQ_BUILD_TESTS AND TARGET Veneer)
    add_test(NAME sdk_install_builds_the_example
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-sdk-install.sh ${CMAKE_BINARY_DIR}
              ${PROJECT_SOURCE_DIR}/examples "${flags}")
    set_tests_properties(sdk_install_builds_the_example PROPERTIES TIMEOUT 300)
  endif()

  # Every installed header compiles alone, and C and C++ programs build and
  # run against the installed Prism and FaceMatch.
  if(VQ_BUILD_TESTS AND TARGET Prism AND TARGET FaceMatch AND TARGET Spotter)
    add_test(NAME sdk_headers_compile_and_link
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-sdk-headers.sh ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
              "${flags}" "${VQ_REAL_PHOTOS}")
    set_tests_properties(sdk_headers_compile_and_link PROPERTIES TIMEOUT 600)
  endif()
endfunction()

get_property(vq_sdk_deferred GLOBAL PROPERTY VQ_SDK_DEFERRED)
if(NOT vq_sdk_deferred)
  set_property(GLOBAL PROPERTY VQ_SDK_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vq_finish_sdk)
endif()
