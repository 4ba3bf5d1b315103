# The scanner engine's conversion of planar colour lines through its tone
# tables, against libswscale's unscaled planar-to-packed conversion.
find_library(TL_SWSCALE_BENCH swscale)
find_library(TL_AVUTIL_BENCH avutil)
if(TARGET scanlow_convert AND TL_SWSCALE_BENCH AND TL_AVUTIL_BENCH)
  tl_bench(bench_engine SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_engine.cpp LIBS scanlow_convert ${TL_SWSCALE_BENCH}
           ${TL_AVUTIL_BENCH})
else()
  tl_bench_left_out(bench_engine "libswscale and libavutil (libswscale-dev)")
endif()
