# Fuzz targets live in the clang ASan+UBSan build only (gcc has no libFuzzer).
set(LAUNCHER_FUZZ OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND LAUNCHER_SANITIZE STREQUAL "address")
  set(LAUNCHER_FUZZ ON)
  # Every library gets the coverage counters libFuzzer steers by; the ASan
  # runtime supplies their hooks, so the other programs link as before.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
set(LAUNCHER_FUZZ_SECONDS 5 CACHE STRING "How long each fuzz test runs under CTest (seconds)")

# launcher_add_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [DICT <file>])
# Builds the libFuzzer program fuzz_<name> (bin/) when LAUNCHER_FUZZ is on, and
# registers the CTest test fuzz.<name> (label "fuzz"): it replays the corpus
# in tests/fuzz/corpus/<name>/ and then mutates it for LAUNCHER_FUZZ_SECONDS.
# New inputs go to <build>/fuzz/<name>/found and crash inputs to
# <build>/fuzz/<name>/, never into the repository. Elsewhere it does nothing.
function(launcher_add_fuzzer name)
  cmake_parse_arguments(F "" "DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT LAUNCHER_FUZZ)
    return()
  endif()
  set(_exe fuzz_${name})
  add_executable(${_exe} ${F_SOURCES})
  target_link_libraries(${_exe} PRIVATE ${F_LIBS})
  target_link_options(${_exe} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  target_include_directories(${_exe} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tools ${PROJECT_SOURCE_DIR}/tests)
  set(_corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  set(_work ${PROJECT_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${_work}/found)
  set(_args -max_total_time=${LAUNCHER_FUZZ_SECONDS} -timeout=20 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix=${_work}/)
  if(F_DICT)
    list(APPEND _args -dict=${F_DICT})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${_exe} ${_args} ${_work}/found ${_corpus} WORKING_DIRECTORY ${_work})
  math(EXPR _limit "${LAUNCHER_FUZZ_SECONDS} + 120")
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT ${_limit})
endfunction()
