# The fax driver's page hand-over (portrait, and landscape turned a quarter)
# into a counting sink, against pixman turning the same one-bit page.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(BENCH_PIXMAN QUIET IMPORTED_TARGET pixman-1)
endif()
if(BENCH_PIXMAN_FOUND AND TARGET faxgraph_obj)
  tl_bench(bench_faxpage SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_faxpage.cpp $<TARGET_OBJECTS:faxgraph_obj>
           LIBS gdi32 winspool kernel32 PkgConfig::BENCH_PIXMAN)
  if(TARGET bench_faxpage)
    target_include_directories(bench_faxpage PRIVATE ${CMAKE_SOURCE_DIR}/fax/gx_driver2k/src
                                                     ${CMAKE_SOURCE_DIR}/fax/gx_driver2k/include)
  endif()
else()
  tl_bench_left_out(bench_faxpage "pkg-config and pixman (libpixman-1-dev)")
endif()
