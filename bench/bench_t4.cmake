# T.4 coder: ours against libtiff's CCITT Group 3 2-D encoder on the same pages.
if(TARGET faximage_core)
  tl_bench(bench_t4 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_t4.cpp LIBS faximage faximage_core tiff)
endif()
