# One command round trip through scancmd, scantrans, the USB device file and
# devsim's link, against a socketpair to a thread.
tl_bench(bench_cmdset SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_cmdset.cpp LIBS scancmd devsimlib)
if(TARGET bench_cmdset)
  target_include_directories(bench_cmdset PRIVATE ${CMAKE_SOURCE_DIR}/cmdset/include ${CMAKE_SOURCE_DIR}/transport/include)
endif()
