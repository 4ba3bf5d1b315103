# Bytes per second through the services' ring buffer, against memcpy.
tl_bench(bench_ring SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ring.cpp LIBS devsvc)
