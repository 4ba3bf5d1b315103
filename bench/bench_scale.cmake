# Scaling a 300 dpi page to 200 dpi: Scale against pixman's separable box
# convolution and libswscale's area filter.
find_library(TL_PIXMAN_BENCH pixman-1)
find_library(TL_SWSCALE_BENCH swscale)
find_library(TL_AVUTIL_BENCH avutil)
if(TARGET imgenhb AND TL_PIXMAN_BENCH AND TL_SWSCALE_BENCH AND TL_AVUTIL_BENCH)
  tl_bench(bench_scale SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scale.cpp LIBS imgenhb kernel32 ${TL_PIXMAN_BENCH}
           ${TL_SWSCALE_BENCH} ${TL_AVUTIL_BENCH})
  if(TARGET bench_scale)
    target_include_directories(bench_scale PRIVATE /usr/include/pixman-1)
  endif()
else()
  tl_bench_left_out(bench_scale "pixman, libswscale and libavutil (libpixman-1-dev, libswscale-dev)")
endif()
