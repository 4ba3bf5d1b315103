# The WIA scan road per page (the svchost host's own CPU per acquisition, from
# its journal) against the floor of peer libraries doing the work that cannot
# be avoided: the page's bytes through a Unix socket, lcms2's transform, a
# threshold and the BMP written.
find_library(TL_LCMS2_ROAD_BENCH lcms2)
if(TARGET wiascanb AND TL_LCMS2_ROAD_BENCH)
  tl_bench(bench_scanroad SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_scanroad.cpp LIBS kernel32 ${TL_LCMS2_ROAD_BENCH})
  if(TARGET bench_scanroad)
    target_compile_definitions(bench_scanroad PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
    add_dependencies(bench_scanroad mkroot mkprofiles svchost devsim wiascana wiascanb scanlowa scanlowb scanif scandev
                     scantrans scancmd scanutil devsvc tlmon imgenha imgenhb hvc32p mscms)
  endif()
else()
  tl_bench_left_out(bench_scanroad "lcms2 (liblcms2-dev)")
endif()
