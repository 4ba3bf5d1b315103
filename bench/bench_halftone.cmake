# Halftoning: our methods against Gutenprint's dither library, ImageMagick
# (Magick++) and netpbm's pamditherbw on the same photo band.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(TL_MAGICKXX_BENCH QUIET IMPORTED_TARGET Magick++)
  pkg_check_modules(TL_GUTENPRINT_BENCH QUIET IMPORTED_TARGET gutenprint)
endif()
if(TARGET halftone AND TL_MAGICKXX_BENCH_FOUND AND TL_GUTENPRINT_BENCH_FOUND)
  tl_bench(bench_halftone SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_halftone.cpp LIBS halftone tblbuild_lib
           PkgConfig::TL_MAGICKXX_BENCH PkgConfig::TL_GUTENPRINT_BENCH)
else()
  tl_bench_left_out(bench_halftone "pkg-config, Magick++ and Gutenprint (libmagick++-dev, libgutenprint-dev)")
endif()
