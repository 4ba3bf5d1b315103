# Helpers that give every deliverable the Windows-style name the system loads
# it by (no "lib" prefix) and every test the per-process machine root.

set(TL_PLATFORM_INCLUDE ${CMAKE_SOURCE_DIR}/platform/include)

# tl_unity_alone(<source> ...): sources of this folder compiled alone in a
# unity build: their file-scope helpers (in an anonymous namespace or static)
# share a name with a neighbour's.
function(tl_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# tl_module(<name> [PLATFORM] SOURCES ... [LIBS ...])
# A shared object named exactly <name>.so. System modules hide everything but
# what they export explicitly; PLATFORM modules export their whole surface.
function(tl_module name)
  cmake_parse_arguments(M "PLATFORM" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  if(TL_SANITIZE OR TL_FUZZ)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/tls_block_align.c)
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_include_directories(${name} PUBLIC ${TL_PLATFORM_INCLUDE})
  if(NOT M_PLATFORM)
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  endif()
  # Every symbol resolved at link time; not in fuzz builds, nor in clang's
  # sanitizer builds, where the sanitizers' (and coverage) symbols are the
  # loading program's: clang links its sanitizer runtimes into programs only.
  if(NOT TL_FUZZ AND NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND (TL_SANITIZE OR TL_TSAN)))
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  # The modules every program loads call their own exported functions
  # directly rather than through the dynamic loader's lazy binding, a symbol
  # search at the first call of each in every process. No other module or
  # program defines a function of theirs but for identical inline copies.
  if(M_PLATFORM AND name MATCHES "^(kernel32|advapi32|user32|gdi32|setupapi|comctl32)$")
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic-functions)
  endif()
  if(M_LIBS)
    target_link_libraries(${name} PUBLIC ${M_LIBS})
  endif()
  # Modules built only for tests live in testmods/ folders; mkroot keeps them
  # out of a root (the list is written to bin/test-modules.txt).
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "/testmods$")
    set_property(GLOBAL APPEND PROPERTY TL_TEST_MODULES ${name})
  endif()
endfunction()

# tl_program(<name> SOURCES ... [LIBS ...])
function(tl_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  if(P_LIBS)
    target_link_libraries(${name} PRIVATE ${P_LIBS})
  endif()
endfunction()

# tl_test(... TSAN <gtest filter>): the cases the filter selects (for example
# "Ring.*:Queue.*", or "*" for all) carry the ctest label "tsan"; scripts/test.sh
# runs every test so labelled under ThreadSanitizer, building only the
# programs that have such tests (target tsan_tests).
if(NOT TARGET tsan_tests)
  add_custom_target(tsan_tests)
endif()
# tl_test(... LABELS normal): a program whose cases the sanitizer builds thin
# out (too costly there); scripts/test.sh runs it in the normal build as well,
# building only such programs there (target normal_tests).
if(NOT TARGET normal_tests)
  add_custom_target(normal_tests)
endif()

# The test programs' own code is compiled without optimisation in the
# optimised builds and the sanitizer build: the libraries under test keep
# their optimisation, and GoogleTest's expanded cases compile in about half
# the time at -O0 (TL_OPTIMISE_TESTS=ON compiles them like the libraries). In the
# AddressSanitizer build the tests' own code leaves out the undefined-
# behaviour checks, which take about 40% of its compile time and look only at
# the test's arithmetic; AddressSanitizer stays on, so the test's stack
# buffers that the libraries write still have their guards. A library source
# compiled into a test program keeps every check. The precompiled header gets
# the same options as the tests.
option(TL_OPTIMISE_TESTS "Compile the test programs' own code with the build's optimisation" OFF)
function(tl_test_code_options target)
  if(NOT TL_OPTIMISE_TESTS)
    target_compile_options(${target} PRIVATE $<$<OR:$<CONFIG:RelWithDebInfo,Release,MinSizeRel>,$<BOOL:${TL_SANITIZE}>>:-O0>)
  endif()
  if(TL_FUZZ)
    # The tests' own code needs no coverage: only the fuzzers read it.
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(TL_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    # Sources outside a tests/ folder are the libraries' own.
    foreach(src ${ARGN})
      if(NOT src MATCHES "(^|/)tests?/")
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-fsanitize=undefined;-fno-sanitize=function")
        else()
          set_source_files_properties(${src} PROPERTIES COMPILE_OPTIONS "-fsanitize=undefined")
        endif()
      endif()
    endforeach()
  endif()
endfunction()

# tl_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TSAN <filter>] [TIMEOUT s])
# A GoogleTest program; ctest runs each test case in its own process (each
# given TIMEOUT seconds, 120 by default), and the
# test main gives every test a fresh machine root however the program is run
# (see platform/testing). LABELS go to every test case; LABELS tsan is the
# same as TSAN "*". A test case carries one label at most (the discovered
# cases' properties cannot hold a list).
# Without GoogleTest the program is declared but never built, so that the
# settings that follow a tl_test still apply.
function(tl_test name)
  cmake_parse_arguments(T "" "TSAN;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT TL_TESTS)
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  target_link_libraries(${name} PRIVATE tltest_main GTest::gtest GTest::gmock ${T_LIBS})
  tl_test_code_options(${name} ${T_SOURCES})
  # One precompiled header for every test program: GoogleTest and the
  # standard headers most tests include, parsed once per build instead of
  # once per test source.
  if(TL_TEST_PCH)
    if(NOT TARGET tltest_pch)
      add_executable(tltest_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/platform/testing/pch_main.cpp)
      target_link_libraries(tltest_pch PRIVATE GTest::gtest GTest::gmock)
      target_precompile_headers(tltest_pch PRIVATE ${CMAKE_SOURCE_DIR}/platform/testing/test_pch.h)
      tl_test_code_options(tltest_pch)
    endif()
    target_precompile_headers(${name} REUSE_FROM tltest_pch)
  endif()
  if("normal" IN_LIST T_LABELS)
    add_dependencies(normal_tests ${name})
  endif()
  if("tsan" IN_LIST T_LABELS)
    list(REMOVE_ITEM T_LABELS tsan)
    set(T_TSAN "*")
  endif()
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1 OR (T_TSAN AND label_count GREATER 0))
    message(FATAL_ERROR "tl_test(${name}): one label at most, tsan included")
  endif()
  if(T_TSAN)
    set(tsan_labels tsan)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 TEST_FILTER "${T_TSAN}"
                         PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${tsan_labels}")
    if(NOT T_TSAN STREQUAL "*")
      gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30 TEST_FILTER "-${T_TSAN}"
                           PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
    endif()
    add_dependencies(tsan_tests ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}")
  endif()
endfunction()

# tl_test_library(<var> <library> <what needs it>): finds a library that only
# tests link. Without it <var> is false and the caller leaves those tests out;
# with TL_REQUIRE_TEST_DEPS the configure fails.
function(tl_test_library var library what)
  find_library(${var} ${library})
  if(NOT ${var} AND TL_TESTS)
    if(TL_REQUIRE_TEST_DEPS)
      message(FATAL_ERROR "${what} needs the library ${library} (scripts/packages.txt, tag test)")
    endif()
    message(STATUS "${library} not found: ${what} left out")
  endif()
endfunction()

# tl_bench_left_out(<name> <what is missing>): a benchmark whose peer is not
# installed; with TL_REQUIRE_BENCH_DEPS the configure fails.
function(tl_bench_left_out name what)
  if(NOT TL_BENCH OR NOT benchmark_FOUND)
    return()
  endif()
  if(TL_REQUIRE_BENCH_DEPS)
    message(FATAL_ERROR "${name} needs ${what} (scripts/packages.txt, tag bench)")
  endif()
  message(STATUS "${what} not found: ${name} left out")
endfunction()

# tl_bench(<name> SOURCES ... [LIBS ...]): lands in build/bench/.
function(tl_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${B_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tl_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS dir] [SECONDS n])
# A libFuzzer program, built only with -DTL_FUZZ=ON (clang). Registered as a
# test labelled "fuzz" that runs the fuzzer for a short time over its corpus;
# an input that takes more than 10 s or 2 GB fails it.
if(TL_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(tl_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 10)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  # The fuzzer grows a copy of its seed corpus, never the sources. Without a
  # CORPUS it starts from an empty folder: an empty path would make the copy
  # "/." (the whole machine).
  set(corpus_copy ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  set(seed_copy "")
  if(F_CORPUS)
    set(seed_copy "cp -r '${F_CORPUS}'/. '${corpus_copy}'/ 2>/dev/null; ")
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env TESSALINE_ROOT=${CMAKE_CURRENT_BINARY_DIR}/${name}_root
                   sh -c "mkdir -p '${corpus_copy}' && ${seed_copy}exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048 '${corpus_copy}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# tl_resources(<target> <script.rc> [files it reads ...])
# Compiles a resource script with tlrc (platform/tlrc) into a source of the
# target that hands its dialogs, bitmaps, icons and strings to the loader.
# The files the script includes or reads are named so that a change to them
# compiles it again.
function(tl_resources target script)
  get_filename_component(abs ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(base ${script} NAME_WE)
  set(deps "")
  foreach(f ${ARGN})
    get_filename_component(fa ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND deps ${fa})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${base}_res.cpp)
  add_custom_command(OUTPUT ${out} COMMAND tlrc ${abs} ${out} DEPENDS tlrc ${abs} ${deps}
                     COMMENT "Compiling resources ${script}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
  # Every compiled script defines the same file-scope tables.
  set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
