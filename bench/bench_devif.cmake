# The scan road through scanif (loaded by name) against scandev alone, both
# over the transport and devsim in the process.
tl_bench(bench_devif SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_devif.cpp LIBS devsimlib kernel32)
if(TARGET bench_devif)
  target_include_directories(bench_devif PRIVATE ${CMAKE_SOURCE_DIR}/devif/include ${CMAKE_SOURCE_DIR}/devobj/include
                                                 ${CMAKE_SOURCE_DIR}/svc/include)
  target_compile_definitions(bench_devif PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(bench_devif scanif scandev scanutil mkroot)
endif()
