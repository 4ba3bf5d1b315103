# Page rendering: the printer DC engine (whole and banded) against cairo and
# pixman on the same sample page.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_CAIRO QUIET IMPORTED_TARGET cairo pixman-1)
endif()
find_package(Freetype QUIET)
if(BENCH_CAIRO_FOUND AND Freetype_FOUND AND TARGET gdi32)
  tl_bench(bench_render SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_render.cpp
           LIBS gdi32 winspool advapi32 kernel32 PkgConfig::BENCH_CAIRO Freetype::Freetype)
  if(TARGET bench_render)
    add_dependencies(bench_render tlrecdrv)
  endif()
else()
  tl_bench_left_out(bench_render "pkg-config, cairo and pixman (libcairo2-dev, libpixman-1-dev)")
endif()
