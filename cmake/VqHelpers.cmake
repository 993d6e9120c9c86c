# vq_add_library(<Name> EXPORT_MACRO <MACRO> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...]
#                [EXPORT_SYMBOLS <pattern>...])
#
# One deliverable: an OBJECT library <Name>_obj (what tests link when they
# need the internals) and the SHARED library <Name> built from it. Symbols are
# hidden unless marked with the library's export macro; the macro's
# <MACRO>_BUILD definition switches it to default visibility. EXPORT_SYMBOLS
# (C symbol patterns such as "Aperture_*") also keeps the standard-library
# templates instantiated inside the library out of its dynamic symbol table.
function(vq_add_library name)
  cmake_parse_arguments(A "" "EXPORT_MACRO;OUTPUT_NAME" "SOURCES;LINKS;PRIVATE_LINKS;INCLUDES;EXPORT_SYMBOLS" ${ARGN})
  add_library(${name}_obj OBJECT ${A_SOURCES})
  target_include_directories(${name}_obj
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include ${A_INCLUDES}
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  if(A_EXPORT_MACRO)
    target_compile_definitions(${name}_obj PUBLIC ${A_EXPORT_MACRO}_BUILD)
  endif()
  target_link_libraries(${name}_obj PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_obj>)
  # Callers of an installed SDK find the headers under include/varnoq; the
  # rest of the link interface is settled for installing in vq_finish_sdk.
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
    ${A_INCLUDES})
  target_link_libraries(${name} PUBLIC ${A_LINKS} PRIVATE ${A_PRIVATE_LINKS})
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1)
  if(A_EXPORT_SYMBOLS)
    list(JOIN A_EXPORT_SYMBOLS "; " patterns)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${map} "{\n  global: ${patterns};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map})
    set_target_properties(${name} PROPERTIES LINK_DEPENDS ${map})
  endif()
  install(TARGETS ${name} EXPORT VarnoqTargets
    LIBRARY DESTINATION ${VQ_INSTALL_DIR} RUNTIME DESTINATION ${VQ_INSTALL_DIR}
    INCLUDES DESTINATION ${VQ_INSTALL_INCLUDE_DIR})
  set_target_properties(${name} PROPERTIES VQ_HEADER_DIR ${CMAKE_CURRENT_SOURCE_DIR}/include
                                           VQ_EXPORT_MACRO "${A_EXPORT_MACRO}")
  set_property(GLOBAL APPEND PROPERTY VQ_SDK_LIBRARIES ${name})
endfunction()

# vq_install_program(<target>): a program of the system, installed beside
# the libraries (its RPATH is $ORIGIN). The global property
# VQ_INSTALLED_PROGRAMS lists them for the tests that run every program.
function(vq_install_program name)
  install(TARGETS ${name} RUNTIME DESTINATION ${VQ_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY VQ_INSTALLED_PROGRAMS ${name})
endfunction()

# vq_install_config(<file>...): INI files of the system, installed beside the
# libraries, where the working directory lookup finds them.
function(vq_install_config)
  install(FILES ${ARGN} DESTINATION ${VQ_INSTALL_DIR})
endfunction()

# vq_add_test(<name> SOURCES ... LINKS ... [FIXTURES ...]): a GoogleTest
# program run by ctest. Tests run in the output folder so the libraries'
# working directory holds what the test writes there. FIXTURES names ctest
# fixtures (e.g. generated models) every test of the program needs.
function(vq_add_test name)
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LINKS;LABELS;FIXTURES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Discovered tests take a property's list flat (a second value would be
  # read as another property's name), so they get one label and one fixture,
  # the gate that requires the program's fixtures.
  list(LENGTH A_LABELS labelCount)
  if(labelCount GREATER 1)
    message(FATAL_ERROR "vq_add_test(${name}): one label per test program")
  endif()
  set(extra "")
  if(A_FIXTURES)
    vq_fixture_gate(${name}_fixtures ${A_FIXTURES})
    set(extra FIXTURES_REQUIRED ${name}_fixtures)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${VQ_OUTPUT_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${A_TIMEOUT} ${extra} LABELS "${A_LABELS}")
endfunction()

# vq_fixture_gate(<gate> <fixture>...): a ctest fixture <gate> whose set-up
# does nothing but require the given fixtures, so tests that can carry only
# one fixture name (those gtest_discover_tests adds) get them all.
function(vq_fixture_gate gate)
  add_test(NAME ${gate} COMMAND ${CMAKE_COMMAND} -E true)
  set_tests_properties(${gate} PROPERTIES FIXTURES_SETUP ${gate} FIXTURES_REQUIRED "${ARGN}")
endfunction()

# vqfile: the one way every loader opens a file it reads (header only,
# base/file: the base utilities own it, being the lowest of the libraries, and
# the inference core and face libraries include it without linking Bedrock).
# Defined here so that any subset of the components has it.
if(NOT TARGET vqfile)
  add_library(vqfile INTERFACE)
  target_include_directories(vqfile INTERFACE ${PROJECT_SOURCE_DIR}/base/file/include)
endif()

# vqtool: what the command-line programs share (header only, base/tool):
# the handling of --help and unknown options, and the readers of numbers and
# plain arguments. It lies with the base utilities, the lowest of the
# folders, so that the programs of every folder include it downwards.
if(NOT TARGET vqtool)
  add_library(vqtool INTERFACE)
  target_include_directories(vqtool INTERFACE ${PROJECT_SOURCE_DIR}/base/tool/include)
  target_link_libraries(vqtool INTERFACE vqfile)
endif()

# Source file names in messages (__FILE__) read from the top of the source
# tree ("inference/src/synapse_handle.cpp"), whether the compiler is handed
# absolute paths or, through a compiler cache, paths relative to the folder
# it runs in. The last map given is tried first: the longest goes last.
if(NOT CMAKE_SOURCE_DIR STREQUAL CMAKE_BINARY_DIR)
  add_compile_options(
    "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/="
    "-fmacro-prefix-map=$<PATH:RELATIVE_PATH,${CMAKE_SOURCE_DIR},${CMAKE_BINARY_DIR}>/="
    "-fmacro-prefix-map=$<PATH:RELATIVE_PATH,${CMAKE_SOURCE_DIR},$<TARGET_PROPERTY:BINARY_DIR>>/=")
endif()

# The installed SDK (headers, CMake package, pkg-config files) is written
# once every library of the build is known.
include(${CMAKE_CURRENT_LIST_DIR}/VqPackage.cmake)
