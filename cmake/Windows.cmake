# What the Windows build needs besides the toolchain file: GoogleTest built
# from Debian's source (there is no Windows build of it to find), and a wine
# prefix made once at configure time so the first tests do not race to make it.
# mingw-w64 checks the buffers of _FORTIFY_SOURCE (cmake/Warnings.cmake) in libssp.
link_libraries(ssp)

if(NOT EXISTS /usr/src/googletest/CMakeLists.txt)
  message(FATAL_ERROR "/usr/src/googletest not found: run scripts/bootstrap (googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(_prefix ${PROJECT_BINARY_DIR}/wine-prefix)
  if(NOT EXISTS ${_prefix}/system.reg)
    message(STATUS "Making the wine prefix ${_prefix}")
    # wineboot returns before the wine server has written the prefix out; wait for the server.
    find_program(LAUNCHER_WINESERVER wineserver REQUIRED)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                    RESULT_VARIABLE _result OUTPUT_QUIET ERROR_QUIET)
    execute_process(COMMAND /usr/bin/env WINEPREFIX=${_prefix} ${LAUNCHER_WINESERVER} -w)
    if(NOT EXISTS ${_prefix}/system.reg)
      message(FATAL_ERROR "wine could not make its prefix in ${_prefix} (${_result})")
    endif()
  endif()
endif()

# CLI11 is headers only: Debian's serve the Windows build too, from a copy of
# their folder (all of /usr/include must not reach a Windows compile).
if(NOT EXISTS /usr/include/CLI/CLI.hpp)
  message(FATAL_ERROR "/usr/include/CLI/CLI.hpp not found: run scripts/bootstrap (libcli11-dev)")
endif()
file(COPY /usr/include/CLI DESTINATION ${PROJECT_BINARY_DIR}/cli11)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/cli11)

# The session, the headless launcher.exe, packsmith.exe and their tests.
option(LAUNCHER_WINDOWS_SESSION "Build the session and the headless launcher for Windows" ON)

# Under wine, a test fixture keeps one wine server running for the whole run.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(FIND CMAKE_CROSSCOMPILING_EMULATOR ${LAUNCHER_WINE} _wine_at)
  list(SUBLIST CMAKE_CROSSCOMPILING_EMULATOR 0 ${_wine_at} LAUNCHER_WINE_ENV)
  add_test(NAME wine_server_start COMMAND ${LAUNCHER_WINE_ENV} ${PROJECT_SOURCE_DIR}/scripts/wine-server start)
  add_test(NAME wine_server_stop COMMAND ${LAUNCHER_WINE_ENV} ${PROJECT_SOURCE_DIR}/scripts/wine-server stop)
  set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server LABELS unit)
  set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server LABELS unit)
endif()

# launcher_windows_test(<name>): the discovered tests of <name> (the heavy ones too) run in the
# wine server fixture.
function(launcher_windows_test name)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${name}-wine.cmake")
  file(WRITE "${_file}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES FIXTURES_REQUIRED wine_server)\nendif()\n"
       "if(${name}_HEAVY_TESTS)\n  set_tests_properties(\${${name}_HEAVY_TESTS} PROPERTIES FIXTURES_REQUIRED wine_server)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()
