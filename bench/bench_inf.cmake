# The INF parser: an INF held in memory parsed into sections and entries (the
# medium's INFs, and a generated INF as large as the platform's biggest),
# against libinih's ini_parse_string on the same bytes.
find_path(INIH_INCLUDE ini.h)
find_library(INIH_LIB inih)
if(INIH_INCLUDE AND INIH_LIB AND TARGET setupapi)
  tl_bench(bench_inf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_inf.cpp LIBS setupapi kernel32 ${INIH_LIB})
  if(TARGET bench_inf)
    target_include_directories(bench_inf PRIVATE ${INIH_INCLUDE} ${CMAKE_SOURCE_DIR}/platform/setupapi
                                                 ${CMAKE_SOURCE_DIR}/platform/kernel32)
    target_compile_definitions(bench_inf PRIVATE TL_MEDIUM_INF_DIR="${CMAKE_SOURCE_DIR}/setup/medium/inf")
  endif()
else()
  tl_bench_left_out(bench_inf "libinih (libinih-dev)")
endif()
