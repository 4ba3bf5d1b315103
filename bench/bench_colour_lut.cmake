# Colour conversion: our separation and matching against lcms2 on the same
# 17-point tables.
find_library(TL_LCMS2_BENCH lcms2)
if(TARGET wcc AND TL_LCMS2_BENCH)
  tl_bench(bench_colour_lut SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_colour_lut.cpp LIBS wcc tblbuild_lib
           ${TL_LCMS2_BENCH})
else()
  tl_bench_left_out(bench_colour_lut "lcms2 (liblcms2-dev)")
endif()
