# A fax page through faxdev, faxcmd, faxtrans, the USB device file and
# devsim's link, against a socketpair to a thread.
tl_bench(bench_devobj_fax SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_devobj_fax.cpp LIBS faxdev devsimlib devsvc)
if(TARGET bench_devobj_fax)
  target_include_directories(bench_devobj_fax PRIVATE ${CMAKE_SOURCE_DIR}/devobj/include ${CMAKE_SOURCE_DIR}/svc/include)
endif()
