# The fax road per page (this process printing to the fax printer, the
# dispatcher sending to devsim; host CPU of both) against cairo rendering the
# same pages and libtiff coding them as CCITT Group 3 2-D into memory.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_FAXROAD_CAIRO QUIET IMPORTED_TARGET cairo)
endif()
if(BENCH_FAXROAD_CAIRO_FOUND AND TARGET faxsched)
  tl_bench(bench_faxroad SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_faxroad.cpp
           LIBS gdi32 winspool user32 kernel32 tiff PkgConfig::BENCH_FAXROAD_CAIRO)
  if(TARGET bench_faxroad)
    target_compile_definitions(bench_faxroad PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(bench_faxroad mkroot devsim faxsched faxsenddlg faxgraph faxspool faximage faxif faxdev faxtrans
                     tlmon spoolsv winprint)
  endif()
else()
  tl_bench_left_out(bench_faxroad "pkg-config and cairo (libcairo2-dev)")
endif()
