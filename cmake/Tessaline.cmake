# Helpers that give every deliverable the Windows-style name the system loads
# it by (no "lib" prefix) and every test the per-process machine root.

set(TL_PLATFORM_INCLUDE ${CMAKE_SOURCE_DIR}/platform/include)

# tl_module(<name> [PLATFORM] SOURCES ... [LIBS ...])
# A shared object named exactly <name>.so. System modules hide everything but
# what they export explicitly; PLATFORM modules export their whole surface.
function(tl_module name)
  cmake_parse_arguments(M "PLATFORM" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_include_directories(${name} PUBLIC ${TL_PLATFORM_INCLUDE})
  if(NOT M_PLATFORM)
    set_target_properties(${name} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_link_options(${name} PRIVATE -Wl,--no-undefined)
  if(M_LIBS)
    target_link_libraries(${name} PUBLIC ${M_LIBS})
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

# tl_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A GoogleTest program; each test case runs in its own process with a fresh
# machine root (see platform/testing). LABELS become the ctest labels of
# every case (e.g. tsan for the cases the ThreadSanitizer run takes).
function(tl_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  target_link_libraries(${name} PRIVATE tltest_main GTest::gtest GTest::gmock ${T_LIBS})
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120 LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                         PROPERTIES TIMEOUT 120)
  endif()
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
# test labelled "fuzz" that runs the fuzzer for a short time over its corpus.
if(TL_FUZZ AND NOT TARGET fuzzers)
  add_custom_target(fuzzers)
endif()
function(tl_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT TL_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_include_directories(${name} PRIVATE ${TL_PLATFORM_INCLUDE})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  add_dependencies(fuzzers ${name})
  set(corpus_copy ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -E env TESSALINE_ROOT=${CMAKE_CURRENT_BINARY_DIR}/${name}_root
                   sh -c "mkdir -p '${corpus_copy}' && cp -r '${F_CORPUS}'/. '${corpus_copy}'/ 2>/dev/null; exec '$<TARGET_FILE:${name}>' -max_total_time=${F_SECONDS} -rss_limit_mb=1024 '${corpus_copy}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
