# Colour matching of a page: MatchPixels (the colour engine's fast evaluation)
# against lcms2's cmsDoTransform with the same profile files and intent.
find_library(TL_LCMS2_COLOUR_BENCH lcms2)
if(TARGET imgenhb AND TL_LCMS2_COLOUR_BENCH)
  tl_bench(bench_colour SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_colour.cpp LIBS imgenhb advapi32 kernel32
           ${TL_LCMS2_COLOUR_BENCH})
  if(TARGET bench_colour)
    target_compile_definitions(bench_colour PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(bench_colour mkroot mkprofiles hvc32p mscms)
  endif()
else()
  tl_bench_left_out(bench_colour "lcms2 (liblcms2-dev)")
endif()
