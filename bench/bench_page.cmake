# The A4 sample page through our band path (tlrender's band feeder,
# prnmodelb, rasterpost, tlprnout in pass-through mode) against lcms2's
# separation through a device link and Gutenprint's Floyd dither.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TL_GUTENPRINT_PAGE_BENCH QUIET IMPORTED_TARGET gutenprint)
endif()
find_library(TL_LCMS2_PAGE_BENCH lcms2)
if(TARGET tlrender AND TL_GUTENPRINT_PAGE_BENCH_FOUND AND TL_LCMS2_PAGE_BENCH)
  tl_bench(bench_page SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_page.cpp LIBS tlrender tblbuild_lib kernel32
           ${TL_LCMS2_PAGE_BENCH} PkgConfig::TL_GUTENPRINT_PAGE_BENCH)
  if(TARGET bench_page)
    target_include_directories(bench_page PRIVATE ${CMAKE_SOURCE_DIR}/platform/prnrender/src
                                                 ${CMAKE_SOURCE_DIR}/dump/rasterpost/include ${CMAKE_SOURCE_DIR}/rpx/rpxapi/include)
    add_dependencies(bench_page rasterpost prnmodela prnmodelb tlprnout mkroot table_files)
  endif()
else()
  tl_bench_left_out(bench_page "lcms2 and Gutenprint (liblcms2-dev, libgutenprint-dev)")
endif()
