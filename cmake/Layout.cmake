# launcher_glob(<var> <dir>): the .cpp files of one folder (not recursive).
function(launcher_glob var dir)
  file(GLOB _files CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(${var} ${_files} PARENT_SCOPE)
endfunction()

# A module's folder holds the code that builds for every system; its posix/
# and win/ subfolders hold the system's side of a seam, under the name of the
# header they implement (platform/FileHandle.h: posix/FileHandle.cpp and
# win/FileHandle.cpp). A build takes the portable files and the folder of its
# own system, so a seam missing on one system is a link error naming it.
if(WIN32)
  set(LAUNCHER_SYSTEM_DIR win)
else()
  set(LAUNCHER_SYSTEM_DIR posix)
endif()

# launcher_module_sources(<var> <dir>): the .cpp files of a module folder and
# of its folder for this build's system.
function(launcher_module_sources var dir)
  file(GLOB _files CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/${LAUNCHER_SYSTEM_DIR}/*.cpp")
  set(${var} ${_files} PARENT_SCOPE)
endfunction()

# launcher_include_root(<target> <folder>): the target's headers are included
# as "<folder's name>/X.h" from an include root of its own that holds that
# folder only, so a file that includes a module its target does not link fails
# to build instead of reaching past the layering.
function(launcher_include_root target folder)
  get_filename_component(_name "${folder}" NAME)
  set(_root "${PROJECT_BINARY_DIR}/include/${target}")
  file(MAKE_DIRECTORY "${_root}")
  file(CREATE_LINK "${folder}" "${_root}/${_name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${_root}")
endfunction()

# launcher_test(<name> LABEL <label> LIBS <libs...> [OWN_MAIN] [SOURCES <files...>]): one
# GoogleTest executable from the .cpp files of the current folder (or the SOURCES
# given), registered with CTest under the label.
# OWN_MAIN: the folder supplies main() (for example to create a QApplication).
function(launcher_test name)
  cmake_parse_arguments(T "OWN_MAIN" "" "LABEL;LIBS;SOURCES" ${ARGN})
  launcher_glob(_src "${CMAKE_CURRENT_SOURCE_DIR}")
  if(T_SOURCES)
    set(_src ${T_SOURCES})
  endif()
  if(NOT _src)
    return()
  endif()
  add_executable(${name} ${_src})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  # The modules' headers come from the libraries the test links.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    LAUNCHER_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    LAUNCHER_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  list(GET T_LABEL 0 _first)
  # Tests named "Heavy..." (slow, or needing outside programs) are discovered
  # on their own and also get the label heavy, which the no-Qt and sanitizer
  # builds of CI leave out.
  gtest_discover_tests(${name} TEST_FILTER "-Heavy*:*.Heavy*"
                       PROPERTIES LABELS ${_first} DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(${name} TEST_FILTER "Heavy*:*.Heavy*" TEST_LIST ${name}_HEAVY_TESTS
                       PROPERTIES LABELS ${_first} DISCOVERY_TIMEOUT 60)
  # Several labels ("e2e;heavy") do not survive the discovery's property
  # passing; a file that ctest reads after the discovered tests sets them all.
  set(_labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}-labels.cmake")
  file(WRITE "${_labels_file}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${T_LABEL}\")\nendif()\n"
       "if(${name}_HEAVY_TESTS)\n  set_tests_properties(\${${name}_HEAVY_TESTS} PROPERTIES LABELS \"${T_LABEL};heavy\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_labels_file}")
  if(WIN32)
    launcher_windows_test(${name})
  endif()
endfunction()
