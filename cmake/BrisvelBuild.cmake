# Shared build settings: warnings, ccache, sanitizers and helpers for tests, benchmarks and fuzzers.

find_program(BRISVEL_CCACHE ccache)
if(BRISVEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Precompiled headers need these sloppiness settings or ccache never hits.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${BRISVEL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

add_compile_options(-Wall -Wextra)

if(BRISVEL_SANITIZE)
  if(BRISVEL_SANITIZE STREQUAL "ON")
    set(_san "address,undefined")
  else()
    set(_san "${BRISVEL_SANITIZE}")
  endif()
  add_compile_options(-fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${_san})
  add_compile_definitions(BRISVEL_SANITIZER_BUILD=1)
endif()

# Aggregates, so the sanitizer trees build only what they run.
add_custom_target(brisvel_tsan_suites)
add_custom_target(brisvel_fuzz_suites)

# brisvel_test(NAME SOURCES a.cc b.cc LIBS x y [LABELS l])
# One GoogleTest executable registered with CTest as a single test.
function(brisvel_test name)
  if(NOT BRISVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "unit;${T_LABELS}")
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(brisvel_tsan_suites ${name})
  endif()
endfunction()

# brisvel_benchmark(NAME SOURCES ... LIBS ...)
function(brisvel_benchmark name)
  if(NOT BRISVEL_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# brisvel_fuzzer(NAME SOURCES ... LIBS ...): libFuzzer target, with a bounded smoke run in CTest.
function(brisvel_fuzzer name)
  if(NOT BRISVEL_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  # Bounded by runs and by time, so a slow machine still finishes the smoke run promptly.
  set(_args -runs=20000 -max_total_time=30 -max_len=8192)
  if(F_CORPUS)
    list(APPEND _args ${F_CORPUS})
  endif()
  add_test(NAME ${name}_smoke COMMAND ${name} ${_args})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS "fuzz")
  add_dependencies(brisvel_fuzz_suites ${name})
endfunction()

# Precompile the heavy JSON header into a target that includes it.
function(brisvel_pch_json target)
  target_precompile_headers(${target} PRIVATE <nlohmann/json.hpp>)
endfunction()

if(BRISVEL_BUILD_FUZZERS)
  # Every library carries coverage counters so libFuzzer can steer into it.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
