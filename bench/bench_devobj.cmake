# One grey page through the scanner device object (its core linked directly),
# scancmd, scantrans and devsim's link, against a socketpair to a thread.
tl_bench(bench_devobj SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_devobj.cpp LIBS scandev_core devsimlib)
