# The recipient dialog's column order over 25,000 mail-user items made by the
# base dialog's loader, against std::sort of the same records as strings.
tl_bench(bench_abook_sort SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_abook_sort.cpp LIBS abookapi_core)
if(TARGET bench_abook_sort)
  target_compile_definitions(bench_abook_sort PRIVATE TL_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  add_dependencies(bench_abook_sort mkroot)
endif()
