# Shared build settings: warnings, ccache, unity builds, the linker, sanitizers and helpers for tests,
# benchmarks and fuzzers.
#
# Adding a target: use add_library (no STATIC: BRISVEL_SHARED_LIBS chooses) / brisvel_test / brisvel_benchmark
# / brisvel_fuzzer as the existing CMakeLists do; nothing else is needed for the budget. Every target is a
# unity build: its sources compile in batches of BRISVEL_UNITY_BATCH files, one translation unit each, which
# about halves the CPU time of a cold build. So within one target:
#   - names at file scope (anonymous namespaces, static functions, constants, using-aliases) must not repeat
#     across its files. A test file whose helpers would collide wraps them in a namespace named after the file
#     (namespace webrtc { namespace rtp_sender_unittest { namespace { ... } } }), as several do; a helper two
#     library files share gets one home in a header instead of two copies;
#   - a file that includes a header with hostile macros (cpp-httplib) stands alone:
#     brisvel_standalone_sources(file.cc ...), in the CMakeLists that adds the file.
# Configure with -DBRISVEL_UNITY_BUILD=OFF to compile file by file (slower; shows a collision in its own file).
# A test that runs in the thread-sanitizer tree carries LABELS tsan; scripts/test.sh builds only those there.

find_program(BRISVEL_CCACHE ccache)
if(BRISVEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # Precompiled headers need these sloppiness settings or ccache never hits; a PCH is hashed by the sum
  # beside it (cmake/pch_compile.sh), as its own bytes differ from checkout to checkout. Depend mode takes
  # the headers of a unit from the compiler's dependency file: a miss (every unit of a cold build) no longer
  # runs the preprocessor once more for ccache, a tenth of a small unit's time.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime CCACHE_PCH_EXTSUM=1 CCACHE_DEPEND=1 ${BRISVEL_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
  set(BRISVEL_PCH_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
  list(INSERT BRISVEL_PCH_LAUNCHER 6 bash ${CMAKE_CURRENT_LIST_DIR}/pch_compile.sh)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # A unit names the PCH through the driver's -include (which finds <header>.pch beside the header), not
  # through -Xclang: ccache makes the paths of driver options relative to its base directory, not those
  # passed on to -cc1, and a path of the checkout in the hash misses in a clone in any other folder.
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include <PCH_HEADER>)
endif()

add_compile_options(-Wall -Wextra)

# The project's libraries are static unless this is on. The sanitizer trees turn it on: their ~200 test and
# fuzzer executables then link each library once, as a shared library, instead of each reading ~190 MB of
# sanitized archives (a quarter of such a tree's build time went to those links). The compile commands are
# the same either way, so both kinds of tree share the compiler cache.
option(BRISVEL_SHARED_LIBS "Build the project's libraries as shared libraries" OFF)
set(BUILD_SHARED_LIBS ${BRISVEL_SHARED_LIBS})

option(BRISVEL_UNITY_BUILD "Compile each target's sources in batches" ON)
# 16 rather than 8: a sixth less CPU again on the targets with many sources (measured on the RTP and ICE
# targets under the sanitizers), at the price of fewer parallel units per target.
set(BRISVEL_UNITY_BATCH 16 CACHE STRING "Sources per unity translation unit")
set(CMAKE_UNITY_BUILD ${BRISVEL_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${BRISVEL_UNITY_BATCH})

# brisvel_standalone_sources(a.cc b.cc): these files compile alone, outside the unity batches.
function(brisvel_standalone_sources)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(BRISVEL_SHARED_LIBS AND BRISVEL_GROUP_HOST)
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${BRISVEL_GROUP_HOST}
      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Libraries that link each other in a circle, which only static libraries may. In a tree of shared libraries
# they compile into one of them, the host (defined first); each of the others stays as a name that links
# it. brisvel_group_library(NAME HOST SOURCES...) defines NAME and sets BRISVEL_GROUP_TARGET to the target
# that carries NAME's sources, options and links (NAME, or HOST) and BRISVEL_GROUP_HOST to HOST when folded;
# brisvel_group_link(SCOPE LIBS...) links that target, leaving out the host when it links itself.
macro(brisvel_group_library name host)
  if(BRISVEL_SHARED_LIBS)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${host})
    target_sources(${host} PRIVATE ${ARGN})
    set(BRISVEL_GROUP_TARGET ${host})
    set(BRISVEL_GROUP_HOST ${host})
  else()
    add_library(${name} ${ARGN})
    set(BRISVEL_GROUP_TARGET ${name})
    set(BRISVEL_GROUP_HOST "")
  endif()
endmacro()
function(brisvel_group_link scope)
  set(_libs ${ARGN})
  list(REMOVE_ITEM _libs ${BRISVEL_GROUP_HOST})
  target_link_libraries(${BRISVEL_GROUP_TARGET} ${scope} ${_libs})
endfunction()

# lld links the many test executables in a fraction of the time of ld.bfd, with either compiler.
find_program(BRISVEL_LLD ld.lld)
if(BRISVEL_LLD)
  # One thread a link: ninja already keeps every core busy, and lld's own threads added a third to each link's
  # CPU time.
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
  # Functions marked hot (RTC_HOT_PATH) from every library side by side, cold splits apart, as ld.bfd does.
  add_link_options(-Wl,-z,keep-text-section-prefix)
endif()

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

# Aggregates, so the sanitizer trees build only what they run. A test registered with add_test outside
# brisvel_test joins brisvel_unit_suites itself (add_dependencies), with the tools it runs.
add_custom_target(brisvel_unit_suites)
add_custom_target(brisvel_tsan_suites)
add_custom_target(brisvel_fuzz_suites)

# The unit suites are most of the compile time of a tree. CI runs them in the sanitizer trees, so its release
# tree (the Node module, the peer tools of the Node suites, the benchmarks) leaves them out of "all"; they
# stay registered and build on request (target brisvel_unit_suites).
option(BRISVEL_UNIT_SUITES_IN_ALL "Build the unit suites as part of the default target" ON)

# The suites that run longest, longest first. A fresh tree has no CTest cost data, so `ctest -j` would start
# them in the order they are declared, most of them late, and the run would end with a few of them alone on
# an idle machine; a cost puts them first.
set(BRISVEL_LONG_SUITES
  video_call_unittests video_simulcast_call_unittests video_fec_call_unittests room_client_messages_service_tests
  room_client_subscribe_service_tests http_api_tests config_network_tests local_service_http_tests
  peerconnection_loopback_unittests video_streams_unittests room_client_service_tests local_service_media_tests
  engine_room_service_tests event_store_network_tests zrtc_room_client_unittests sio_network_tests
  video_codecs_unittests h264_ohos_unittests dc_signal_network_tests h265_ffmpeg_tests simulcast_encoder_adapter_unittests
  local_service_tests room_client_publish_service_tests video_layers_call_unittests signal_network_tests
  media_server_receive_tests)
# Of those, the ones that encode and decode video against the clock take two of ctest's slots, so that
# starting together they do not starve each other.
set(BRISVEL_CPU_HEAVY_SUITES
  video_call_unittests video_simulcast_call_unittests video_fec_call_unittests peerconnection_loopback_unittests
  video_streams_unittests
  video_codecs_unittests simulcast_encoder_adapter_unittests video_layers_call_unittests h265_ffmpeg_tests)

# The CTest cost and slots of a test the lists above name.
function(brisvel_test_place test)
  list(FIND BRISVEL_LONG_SUITES ${test} _rank)
  if(_rank GREATER -1)
    math(EXPR _cost "1000 - ${_rank}")
    set_tests_properties(${test} PROPERTIES COST ${_cost})
  endif()
  if(test IN_LIST BRISVEL_CPU_HEAVY_SUITES)
    set_tests_properties(${test} PROPERTIES PROCESSORS 2)
  endif()
endfunction()

# brisvel_test(NAME SOURCES a.cc b.cc LIBS x y [LABELS l])
# One GoogleTest executable registered with CTest as a single test.
function(brisvel_test name)
  if(NOT BRISVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  _brisvel_test_options(${name})
  if(NOT TARGET brisvel_test_pch)
    _brisvel_pch_host(brisvel_test_pch test)
  endif()
  _brisvel_use_pch(${name} brisvel_test_pch ${BRISVEL_TEST_PCH_HEADERS})
  if(NOT BRISVEL_UNIT_SUITES_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "unit;${T_LABELS}")
  brisvel_test_place(${name})
  add_dependencies(brisvel_unit_suites ${name})
  if("tsan" IN_LIST T_LABELS)
    add_dependencies(brisvel_tsan_suites ${name})
  endif()
endfunction()

# brisvel_test_parts(SUITE PART FILTER [PART FILTER ...]): the cases of SUITE that each gtest FILTER picks run
# as a CTest entry of their own named PART (with SUITE's labels, time-out, cost and slots); SUITE's own entry
# runs the rest. For a suite whose cases take minutes of CPU: on a loaded 2-core machine one entry of them
# neared its time-out and ran alone at the end of the run.
function(brisvel_test_parts suite)
  if(NOT TARGET ${suite})
    return()
  endif()
  set(_rest "")
  foreach(_p IN ITEMS LABELS TIMEOUT COST PROCESSORS)
    get_test_property(${suite} ${_p} _v_${_p})
  endforeach()
  set(_args ${ARGN})
  while(_args)
    list(POP_FRONT _args _part _filter)
    add_test(NAME ${_part} COMMAND ${suite} --gtest_color=no --gtest_filter=${_filter})
    foreach(_p IN ITEMS LABELS TIMEOUT COST PROCESSORS)
      if(_v_${_p})
        set_tests_properties(${_part} PROPERTIES ${_p} "${_v_${_p}}")
      endif()
    endforeach()
    # A part named in the lists above keeps its own place.
    brisvel_test_place(${_part})
    string(APPEND _rest ":${_filter}")
  endwhile()
  string(SUBSTRING "${_rest}" 1 -1 _rest)
  set_tests_properties(${suite} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${_rest}")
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
  # Bounded by runs and by time, so a slow machine still finishes the smoke run promptly. libFuzzer writes
  # what it finds into its first corpus folder: always one in the build tree. The inputs of faults found
  # earlier (test/fuzz/corpus/<name>/, committed) run every time after it.
  set(_args -runs=20000 -max_total_time=10 -max_len=8192)
  if(F_CORPUS)
    list(APPEND _args ${F_CORPUS})
  else()
    set(_work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    file(MAKE_DIRECTORY ${_work})
    list(APPEND _args ${_work})
  endif()
  set(_regressions ${PROJECT_SOURCE_DIR}/test/fuzz/corpus/${name})
  if(IS_DIRECTORY ${_regressions})
    list(APPEND _args ${_regressions})
  endif()
  add_test(NAME ${name}_smoke COMMAND ${name} ${_args})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS "fuzz")
  add_dependencies(brisvel_fuzz_suites ${name})
endfunction()

# Shared precompiled headers. gtest and gmock are 3 of the 4 CPU-seconds of a small test unit under the
# sanitizers, and every library that reads JSON parsed json.hpp on its own (and built a PCH of its own for
# its one or two units, which cost more than it saved). So each kind has one host per tree that compiles the
# headers once, and every target of that kind reuses its PCH (REUSE_FROM). That needs the host's compile
# options exactly (clang refuses a PCH built with other sanitizers, optimisation or PIE level); a target
# whose options differ, or that has C sources, precompiles for itself.
option(BRISVEL_SHARED_PCH "Share one precompiled header per kind of target" ON)
set(_brisvel_clang_pch "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Without a time stamp inside, a rebuilt PCH hashes alike and ccache hits on the units that use it.
  set(_brisvel_clang_pch "SHELL:-Xclang -fno-pch-timestamp")
endif()
set(BRISVEL_STD_PCH_HEADERS <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <thread> <unordered_map> <vector>)
set(BRISVEL_TEST_PCH_HEADERS <gmock/gmock.h> <gtest/gtest.h> <nlohmann/json.hpp> ${BRISVEL_STD_PCH_HEADERS})

# The options a test or a PCH host of tests compiles with: coverage counters only steer the fuzzers; in a
# test's own code they are a quarter of its compile time. The media engine's extra optimisation is for the
# engine's own code (its libraries keep it): a test unit under the sanitizers compiles three times faster at
# the tree's -O0, and its real-time work runs in the libraries anyway.
function(_brisvel_test_options target)
  get_target_property(_opts ${target} COMPILE_OPTIONS)
  if(_opts)
    list(REMOVE_ITEM _opts -fsanitize=fuzzer-no-link ${BRISVEL_MEDIA_ENGINE_OPT})
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${_opts}")
  endif()
endfunction()

# _brisvel_use_pch(TARGET HOST HEADERS...): TARGET reuses HOST's PCH when their options match, else
# precompiles HEADERS itself.
function(_brisvel_use_pch target host)
  if(_brisvel_clang_pch)
    target_compile_options(${target} PRIVATE "${_brisvel_clang_pch}")
  endif()
  _brisvel_pch_key(${target} _mine)
  _brisvel_pch_key(${host} _theirs)
  get_target_property(_sources ${target} SOURCES)
  list(FILTER _sources INCLUDE REGEX "\\.(c|s|S)$")
  if(BRISVEL_SHARED_PCH AND "${_mine}" STREQUAL "${_theirs}" AND NOT _sources)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# What a PCH must share with the units that use it: the compile options, the visibility and PIE (executable)
# or PIC (library).
function(_brisvel_pch_key target out)
  get_target_property(_type ${target} TYPE)
  set(_kind lib)
  if(_type STREQUAL "EXECUTABLE")
    set(_kind exe)
  endif()
  set(_key "${_kind}")
  foreach(_p IN ITEMS COMPILE_OPTIONS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE)
    get_target_property(_v ${target} ${_p})
    string(APPEND _key "|${_v}")
  endforeach()
  set(${out} "${_key}" PARENT_SCOPE)
endfunction()

# A PCH host: a target of one empty unit whose only work is the PCH. Created where its first user is, so
# it inherits that folder's options as its users do.
function(_brisvel_pch_host host kind)
  set(_src ${CMAKE_BINARY_DIR}/brisvel_pch_host.cc)
  if(NOT EXISTS ${_src})
    file(WRITE ${_src} "// The unit a shared precompiled header is compiled for.\n")
  endif()
  set(_main ${CMAKE_BINARY_DIR}/brisvel_pch_host_main.cc)
  if(NOT EXISTS ${_main})
    file(WRITE ${_main} "// The unit a shared precompiled header of executables is compiled for.\nint main() { return 0; }\n")
  endif()
  if(kind STREQUAL "std")
    # Options, visibility and kind are those of the first target that uses it (ARGV2).
    get_target_property(_type ${ARGV2} TYPE)
    if(_type STREQUAL "EXECUTABLE")
      add_executable(${host} EXCLUDE_FROM_ALL ${_main})
    else()
      add_library(${host} OBJECT EXCLUDE_FROM_ALL ${_src})
    endif()
    foreach(_p IN ITEMS COMPILE_OPTIONS CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN POSITION_INDEPENDENT_CODE)
      get_target_property(_v ${ARGV2} ${_p})
      if(_v)
        set_target_properties(${host} PROPERTIES ${_p} "${_v}")
      else()
        set_property(TARGET ${host} PROPERTY ${_p})
      endif()
    endforeach()
    target_precompile_headers(${host} PRIVATE ${BRISVEL_STD_PCH_HEADERS})
  elseif(kind STREQUAL "test")
    add_executable(${host} EXCLUDE_FROM_ALL ${_src})
    _brisvel_test_options(${host})
    target_link_libraries(${host} PRIVATE GTest::gmock GTest::gtest_main Threads::Threads nlohmann_json::nlohmann_json)
    target_precompile_headers(${host} PRIVATE ${BRISVEL_TEST_PCH_HEADERS})
  else()
    add_library(${host} OBJECT EXCLUDE_FROM_ALL ${_src})
    target_link_libraries(${host} PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(${host} PRIVATE <nlohmann/json.hpp>)
  endif()
  set_target_properties(${host} PROPERTIES UNITY_BUILD OFF)
  if(BRISVEL_PCH_LAUNCHER)
    set_target_properties(${host} PROPERTIES CXX_COMPILER_LAUNCHER "${BRISVEL_PCH_LAUNCHER}")
  endif()
  if(_brisvel_clang_pch)
    target_compile_options(${host} PRIVATE "${_brisvel_clang_pch}")
  endif()
endfunction()

# Precompile the heavy JSON header into a target that includes it.
function(brisvel_pch_json target)
  get_target_property(_reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(_reuse)
    return()  # a library folded into another that took it already
  endif()
  if(NOT TARGET brisvel_json_pch)
    _brisvel_pch_host(brisvel_json_pch json)
  endif()
  _brisvel_use_pch(${target} brisvel_json_pch <nlohmann/json.hpp>)
endfunction()

if(BRISVEL_BUILD_FUZZERS)
  # Every library carries coverage counters so libFuzzer can steer into it.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every other C++ target (libraries, peer tools, fuzzers, benchmarks) reuses a PCH of the standard headers,
# one per set of options (_brisvel_pch_key), so each unity batch stops parsing them on its own. Run once all
# targets exist, as their options are final only then. A PCH costs about four units' worth of what it saves
# each unit, so a set of options shared by fewer units (one optimised helper, one bridge with defines of its
# own) gets none.
set(BRISVEL_STD_PCH_MIN_UNITS 4)
function(_brisvel_std_pch_collect dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(_own ${_t} PRECOMPILE_HEADERS)
    get_target_property(_reuse ${_t} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(_sources ${_t} SOURCES)
    set(_c_sources ${_sources})
    list(FILTER _c_sources INCLUDE REGEX "\\.(c|s|S)$")
    if(_own OR _reuse OR _c_sources)
      continue()
    endif()
    # The units the target compiles: its unity batches and the files that stand alone.
    list(FILTER _sources INCLUDE REGEX "\\.(cc|cpp|cxx)$")
    set(_alone 0)
    set(_batched 0)
    foreach(_s IN LISTS _sources)
      get_source_file_property(_skip ${_s} TARGET_DIRECTORY ${_t} SKIP_UNITY_BUILD_INCLUSION)
      if(_skip OR NOT BRISVEL_UNITY_BUILD)
        math(EXPR _alone "${_alone} + 1")
      else()
        math(EXPR _batched "${_batched} + 1")
      endif()
    endforeach()
    math(EXPR _units "${_alone} + (${_batched} + ${BRISVEL_UNITY_BATCH} - 1) / ${BRISVEL_UNITY_BATCH}")
    _brisvel_pch_key(${_t} _key)
    string(MD5 _hash "${_key}")
    string(SUBSTRING ${_hash} 0 10 _hash)
    get_property(_seen GLOBAL PROPERTY _brisvel_std_pch_units_${_hash} SET)
    if(_seen)
      get_property(_known GLOBAL PROPERTY _brisvel_std_pch_units_${_hash})
    else()
      set(_known 0)
      set_property(GLOBAL APPEND PROPERTY _brisvel_std_pch_keys ${_hash})
    endif()
    math(EXPR _known "${_known} + ${_units}")
    set_property(GLOBAL PROPERTY _brisvel_std_pch_units_${_hash} ${_known})
    set_property(GLOBAL APPEND PROPERTY _brisvel_std_pch_users_${_hash} ${_t})
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    _brisvel_std_pch_collect(${_d})
  endforeach()
endfunction()
function(_brisvel_std_pch)
  _brisvel_std_pch_collect(${CMAKE_SOURCE_DIR})
  get_property(_keys GLOBAL PROPERTY _brisvel_std_pch_keys)
  foreach(_hash IN LISTS _keys)
    get_property(_units GLOBAL PROPERTY _brisvel_std_pch_units_${_hash})
    if(_units LESS BRISVEL_STD_PCH_MIN_UNITS)
      continue()
    endif()
    get_property(_users GLOBAL PROPERTY _brisvel_std_pch_users_${_hash})
    set(_host brisvel_std_pch_${_hash})
    foreach(_t IN LISTS _users)
      if(_brisvel_clang_pch)
        target_compile_options(${_t} PRIVATE "${_brisvel_clang_pch}")
      endif()
      if(NOT TARGET ${_host})
        _brisvel_pch_host(${_host} std ${_t})
      endif()
      target_precompile_headers(${_t} REUSE_FROM ${_host})
    endforeach()
  endforeach()
endfunction()
if(BRISVEL_SHARED_PCH)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brisvel_std_pch)
endif()

# In a tree of shared libraries a static one would be copied into every library and executable that links
# it, each copy with its own globals: refuse it at configure time.
function(_brisvel_no_static_libraries dir)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(_t IN LISTS _targets)
    get_target_property(_type ${_t} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      message(FATAL_ERROR "${_t} is a static library in a tree of shared libraries (BRISVEL_SHARED_LIBS): "
        "declare it with add_library(${_t} ...) without STATIC")
    endif()
  endforeach()
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_d IN LISTS _subdirs)
    _brisvel_no_static_libraries(${_d})
  endforeach()
endfunction()
if(BRISVEL_SHARED_LIBS)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _brisvel_no_static_libraries ${CMAKE_SOURCE_DIR})
endif()
