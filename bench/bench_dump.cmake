# A 1-bit page through the dump module against pixman's a1 copy and rotation.
find_library(TL_PIXMAN_DUMP_BENCH pixman-1)
if(TARGET tlrender AND TL_PIXMAN_DUMP_BENCH)
  tl_bench(bench_dump SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_dump.cpp LIBS tlrender kernel32
           ${TL_PIXMAN_DUMP_BENCH})
  if(TARGET bench_dump)
    target_include_directories(bench_dump PRIVATE /usr/include/pixman-1)
    add_dependencies(bench_dump rasterpost prnmodela prnmodelb tlprnout mkroot table_files)
  endif()
else()
  tl_bench_left_out(bench_dump "pixman (libpixman-1-dev)")
endif()
