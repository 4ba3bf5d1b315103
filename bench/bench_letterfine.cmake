# Text enhancement of a page: Process in bands of 64 lines against
# Leptonica's Sauvola binarisation with the same window and k.
find_library(TL_LEPT_BENCH lept)
if(TARGET imgenhb AND TL_LEPT_BENCH)
  tl_bench(bench_letterfine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_letterfine.cpp LIBS imgenhb advapi32 kernel32
           ${TL_LEPT_BENCH})
  if(TARGET bench_letterfine)
    target_compile_definitions(bench_letterfine PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    target_include_directories(bench_letterfine PRIVATE ${CMAKE_SOURCE_DIR}/scan/enhance/tests)
    add_dependencies(bench_letterfine mkroot lflib32)
  endif()
else()
  tl_bench_left_out(bench_letterfine "Leptonica (libleptonica-dev)")
endif()
